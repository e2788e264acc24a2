/*
 * Offers and carries out the encryption key writes of one controller, and sets up or clears
 * encryption on several controllers chosen from the root. A filter decides whether a write is
 * available or gives the reason why not, the capability tree describes the arguments it takes, and
 * Visit reads those arguments and hands them to the Encryption service. Filters mostly read
 * published attributes, while Visit asks the controller or the login cache again where the answer
 * may have changed since. One OperationReturn passes through the steps of a Visit, and a failed
 * step keeps the later ones from being sent. The several-controller set-up depends on its order:
 * password with login, key manager check, key, then mode, with a return to factory when a step
 * fails.
 */
#include "operations/write/encryption/encryption_mode_operations.h"

#include <initializer_list>
#include <string>

#include "core/device/device_finder.h"
#include "operations/common/operation_helpers.h"
#include "operations/write/encryption/encryption.h"
#include "operations/write/encryption/encryption_operation_support.h"

// The key writes of one controller (master key, foreign key, key manager
// server, key rescan, local key cache) and the set-up and clearing of
// several controllers from the root.

using namespace EncryptionSupport;

namespace {

// The status a result starts with; it stands unless a step puts a failure in its place, so a Visit
// that finds nothing to do reports success.
const char* const kSuccess = "ATTR_VALUE_STATUS_SUCCESS";

// Names shared between the capability trees, the argument lookups and the attribute reads.
// kEnabled and kStandalone serve twice: as attributes the filters read from a controller and as
// arguments of the several-controller set-up, so changing one of them affects both.
const char* const kKekName = "ATTR_NAME_KEK_NAME";
const char* const kNewPassword = "ATTR_NAME_NEW_PASSWORD";
const char* const kUniqueId = "ATTR_NAME_UNIQUE_ID";
const char* const kEnabled = "ATTR_NAME_ENCRYPTION_ENABLED";
const char* const kEnabledTrue = "ATTR_VALUE_ENCRYPTION_ENABLED_TRUE";
const char* const kEnabledFalse = "ATTR_VALUE_ENCRYPTION_ENABLED_FALSE";
const char* const kMixed = "ATTR_NAME_ENCRYPTION_MIXED_VOLUMES_ENABLED";
const char* const kStandalone = "ATTR_NAME_ENCRYPTION_STANDALONE_MODE_ENABLED";
const char* const kStandaloneTrue = "ATTR_VALUE_ENCRYPTION_STANDALONE_MODE_ENABLED_TRUE";
const char* const kStandaloneFalse = "ATTR_VALUE_ENCRYPTION_STANDALONE_MODE_ENABLED_FALSE";
const char* const kPasswordSet = "ATTR_NAME_ENCRYPTION_CRYPTO_OFFICER_PASSWORD_SET";
const char* const kServerName = "ATTR_NAME_ENCRYPTION_SERVER_NAME";
const char* const kCacheEnable = "ATTR_NAME_ENCRYPTION_LOCAL_KEK_CACHE_ENABLE";
const char* const kCacheEnableTrue = "ATTR_VALUE_ENCRYPTION_LOCAL_KEK_CACHE_ENABLE_TRUE";
const char* const kCacheEnableFalse = "ATTR_VALUE_ENCRYPTION_LOCAL_KEK_CACHE_ENABLE_FALSE";
const char* const kRetryAttempts = "ATTR_NAME_ENCRYPTION_LOCAL_KEK_CACHE_RETRY_ATTEMPTS";
const char* const kRetryInterval = "ATTR_NAME_ENCRYPTION_LOCAL_KEK_CACHE_RETRY_INTERVAL";
const char* const kReturnToFactory = "OPERATION_WRITE_SET_ENCRYPTION_RETURN_TO_FACTORY_MODE";

// Used both as a filter's unavailable reason and as the failure reason of the several-controller
// writes.
const char* const kNotApplicable = "ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE";
// Given when the login is gone by the time Visit runs, although the filter found one earlier; a
// login lasts 1200 seconds unless refreshed.
const char* const kTimeout = "ATTR_VALUE_OPERATION_FAILURE_REASON_ENCRYPTION_TIMEOUT";

// Service bits of a role, passed to the privilege check. Each is a single bit, so a filter asks
// for exactly one service.
constexpr std::uint32_t kCanSetIkek = 0x2;
constexpr std::uint32_t kCanSetLocalKekCache = 0x20;
constexpr std::uint32_t kCanImportKek = 0x8000;

// Bits of the status word filled by SenseEncryptionStatus. A word of 0x804 has both set: 0x4 for
// standalone mode and 0x800 for the crypto officer password.
constexpr std::uint32_t kStandaloneBit = 1u << 2;
constexpr std::uint32_t kPasswordSetBit = 1u << 11;

// Reads the published attribute and sends no command, so it can lag behind the controller;
// SetUpController therefore tests the sensed status word as well.
bool PasswordSetIs(const Core::Device& device, bool set)
{
    return Is(device, kPasswordSet,
              set ? "ATTR_VALUE_ENCRYPTION_CRYPTO_OFFICER_PASSWORD_SET_TRUE"
                  : "ATTR_VALUE_ENCRYPTION_CRYPTO_OFFICER_PASSWORD_SET_FALSE");
}

// A null device gives an empty list, which the two root filters turn into "not applicable" because
// their count stays 0.
Core::DeviceList ControllersOf(DevicePtr device)
{
    Core::DeviceList found;
    if (!device) {
        return found;
    }
    Core::DeviceFinder finder(device);
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_ARRAY_CONTROLLER")));
    finder.FindAll(found, 2);
    return found;
}

// The common first step of the filters whose write needs a login. The server name and rescan
// filters start from FilterEncryptionStatus instead, and their Visits do not ask for a login
// either.
Core::FilterReturn LoggedIn(DevicePtr device)
{
    FilterEncryptionStatusWithCryptoPasswordSetAndLoggedIn logged;
    return logged.Apply(device);
}

// Asks for the privilege only while the answer is still available. The check replaces the whole
// answer, so without this test a later success would wipe out an earlier reason.
void Privilege(DevicePtr device, std::uint32_t privilege, Core::FilterReturn& answer)
{
    if (answer.IsAvailable()) {
        answer = FilterEncryptionCheckPrivilege::CheckPrivilege(device, privilege);
    }
}

// Checks from the general to the particular: login, privilege, running rekey or key reset,
// lockout, and last the state of the drives. Walking the drives is left until everything else has
// passed.
Core::FilterReturn KekFilter(DevicePtr device)
{
    Core::FilterReturn answer = LoggedIn(device);
    Privilege(device, kCanSetIkek, answer);
    if (answer.IsAvailable() &&
        (Is(*device, "ATTR_NAME_ENCRYPTION_IKEY_REKEY_IN_PROGRESS", "ATTR_VALUE_ENCRYPTION_IKEY_REKEY_IN_PROGRESS_TRUE") ||
         Is(*device, "ATTR_NAME_ENCRYPTION_LOCAL_KEK_RESET_IN_PROGRESS",
            "ATTR_VALUE_ENCRYPTION_LOCAL_KEK_RESET_IN_PROGRESS_TRUE"))) {
        answer.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_REKEY_IN_PROGRESS");
    }
    ApplyLockout(device, answer);
    if (!answer.IsAvailable()) {
        return answer;
    }
    // Up to and including the first drive whose encryption is off.
    bool off = false;
    // Remembers a drive without its key among those looked at. With drives in the order without
    // key, encryption off, without key, the first two set both flags and the third is skipped.
    bool withoutKey = false;
    for (const DevicePtr& array : FindArraysBelow(device)) {
        for (const DevicePtr& drive : FindLogicalDrivesBelow(array)) {
            if (off || !drive) {
                continue;
            }
            withoutKey = withoutKey || Is(*drive, "ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_ENCRYPTED_VOLUME_WITHOUT_KEY");
            off = Is(*drive, "ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_ENCRYPTED_VOLUME_ENCRYPTION_OFF");
        }
    }
    // Each drive state counts only with the matching controller state: drives with encryption off
    // block the key while encryption is disabled on the controller, drives without a key while it
    // is enabled. Since the controller cannot be both, at most one reason is set.
    if (off && Is(*device, kEnabled, kEnabledFalse)) {
        answer.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_HAS_ENCRYPTED_VOLUMES");
    } else if (withoutKey && Is(*device, kEnabled, kEnabledTrue)) {
        answer.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_LOGICAL_DRIVE_ENCRYPTION_STATUS_NOT_OK");
    }
    return answer;
}

// A foreign key can be imported only with encryption enabled, in standalone mode, and with at
// least one logical drive waiting for a key. Each test runs only while the answer is available, so
// the first obstacle found is the one these tests report.
Core::FilterReturn ForeignKeyFilter(DevicePtr device)
{
    Core::FilterReturn answer = LoggedIn(device);
    if (answer.IsAvailable() && !Is(*device, kEnabled, kEnabledTrue)) {
        answer.SetUnavailableReason(kNotApplicable);
    }
    if (answer.IsAvailable() && !Is(*device, kStandalone, kStandaloneTrue)) {
        answer.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_MODE_IS_NOT_LOCAL");
    }
    if (answer.IsAvailable()) {
        // One waiting drive is enough; once it is found the remaining drives are no longer read.
        bool waiting = false;
        for (const DevicePtr& drive : FindLogicalDrivesBelow(device)) {
            if (!waiting && drive) {
                waiting = Is(*drive, "ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION_KEYWAIT",
                             "ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_KEYWAIT_TRUE");
            }
        }
        if (!waiting) {
            answer.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_NO_VOLUMES_REQUIRE_KEYS");
        }
    }
    Privilege(device, kCanImportKek, answer);
    ApplyLockout(device, answer);
    return answer;
}

Core::FilterReturn ServerNameFilter(DevicePtr device)
{
    FilterEncryptionStatus status;
    return status.Apply(device);
}

// Rescanning applies to keys held by a remote key manager, so encryption must be enabled and
// standalone mode must be reported as off.
Core::FilterReturn RescanFilter(DevicePtr device)
{
    FilterEncryptionStatus status;
    Core::FilterReturn answer = status.Apply(device);
    if (answer.IsAvailable() && !Is(*device, kEnabled, kEnabledTrue)) {
        answer.SetUnavailableReason(kNotApplicable);
    }
    if (answer.IsAvailable() && !Is(*device, kStandalone, kStandaloneFalse)) {
        answer.SetUnavailableReason(kNotApplicable);
    }
    return answer;
}

Core::FilterReturn KekCacheFilter(DevicePtr device)
{
    Core::FilterReturn answer = LoggedIn(device);
    // The support question goes through the Encryption service rather than a published attribute,
    // and is put only after the login test has passed.
    if (answer.IsAvailable() && !Encryption(device).IsLocalKEKCacheSupported()) {
        answer.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_SUPPORTED");
    }
    if (answer.IsAvailable() && !Is(*device, kStandalone, kStandaloneFalse)) {
        answer.SetUnavailableReason(kNotApplicable);
    }
    // Only a reported FALSE rules the write out here, whereas the rescan filter insists on a
    // reported TRUE.
    if (answer.IsAvailable() && Is(*device, kEnabled, kEnabledFalse)) {
        answer.SetUnavailableReason(kNotApplicable);
    }
    Privilege(device, kCanSetLocalKekCache, answer);
    ApplyLockout(device, answer);
    return answer;
}

// Available as soon as one controller has no crypto officer password. GetCapability of the same
// operation lists controllers by the same test, so an available write has at least one identifier
// to offer.
Core::FilterReturn ModeServerFilter(DevicePtr device)
{
    Core::FilterReturn answer;
    unsigned count = 0;
    for (const DevicePtr& controller : ControllersOf(device)) {
        if (controller && PasswordSetIs(*controller, false)) {
            ++count;
        }
    }
    if (count == 0) {
        answer.SetUnavailableReason(kNotApplicable);
    }
    return answer;
}

// Relies on each controller's own return to factory operation: the root write is available when at
// least one controller offers it. Visit repeats the test for each chosen controller, since one
// that qualifies says nothing about the others.
Core::FilterReturn ClearServerFilter(DevicePtr device)
{
    Core::FilterReturn answer;
    unsigned count = 0;
    for (const DevicePtr& controller : ControllersOf(device)) {
        if (controller && controller->HasOperation(kReturnToFactory)) {
            ++count;
        }
    }
    if (count == 0) {
        answer.SetUnavailableReason(kNotApplicable);
    }
    return answer;
}

// The retry class of the key cache: its limits, and the present value
// brought within them (the minimum winning over a lower maximum).
CapabilityPtr RetryClass(const char* name, std::uint16_t minimum, std::uint16_t maximum, std::uint16_t current)
{
    CapabilityPtr node = TextClass(name, false);
    Bound(*node, "ATTR_NAME_MAXIMUM_VALUE", maximum);
    Bound(*node, "ATTR_NAME_MINIMUM_VALUE", minimum);
    std::uint16_t value = current;
    // The order of the two tests matters. With limits 1 to 10, a current 12 becomes 10 and a
    // current 0 becomes 1; with a minimum of 5 over a maximum of 3, a current 4 first becomes 3
    // and then 5.
    if (value > maximum) {
        value = maximum;
    }
    if (value < minimum) {
        value = minimum;
    }
    const std::string text = std::to_string(value);
    CapabilityPtr instance = Instance(text.c_str(), false, true);
    Core::AttributePublisher::PublishAttribute(
        *instance, Core::AttributePair("ATTR_NAME_DEFAULT_VALUE", Core::AttributeValue(text.c_str())));
    node->AddChild(instance);
    return node;
}

// Multiple cardinality lets the caller pass the same argument name once per controller, which is
// why SelectedIdentifiers walks the argument list instead of reading a single value.
CapabilityPtr MultipleIdClass()
{
    return CapabilityPtr(new CapabilityClass(kUniqueId, "ATTR_VALUE_INSTANCE_TYPE_STRING",
                                             "ATTR_VALUE_CARDINALITY_MULTIPLE", "ATTR_VALUE_ACTION_ABSOLUTE",
                                             "ATTR_VALUE_INSTANCE_RANGE_CLOSED"));
}

// A closed choice of two values of which exactly one is the default, as the second flag is the
// negation of the first.
CapabilityPtr ClosedPair(const char* name, const char* trueValue, const char* falseValue, bool trueIsDefault)
{
    CapabilityPtr node = TextClass(name, true);
    node->AddChild(Instance(trueValue, trueIsDefault, false));
    node->AddChild(Instance(falseValue, !trueIsDefault, false));
    return node;
}

}  // namespace

namespace Operations {

// ---- Master key and foreign key -------------------------------------------------

Common::string WriteSetEncryptionKEK::GetName() const
{
    return "OPERATION_WRITE_SET_ENCRYPTION_KEK";
}

Common::shared_ptr<Core::Filter> WriteSetEncryptionKEK::pFilterImpl() const
{
    return NewFilter<&KekFilter>();
}

Common::shared_ptr<Core::Capability> WriteSetEncryptionKEK::GetCapability(DevicePtr)
{
    CapabilityPtr root = Root();
    // The upper bound equals EncryptionLimits::kKeyNameBytes, the size of the fixed key name
    // field; the two must change together.
    root->AddChild(LengthClass(kKekName, 8, 64));
    return root;
}

// Argument, status, login and key follow in that order, and each failure returns before the key is
// sent.
Core::OperationReturn WriteSetEncryptionKEK::Visit(Schema::ArrayController& controller)
{
    Core::OperationReturn result(kSuccess);
    if (Missing(*this, kKekName, result)) {
        return result;
    }
    Encryption encryption(&controller);
    // The key goes to the key management the controller reports; unread, it
    // goes nowhere.
    std::uint32_t word = 0;
    // The sense writes into the result itself, so returning it here passes on the status of the
    // failed command.
    if (!encryption.SenseEncryptionStatus(word, result)) {
        return result;
    }
    if (!encryption.IsLoggedIn()) {
        Fail(result, kTimeout);
        return result;
    }
    // Bit 2 selects where the key goes: a word of 0x4 gives local key management, a word of 0x800
    // gives the remote one.
    encryption.SetKEK(GetArgumentString(kKekName), (word & kStandaloneBit) != 0, result);
    return result;
}

Common::string WriteSetEncryptionForeignLocalKeyImport::GetName() const
{
    return "OPERATION_WRITE_SET_ENCRYPTION_FOREIGN_LOCAL_KEY_IMPORT";
}

Common::shared_ptr<Core::Filter> WriteSetEncryptionForeignLocalKeyImport::pFilterImpl() const
{
    return NewFilter<&ForeignKeyFilter>();
}

Common::shared_ptr<Core::Capability> WriteSetEncryptionForeignLocalKeyImport::GetCapability(DevicePtr)
{
    CapabilityPtr root = Root();
    root->AddChild(LengthClass(kKekName, 8, 64));
    return root;
}

// Needs no status sense, unlike the master key write: the import has a single destination, so only
// the argument and the login are checked.
Core::OperationReturn WriteSetEncryptionForeignLocalKeyImport::Visit(Schema::ArrayController& controller)
{
    Core::OperationReturn result(kSuccess);
    if (Missing(*this, kKekName, result)) {
        return result;
    }
    Encryption encryption(&controller);
    if (!encryption.IsLoggedIn()) {
        Fail(result, kTimeout);
        return result;
    }
    encryption.ImportForeignLocalKey(GetArgumentString(kKekName), result);
    return result;
}

// ---- Key manager server and rescan ------------------------------------------------

Common::string WriteSetEncryptionSetServerName::GetName() const
{
    return "OPERATION_WRITE_SET_ENCRYPTION_SERVER_NAME";
}

Common::shared_ptr<Core::Filter> WriteSetEncryptionSetServerName::pFilterImpl() const
{
    return NewFilter<&ServerNameFilter>();
}

Common::shared_ptr<Core::Capability> WriteSetEncryptionSetServerName::GetCapability(DevicePtr)
{
    CapabilityPtr root = Root();
    root->AddChild(LengthClass(kServerName, -1, 64));
    return root;
}

Core::OperationReturn WriteSetEncryptionSetServerName::Visit(Schema::ArrayController& controller)
{
    Core::OperationReturn result(kSuccess);
    if (Missing(*this, kServerName, result)) {
        return result;
    }
    Encryption(&controller).SetServerName(GetArgumentString(kServerName), result);
    return result;
}

Common::string WriteSetEncryptionRescanKeys::GetName() const
{
    return "OPERATION_WRITE_SET_ENCRYPTION_RESCAN_KEYS";
}

Common::shared_ptr<Core::Filter> WriteSetEncryptionRescanKeys::pFilterImpl() const
{
    return NewFilter<&RescanFilter>();
}

Core::OperationReturn WriteSetEncryptionRescanKeys::Visit(Schema::ArrayController& controller)
{
    Core::OperationReturn result(kSuccess);
    Encryption(&controller).RescanKeys(result);
    return result;
}

// ---- Local key cache ----------------------------------------------------------------

Common::string WriteSetEncryptionLocalKEKCache::GetName() const
{
    return "OPERATION_WRITE_SET_ENCRYPTION_LOCAL_KEK_CACHE";
}

Common::shared_ptr<Core::Filter> WriteSetEncryptionLocalKEKCache::pFilterImpl() const
{
    return NewFilter<&KekCacheFilter>();
}

// Reads a decimal number as atoi would, but in 16 bits: leading white space and one sign are
// accepted, and reading stops at the first other character. " 12x" gives 12, while an empty text
// or "abc" gives 0.
std::uint16_t WriteSetEncryptionLocalKEKCache::RetryValue(const Common::string& text)
{
    std::size_t i = 0;
    const std::size_t length = text.length();
    while (i < length && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' ||
                          text[i] == '\v' || text[i] == '\f')) {
        ++i;
    }
    bool negative = false;
    if (i < length && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    std::uint16_t value = 0;
    for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
        // The cast wraps modulo 65536 at each digit, so "70000" gives 4464. The arithmetic is
        // unsigned, which keeps the wrap well defined.
        value = static_cast<std::uint16_t>(value * 10u + static_cast<unsigned>(text[i] - '0'));
    }
    // A negative number becomes its 16-bit complement: "-1" gives 65535.
    return negative ? static_cast<std::uint16_t>(0u - value) : value;
}

Common::shared_ptr<Core::Capability> WriteSetEncryptionLocalKEKCache::GetCapability(DevicePtr device)
{
    CapabilityPtr root = Root();
    bool supported = false, attempts = false, interval = false;
    std::uint16_t minimumAttempts = 0, maximumAttempts = 0, currentAttempts = 0;
    std::uint16_t minimumInterval = 0, maximumInterval = 0, currentInterval = 0;
    // Takes the status of the sense, which a capability tree cannot return; the supported flag
    // alone decides what is offered.
    Core::OperationReturn own(kSuccess);
    Encryption(device).SenseLocalKEKCacheAttributes(supported, attempts, interval, minimumAttempts, maximumAttempts,
                                                    currentAttempts, minimumInterval, maximumInterval,
                                                    currentInterval, own);
    // Without support or without a device the tree stays empty. The null test must come before the
    // attribute read below, which dereferences the device.
    if (!supported || !device) {
        return root;
    }
    const bool on =
        Is(*device, "ATTR_NAME_ENCRYPTION_LOCAL_KEY_CACHE_ENABLED", "ATTR_VALUE_ENCRYPTION_LOCAL_KEY_CACHE_ENABLED_TRUE");
    CapabilityPtr node = TextClass(kCacheEnable, true);
    CapabilityPtr yes = Instance(kCacheEnableTrue, true, on);
    node->AddChild(yes);
    node->AddChild(Instance(kCacheEnableFalse, false, !on));
    // The retry classes hang below the "enable" value, not below the root, so they belong to the
    // choice of switching the cache on. Each is added only when the controller says that setting
    // can be changed.
    if (attempts) {
        yes->AddChild(RetryClass(kRetryAttempts, minimumAttempts, maximumAttempts, currentAttempts));
    }
    if (interval) {
        yes->AddChild(RetryClass(kRetryInterval, minimumInterval, maximumInterval, currentInterval));
    }
    root->AddChild(node);
    return root;
}

// Senses the present settings first, because the set command takes the retry values together with
// the enable flag: a retry argument left out sends the sensed value back unchanged.
Core::OperationReturn WriteSetEncryptionLocalKEKCache::Visit(Schema::ArrayController& controller)
{
    Core::OperationReturn result(kSuccess);
    Encryption encryption(&controller);
    bool supported = false, attemptsValid = false, intervalValid = false;
    std::uint16_t minimumAttempts = 0, maximumAttempts = 0, attempts = 0;
    std::uint16_t minimumInterval = 0, maximumInterval = 0, interval = 0;
    encryption.SenseLocalKEKCacheAttributes(supported, attemptsValid, intervalValid, minimumAttempts, maximumAttempts,
                                            attempts, minimumInterval, maximumInterval, interval, result);
    // A failed sense and a missing feature both end in the same fresh "not supported" result; the
    // status of the sense is dropped.
    if (!result.Succeeded() || !supported) {
        return Core::OperationReturn("ATTR_VALUE_STATUS_NOT_SUPPORTED");
    }
    // Stays false when the argument is absent, so leaving it out asks for the cache to be
    // disabled.
    bool enable = false;
    if (HasArgument(kCacheEnable)) {
        if (HasArgumentValue(kCacheEnable, kCacheEnableTrue)) {
            enable = true;
        } else if (!HasArgumentValue(kCacheEnable, kCacheEnableFalse)) {
            PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_INVALID", kCacheEnable, &result);
        }
    }
    if (HasArgument(kRetryAttempts)) {
        attempts = RetryValue(GetArgumentString(kRetryAttempts));
    }
    if (HasArgument(kRetryInterval)) {
        interval = RetryValue(GetArgumentString(kRetryInterval));
    }
    // The login is tested before the result, so a lost login is reported even when an argument was
    // refused; the command is sent only when both are in order.
    if (!encryption.IsLoggedIn()) {
        Fail(result, kTimeout);
    } else if (result.Succeeded()) {
        encryption.SetLocalKEKCache(enable, attempts, interval, result);
    }
    return result;
}

// ---- Several controllers from the root ---------------------------------------------

EncryptionRootWrite::EncryptionRootWrite() : Core::DeviceOperation(7) {}

std::int32_t EncryptionRootWrite::GetKind() const
{
    return KIND_WRITE;
}

// Keeps the order of the arguments and any duplicates, so the controllers are handled in the order
// given and an identifier passed twice is handled twice.
std::vector<Common::string> EncryptionRootWrite::SelectedIdentifiers()
{
    std::vector<Common::string> ids;
    for (ArgumentList::iterator it = ArgumentsBegin(); it != ArgumentsEnd(); ++it) {
        if (it->first == ACTION_ABSOLUTE_SET && it->second.first == kUniqueId) {
            ids.push_back(it->second.second.AsString());
        }
    }
    return ids;
}

// Searches by type and identifier together, so another kind of device with that identifier is not
// taken for a controller. The callers skip an identifier for which this returns nothing.
DevicePtr EncryptionRootWrite::FindController(Schema::ModRoot& root, const Common::string& id)
{
    Core::DeviceFinder finder(root.GetSelf());
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_ARRAY_CONTROLLER")));
    finder.AddAttribute(Core::AttributePair(kUniqueId, Core::AttributeValue(id)));
    return finder.Find(2);
}

Common::string WriteSetEncryptionModeServer::GetName() const
{
    return "OPERATION_WRITE_SET_ENCRYPTION_MODE_SERVER";
}

Common::shared_ptr<Core::Filter> WriteSetEncryptionModeServer::pFilterImpl() const
{
    return NewFilter<&ModeServerFilter>();
}

Common::shared_ptr<Core::Capability> WriteSetEncryptionModeServer::GetCapability(DevicePtr device)
{
    CapabilityPtr root = Root();
    CapabilityPtr ids = MultipleIdClass();
    for (const DevicePtr& controller : ControllersOf(device)) {
        if (controller && PasswordSetIs(*controller, false)) {
            ids->AddChild(Instance(controller->GetAttributeString(kUniqueId).c_str(), true, false));
        }
    }
    root->AddChild(ids);
    // The upper bound is EncryptionLimits::kPasswordBytes; a longer password would not fit the
    // password field.
    root->AddChild(LengthClass(kNewPassword, 8, 16));
    root->AddChild(ClosedPair(kEnabled, kEnabledTrue, kEnabledFalse, true));
    root->AddChild(ClosedPair(kMixed, "ATTR_VALUE_ENCRYPTION_MIXED_VOLUMES_ENABLED_TRUE",
                              "ATTR_VALUE_ENCRYPTION_MIXED_VOLUMES_ENABLED_FALSE", false));
    root->AddChild(ClosedPair(kStandalone, kStandaloneTrue, kStandaloneFalse, true));
    root->AddChild(LengthClass(kKekName, 8, 64));
    return root;
}

// Handles the chosen controllers one after the other and stops at the first failure. Controllers
// finished before it stay set up, as only the failing one is undone; with no controller found the
// result remains a success.
Core::OperationReturn WriteSetEncryptionModeServer::Visit(Schema::ModRoot& root)
{
    Core::OperationReturn result(kSuccess);
    bool missing = false;
    for (const char* name : {kNewPassword, kKekName, kStandalone, kMixed, kEnabled}) {
        // Missing is called before the "or", so it runs for all five names and each absent
        // argument is noted, not just the first.
        missing = Missing(*this, name, result) || missing;
    }
    if (missing) {
        return result;
    }
    const Common::string password = GetArgumentString(kNewPassword);
    const Common::string keyName = GetArgumentString(kKekName);
    const Common::string standalone = GetArgumentString(kStandalone);
    const Common::string enabled = GetArgumentString(kEnabled);
    const Common::string mixed = GetArgumentString(kMixed);
    for (const Common::string& id : SelectedIdentifiers()) {
        DevicePtr controller = FindController(root, id);
        if (!controller) {
            continue;
        }
        result = SetUpController(controller, password, keyName, standalone, enabled, mixed);
        if (!result.Succeeded()) {
            break;
        }
    }
    return result;
}

// Runs the whole set-up of one controller as a chain in which each step needs the success of those
// before it. From the password step on, a failure leads to the undo and both outcomes end in the
// logout.
Core::OperationReturn WriteSetEncryptionModeServer::SetUpController(DevicePtr controller, const Common::string& password,
                                                                    const Common::string& keyName,
                                                                    const Common::string& standalone,
                                                                    const Common::string& enabled,
                                                                    const Common::string& mixedVolumes)
{
    Core::OperationReturn result(kSuccess);
    Encryption encryption(controller);
    // A controller already set up is not set up anew: its undo would clear
    // the set-up it had.
    std::uint32_t word = 0;
    if (!encryption.SenseEncryptionStatus(word, result)) {
        return result;
    }
    // Either sign of an existing password is enough to refuse: the word just sensed or the
    // published attribute. The return comes before the undo below, which must not run on such a
    // controller.
    if ((word & kPasswordSetBit) != 0 || PasswordSetIs(*controller, true)) {
        Fail(result, kNotApplicable);
        return result;
    }
    const bool local = standalone == kStandaloneTrue;
    if (!Encryption::IsValidPassword(password)) {
        Fail(result, "ATTR_VALUE_OPERATION_FAILURE_REASON_INVALID_PASSWORD");
    } else {
        // The crypto officer sets its own password and is logged in with it at once, since the
        // following key and mode commands act under that login.
        encryption.SetPassword(EncryptionRole::kCryptoOfficer, EncryptionRole::kCryptoOfficer, password, true, result);
    }
    // A local key needs no key manager, so the check applies only to remote key management, and it
    // comes before the key is sent there.
    if (result.Succeeded() && !local) {
        encryption.CheckKeyManagerStatus(result);
    }
    if (result.Succeeded()) {
        // The key is set before the mode, so encryption is not switched on until the controller
        // has accepted a key.
        encryption.SetKEK(keyName, local, result);
    }
    if (result.Succeeded()) {
        encryption.SetMode(false, mixedVolumes == "ATTR_VALUE_ENCRYPTION_MIXED_VOLUMES_ENABLED_TRUE", local,
                           enabled == kEnabledTrue, result);
    }
    if (!result.Succeeded()) {
        // The undo has its own result, so that its outcome cannot replace the failure that caused
        // it.
        Core::OperationReturn undo(kSuccess);
        encryption.ReturnToFactory(Common::string(), undo);
    }
    // Ends the login opened by the password step after success and failure alike, so this write
    // leaves no cached password for the controller.
    encryption.Logout();
    return result;
}

Common::string WriteClearEncryptionModeServer::GetName() const
{
    return "OPERATION_WRITE_CLEAR_ENCRYPTION_MODE_SERVER";
}

Common::shared_ptr<Core::Filter> WriteClearEncryptionModeServer::pFilterImpl() const
{
    return NewFilter<&ClearServerFilter>();
}

Common::shared_ptr<Core::Capability> WriteClearEncryptionModeServer::GetCapability(DevicePtr device)
{
    CapabilityPtr root = Root();
    CapabilityPtr ids = MultipleIdClass();
    bool encrypted = false;
    for (const DevicePtr& controller : ControllersOf(device)) {
        if (!controller || !PasswordSetIs(*controller, true)) {
            continue;
        }
        ids->AddChild(Instance(controller->GetAttributeString(kUniqueId).c_str(), true, false));
        for (const DevicePtr& drive : FindLogicalDrivesBelow(controller)) {
            encrypted = encrypted || (drive && Is(*drive, "ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION",
                                                  "ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_ON"));
        }
    }
    // The key name is asked for only when at least one listed controller has an encrypted logical
    // drive. One such drive on one controller is enough, and the name then serves for all of them.
    if (encrypted) {
        root->AddChild(LengthClass(kKekName, 8, 64));
    }
    root->AddChild(ids);
    return root;
}

// Clears the chosen controllers in turn and stops at the first that refuses or fails; those
// already cleared stay cleared, and identifiers without a controller are skipped.
Core::OperationReturn WriteClearEncryptionModeServer::Visit(Schema::ModRoot& root)
{
    Core::OperationReturn result(kSuccess);
    // Optional, because the capability offers the key name only when encrypted drives exist.
    const Common::string keyName = HasArgument(kKekName) ? GetArgumentString(kKekName) : Common::string();
    for (const Common::string& id : SelectedIdentifiers()) {
        DevicePtr controller = FindController(root, id);
        if (!controller) {
            continue;
        }
        // Each controller as its own return to factory allows: encrypted
        // drives only offline, none transforming.
        if (!controller->HasOperation(kReturnToFactory)) {
            Common::shared_ptr<Core::AttributeSource> record = controller->GetUnavailableOperation(kReturnToFactory);
            // Passes on the reason the controller recorded for its own operation. No record, or a
            // record with an empty reason, falls back to "not applicable", so the failure always
            // carries a reason.
            const Common::string reason =
                record ? record->GetAttributeString("ATTR_NAME_UNAVAILABLE_REASON") : Common::string(kNotApplicable);
            Fail(result, reason.empty() ? kNotApplicable : reason.c_str());
            break;
        }
        // No logout follows, unlike in the set-up, because a successful return to factory already
        // ends the logins of all controllers.
        Encryption(controller).ReturnToFactory(keyName, result);
        if (!result.Succeeded()) {
            break;
        }
    }
    return result;
}

}  // namespace Operations
