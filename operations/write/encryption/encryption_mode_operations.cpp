/*
 * Sets up and changes the encryption mode of one array controller through six operations that
 * share the helpers at the top. For an operation, a filter function decides whether it can run,
 * GetCapability builds the tree of arguments it offers, and Visit sends the commands. Filters
 * judge by device attributes, the cached login and the facts gathered from the logical drives;
 * visits that send a mode command take the switches they keep from freshly sensed status words.
 * Where a visit sends both a master key and a mode, the key goes first and the mode follows only
 * if the result still shows success. One result object runs through the steps of a visit, so the
 * first failure holds back the later writes.
 */
#include "operations/write/encryption/encryption_mode_operations.h"

#include "operations/common/operation_helpers.h"
#include "operations/write/controller/capability_mask.h"
#include "operations/write/encryption/encryption.h"
#include "operations/write/encryption/encryption_operation_support.h"

// The mode writes of one controller: the whole mode with the first set-up,
// the single switches, the key management and the return to factory state.

using namespace EncryptionSupport;

namespace {

const char* const kSuccess = "ATTR_VALUE_STATUS_SUCCESS";

const char* const kNewPassword = "ATTR_NAME_NEW_PASSWORD";
const char* const kKekName = "ATTR_NAME_KEK_NAME";
const char* const kEnabled = "ATTR_NAME_ENCRYPTION_ENABLED";
const char* const kEnabledTrue = "ATTR_VALUE_ENCRYPTION_ENABLED_TRUE";
const char* const kEnabledFalse = "ATTR_VALUE_ENCRYPTION_ENABLED_FALSE";
const char* const kMixed = "ATTR_NAME_ENCRYPTION_MIXED_VOLUMES_ENABLED";
const char* const kMixedTrue = "ATTR_VALUE_ENCRYPTION_MIXED_VOLUMES_ENABLED_TRUE";
const char* const kMixedFalse = "ATTR_VALUE_ENCRYPTION_MIXED_VOLUMES_ENABLED_FALSE";
const char* const kStandalone = "ATTR_NAME_ENCRYPTION_STANDALONE_MODE_ENABLED";
const char* const kStandaloneTrue = "ATTR_VALUE_ENCRYPTION_STANDALONE_MODE_ENABLED_TRUE";
const char* const kStandaloneFalse = "ATTR_VALUE_ENCRYPTION_STANDALONE_MODE_ENABLED_FALSE";
const char* const kPasswordSet = "ATTR_NAME_ENCRYPTION_CRYPTO_OFFICER_PASSWORD_SET";

const char* const kTransforming = "ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_IS_TRANSFORMING";
const char* const kEncryptedNotOffline = "ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_HAS_ENCRYPTED_VOLUMES_AND_NOT_OFFLINE";

// Privilege masks handed to CheckPrivilege, not bits of the status word below: the key name
// operation asks for 0x2, and the operations that change a switch ask for 0x10.
constexpr std::uint32_t kCanSetIkek = 0x2;
constexpr std::uint32_t kCanSetMode = 0x10;

// Bits of the identify answer's encryption status word.
constexpr std::uint32_t kEnabledBit = 1u << 0;
constexpr std::uint32_t kStandaloneBit = 1u << 2;
constexpr std::uint32_t kPasswordSetBit = 1u << 11;
constexpr std::uint32_t kMixedBit = 1u << 19;

bool CryptoOfficerPasswordSet(const Core::Device& device)
{
    return Is(device, kPasswordSet, "ATTR_VALUE_ENCRYPTION_CRYPTO_OFFICER_PASSWORD_SET_TRUE");
}

bool BootPasswordSet(const Core::Device& device)
{
    return Is(device, "ATTR_NAME_ENCRYPTION_BOOT_PASSWORD_SET", "ATTR_VALUE_ENCRYPTION_BOOT_PASSWORD_SET_TRUE");
}

// The answer comes from a capability mask and takes no device, so it does not tell one controller
// from another.
bool Offline()
{
    return IsCapabilityMaskOn(CAPABILITY_MASK_OFFLINE);
}

// What the controller's logical drives show, all of them looked at.
struct DriveFacts {
    bool encrypted = false;
    bool rekeying = false;  // a rekey running or waiting
    bool encoding = false;  // an encode running or waiting
    bool withoutKey = false;
    // Rekey and encode are kept apart while gathering, but the filters treat them alike: either
    // one on a single drive blocks the operation.
    bool transforming() const { return rekeying || encoding; }
};

DriveFacts DrivesOf(DevicePtr controller)
{
    DriveFacts facts;
    // A null controller yields the same facts as one without logical drives: everything false, so
    // no check based on them blocks.
    if (!controller) {
        return facts;
    }
    for (const DevicePtr& drive : FindLogicalDrivesBelow(controller)) {
        if (!drive) {
            continue;
        }
        const Core::Device& d = *drive;
        // Each fact is a running OR over the drives, so a later drive can't clear what an earlier
        // one set. The loop doesn't stop at the first hit because the other facts may still depend
        // on drives further on. With one encrypted drive and a second one that is rekeying, both
        // encrypted and rekeying end up true.
        facts.encrypted = facts.encrypted ||
                          Is(d, "ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION", "ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_ON");
        facts.rekeying = facts.rekeying ||
                         Is(d, "ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION_REKEY_RUNNING",
                            "ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_REKEY_RUNNING_TRUE") ||
                         Is(d, "ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION_REKEY_WAIT",
                            "ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_REKEY_WAIT_TRUE");
        facts.encoding = facts.encoding ||
                         Is(d, "ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION_ENCODE_RUNNING",
                            "ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_ENCODE_RUNNING_TRUE") ||
                         Is(d, "ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION_ENCODE_WAITING",
                            "ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_ENCODE_WAITING_TRUE");
        // This fact comes from the drive's general status, not from an encryption attribute of its
        // own.
        facts.withoutKey = facts.withoutKey || Is(d, "ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_ENCRYPTED_VOLUME_WITHOUT_KEY");
    }
    return facts;
}

// Reads the status word into `words` one sense at a time (each a command of
// its own), stopping at the first that fails; its status stays in the result.
bool SenseStatus(Encryption& encryption, std::uint32_t* words, unsigned count, Core::OperationReturn& result)
{
    // On failure the words from the failing index on can't be relied on, so callers must return
    // without using the array. With count 3 and a failure at index 1, only words[0] was read
    // successfully and the third sense is never sent.
    for (unsigned i = 0; i < count; ++i) {
        if (!encryption.SenseEncryptionStatus(words[i], result)) {
            return false;
        }
    }
    return true;
}

// The logged-in filter, the privilege, then the operation's own steps and the
// lockout.
template <std::uint32_t Privilege>
Core::FilterReturn LoggedInWithPrivilege(DevicePtr device, Core::FilterReturn (*own)(DevicePtr))
{
    // The order decides which reason the user sees: a missing login is reported before a missing
    // privilege, and the operation's own steps run only when both have passed.
    FilterEncryptionStatusWithCryptoPasswordSetAndLoggedIn logged;
    Core::FilterReturn answer = logged.Apply(device);
    if (answer.IsAvailable()) {
        answer = FilterEncryptionCheckPrivilege::CheckPrivilege(device, Privilege);
    }
    // Operations with no further conditions pass null here.
    if (answer.IsAvailable() && own != nullptr) {
        answer = own(device);
    }
    // Runs on unavailable answers as well, so it must stay outside the checks above.
    ApplyLockout(device, answer);
    return answer;
}

// Unlike the filters built on LoggedInWithPrivilege, this one must let a controller without a
// crypto officer password through, or the first set-up could never start. Login and privilege are
// asked for only once a password is set.
Core::FilterReturn ModeFilter(DevicePtr device)
{
    FilterEncryptionStatus status;
    Core::FilterReturn answer = status.Apply(device);
    if (answer.IsAvailable() && CryptoOfficerPasswordSet(*device)) {
        Encryption encryption(device);
        // Two reasons are kept apart: no password is cached at all, or one is cached but the
        // controller no longer counts as logged in. The privilege is looked at only after both
        // checks pass.
        if (!encryption.HasCachedPassword()) {
            answer.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_NEEDS_LOGIN");
        } else if (!encryption.IsLoggedIn()) {
            answer.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_LOGIN_TIMEOUT");
        } else {
            answer = FilterEncryptionCheckPrivilege::CheckPrivilege(device, kCanSetMode);
        }
    }
    // Applies to the first set-up too, since it stands outside the password branch.
    if (answer.IsAvailable() && DrivesOf(device).transforming()) {
        answer.SetUnavailableReason(kTransforming);
    }
    ApplyLockout(device, answer);
    return answer;
}

// Only the first matching reason is reported, so the order of the branches is their priority. The
// checks cover turning encryption on as well as off, because the filter runs before the argument
// is known.
Core::FilterReturn EnableSteps(DevicePtr device)
{
    Core::FilterReturn answer;
    const DriveFacts drives = DrivesOf(device);
    // Encrypted drives block only while encryption is on and the offline mask is off. If
    // encryption is already off, the same drives don't stop it from being turned on again.
    if (drives.encrypted && !Offline() && Is(*device, kEnabled, kEnabledTrue)) {
        answer.SetUnavailableReason(kEncryptedNotOffline);
    } else if (BootPasswordSet(*device)) {
        answer.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_CONTROLLER_BOOT_PASSWORD_SET");
    } else if (drives.transforming()) {
        answer.SetUnavailableReason(kTransforming);
    } else if (!Is(*device, kEnabled, kEnabledTrue) &&
               Is(*device, "ATTR_NAME_ENCRYPTION_VOLUME_CREATION_ENABLED",
                  "ATTR_VALUE_ENCRYPTION_VOLUME_CREATION_ENABLED_FALSE")) {
        // Reached only with encryption off: a controller that is already enabled isn't held back
        // by the volume creation attribute.
        answer.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_KEYS_NOT_READY");
    }
    return answer;
}

// A running or waiting transformation takes priority over missing keys. Encrypted drives as such
// don't block a change of key management; only drives whose key is missing do.
Core::FilterReturn KeyManagerSteps(DevicePtr device)
{
    Core::FilterReturn answer;
    const DriveFacts drives = DrivesOf(device);
    if (drives.transforming()) {
        answer.SetUnavailableReason(kTransforming);
    } else if (drives.withoutKey) {
        answer.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_KEYS_MISSING");
    }
    return answer;
}

Core::FilterReturn EnableFilter(DevicePtr device)
{
    return LoggedInWithPrivilege<kCanSetMode>(device, &EnableSteps);
}

Core::FilterReturn MixedVolsFilter(DevicePtr device)
{
    return LoggedInWithPrivilege<kCanSetMode>(device, nullptr);
}

// The one filter here that asks for the key privilege instead of the mode privilege, as its visit
// sends a key but no mode command.
Core::FilterReturn KeyNameFilter(DevicePtr device)
{
    return LoggedInWithPrivilege<kCanSetIkek>(device, nullptr);
}

Core::FilterReturn KeyManagerFilter(DevicePtr device)
{
    return LoggedInWithPrivilege<kCanSetMode>(device, &KeyManagerSteps);
}

// Goes without login, privilege check and lockout, unlike the other filters. It needs a password
// to have been set, because otherwise there is nothing to return from, and encrypted drives block
// it unless the offline mask is on.
Core::FilterReturn ReturnToFactoryFilter(DevicePtr device)
{
    FilterEncryptionStatus status;
    Core::FilterReturn answer = status.Apply(device);
    if (answer.IsAvailable() && Is(*device, kPasswordSet, "ATTR_VALUE_ENCRYPTION_CRYPTO_OFFICER_PASSWORD_SET_FALSE")) {
        answer.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_NO_PASSWORD_SET");
    }
    if (answer.IsAvailable()) {
        const DriveFacts drives = DrivesOf(device);
        if (drives.encrypted && !Offline()) {
            answer.SetUnavailableReason(kEncryptedNotOffline);
        } else if (drives.transforming()) {
            answer.SetUnavailableReason(kTransforming);
        }
    }
    return answer;
}

// The closed class of a TRUE and a FALSE value.
CapabilityPtr Switch(const char* name, const char* trueValue, const char* falseValue, bool trueIsDefault, bool isTrue,
                     CapabilityPtr* trueInstance = nullptr, CapabilityPtr* falseInstance = nullptr)
{
    // The two instances get opposite flags, so exactly one is the default and exactly one is
    // current, and these can differ. For mixed volumes with trueIsDefault false and isTrue true,
    // TRUE is marked current while FALSE is marked default.
    CapabilityPtr node = TextClass(name, true);
    CapabilityPtr yes = Instance(trueValue, trueIsDefault, isTrue);
    CapabilityPtr no = Instance(falseValue, !trueIsDefault, !isTrue);
    node->AddChild(yes);
    node->AddChild(no);
    // The optional out pointers let a caller hang further arguments under one value, such as a key
    // name that is offered only with TRUE.
    if (trueInstance != nullptr) {
        *trueInstance = yes;
    }
    if (falseInstance != nullptr) {
        *falseInstance = no;
    }
    return node;
}

// Shared by all operations that take a key name, so the bounds 8 and 64 stay the same in each
// capability tree.
CapabilityPtr KeyNameClass()
{
    return LengthClass(kKekName, 8, 64);
}

}  // namespace

namespace Operations {

// ---- The whole mode ---------------------------------------------------------------

Common::string WriteSetEncryptionMode::GetName() const
{
    return "OPERATION_WRITE_SET_ENCRYPTION_MODE";
}

Common::shared_ptr<Core::Filter> WriteSetEncryptionMode::pFilterImpl() const
{
    return NewFilter<&ModeFilter>();
}

Common::shared_ptr<Core::Capability> WriteSetEncryptionMode::GetCapability(DevicePtr device)
{
    CapabilityPtr root = Root();
    // Without a device only the bare root is returned; the reads below need one.
    if (!device) {
        return root;
    }
    Encryption encryption(device);
    const bool local = encryption.IsStandaloneModeEnabled();
    const bool enabled = encryption.IsEncryptionEnabled();
    const bool mixed = encryption.IsMixedVolumesEnabled();
    const DriveFacts drives = DrivesOf(device);
    // The new password is offered only for a first set-up; once one is set, this operation no
    // longer lists it.
    if (!CryptoOfficerPasswordSet(*device)) {
        root->AddChild(LengthClass(kNewPassword, 8, 16));
    }
    // A disabled controller is always offered the switch. An enabled one gets it only without a
    // boot password and when its drives allow turning it off: with one encrypted drive and the
    // offline mask off, the switch is left out.
    if (!enabled || (!BootPasswordSet(*device) && (Offline() || !drives.encrypted))) {
        CapabilityPtr on;
        root->AddChild(Switch(kEnabled, kEnabledTrue, kEnabledFalse, true, enabled, &on));
        // The key name hangs under TRUE, so it is offered only together with enabling.
        on->AddChild(KeyNameClass());
    }
    root->AddChild(Switch(kMixed, kMixedTrue, kMixedFalse, false, mixed));
    // While a drive lacks its key, the choice between local and remote key management is withheld.
    if (!drives.withoutKey) {
        root->AddChild(Switch(kStandalone, kStandaloneTrue, kStandaloneFalse, true, local));
    }
    return root;
}

Core::OperationReturn WriteSetEncryptionMode::Visit(Schema::ArrayController& controller)
{
    Core::OperationReturn result(kSuccess);
    Encryption encryption(&controller);
    // Local key management, enabled, mixed volumes: one sense each. A switch
    // that could not be read is not written.
    std::uint32_t words[3] = {0, 0, 0};
    // All reads come before the first write, so a failed sense leaves the controller untouched and
    // also skips the undo at the end.
    if (!SenseStatus(encryption, words, 3, result)) {
        return result;
    }
    // Each switch is taken from its own sense, in the order the reads were made. Words of 0x4, 0x1
    // and 0x80000 give local, enabled and mixed all true. These values stand unless an argument
    // replaces them further down.
    bool local = (words[0] & kStandaloneBit) != 0;
    bool enabled = (words[1] & kEnabledBit) != 0;
    bool mixed = (words[2] & kMixedBit) != 0;
    // The attribute may be older than the controller (a set-up earlier in the
    // run): a controller that reports its password is never undone.
    const bool passwordReported = ((words[0] | words[1] | words[2]) & kPasswordSetBit) != 0;
    // Both sources must agree that no password exists. If the attribute still says FALSE but any
    // of the three words has bit 11 (0x800) set, this isn't a first set-up, and a later failure
    // won't trigger the return to factory.
    const bool firstSetUp =
        Is(controller, kPasswordSet, "ATTR_VALUE_ENCRYPTION_CRYPTO_OFFICER_PASSWORD_SET_FALSE") && !passwordReported;
    const bool localKeySet = Is(controller, "ATTR_NAME_ENCRYPTION_LOCAL_KEK_SET", "ATTR_VALUE_ENCRYPTION_LOCAL_KEK_SET_TRUE");
    const bool remoteKeySet =
        Is(controller, "ATTR_NAME_ENCRYPTION_REMOTE_KEK_SET", "ATTR_VALUE_ENCRYPTION_REMOTE_KEK_SET_TRUE");
    // From here on an absent key name and an empty one look the same; the check for a required key
    // tells them apart again.
    const Common::string keyName = HasArgument(kKekName) ? GetArgumentString(kKekName) : Common::string();
    const DriveFacts drives = DrivesOf(controller.GetSelf());

    // The password goes to the controller before the key and the mode. An invalid one is rejected
    // without sending anything, and the failure then holds back all later steps.
    if (HasArgument(kNewPassword)) {
        const Common::string password = GetArgumentString(kNewPassword);
        if (!Encryption::IsValidPassword(password)) {
            Fail(result, "ATTR_VALUE_OPERATION_FAILURE_REASON_INVALID_PASSWORD");
        } else {
            encryption.SetPassword(EncryptionRole::kCryptoOfficer, EncryptionRole::kCryptoOfficer, password, true, result);
        }
    } else if (!enabled && firstSetUp) {
        // Only a disabled controller in its first set-up is asked for a password; in other cases
        // the argument may be left out.
        PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_MISSING", kNewPassword, &result);
    }
    // By now a new password may already have been sent, so in a first set-up a refusal here relies
    // on the undo at the end to take it back.
    if (result.Succeeded() && HasArgumentValue(kEnabled, kEnabledFalse) && drives.encrypted && !Offline()) {
        Fail(result, "ATTR_VALUE_OPERATION_FAILURE_REASON_NOT_OFFLINE");
    }
    if (result.Succeeded() && HasArgumentValue(kEnabled, kEnabledTrue)) {
        // A key name is demanded only when the arguments name a key management whose own key isn't
        // set. Choosing local with only a remote key present requires one; leaving the choice out
        // never does, even if no key exists.
        const bool required = (HasArgumentValue(kStandalone, kStandaloneTrue) && !localKeySet) ||
                              (HasArgumentValue(kStandalone, kStandaloneFalse) && !remoteKeySet);
        // Missing reports an absent argument itself; the second test catches one that was given
        // but is empty. Without it an empty name would pass, and the key step below would be
        // skipped silently.
        if (required && !Missing(*this, kKekName, result) && keyName.empty()) {
            Fail(result, "ATTR_VALUE_OPERATION_FAILURE_REASON_KEYNAME_SIZE");
        }
    }
    if (result.Succeeded()) {
        // The choice must be settled before the key is sent, because SetKEK is told which key
        // management the key belongs to.
        if (HasArgument(kStandalone)) {
            local = HasArgumentValue(kStandalone, kStandaloneTrue);
        }
        if (!keyName.empty()) {
            // A remote key depends on the key manager, so its status is checked first and a
            // failure keeps the key from being sent. Local keys skip this.
            if (!local) {
                encryption.CheckKeyManagerStatus(result);
            }
            if (result.Succeeded()) {
                encryption.SetKEK(keyName, local, result);
            }
        }
    }
    if (result.Succeeded()) {
        if (HasArgument(kMixed)) {
            mixed = HasArgumentValue(kMixed, kMixedTrue);
        }
        if (HasArgument(kEnabled)) {
            enabled = HasArgumentValue(kEnabled, kEnabledTrue);
        }
        // The command carries all three switches, so those without an argument go back with the
        // value sensed at the start.
        encryption.SetMode(false, mixed, local, enabled, result);
    }
    // Reached after any failed step of a first set-up, including a rejected password, so that no
    // half-made set-up stays behind. The separate result keeps the undo from overwriting the
    // failure that is returned. A controller that was already set up is not reset.
    if (firstSetUp && !result.Succeeded()) {
        // Undo the failed first set-up; its own outcome is not reported.
        Core::OperationReturn undo(kSuccess);
        encryption.ReturnToFactory(Common::string(), undo);
        encryption.Logout();
    }
    return result;
}

// ---- Single switches ------------------------------------------------------------

Common::string WriteSetEncryptionModeEnable::GetName() const
{
    return "OPERATION_WRITE_SET_ENCRYPTION_MODE_ENABLE";
}

Common::shared_ptr<Core::Filter> WriteSetEncryptionModeEnable::pFilterImpl() const
{
    return NewFilter<&EnableFilter>();
}

Common::shared_ptr<Core::Capability> WriteSetEncryptionModeEnable::GetCapability(DevicePtr device)
{
    CapabilityPtr root = Root();
    if (!device) {
        return root;
    }
    const bool enabled = Is(*device, kEnabled, kEnabledTrue);
    // The two halves differ: a missing remote key counts only while encryption is off, a missing
    // local key in either state. An enabled controller with local management and no local key is
    // therefore offered the key name; an enabled remote one without a key is not.
    const bool lacksKey =
        (!enabled && Is(*device, kStandalone, kStandaloneFalse) &&
         Is(*device, "ATTR_NAME_ENCRYPTION_REMOTE_KEK_SET", "ATTR_VALUE_ENCRYPTION_REMOTE_KEK_SET_FALSE")) ||
        (Is(*device, kStandalone, kStandaloneTrue) &&
         Is(*device, "ATTR_NAME_ENCRYPTION_LOCAL_KEK_SET", "ATTR_VALUE_ENCRYPTION_LOCAL_KEK_SET_FALSE"));
    CapabilityPtr on;
    root->AddChild(Switch(kEnabled, kEnabledTrue, kEnabledFalse, true, enabled, &on));
    if (lacksKey) {
        on->AddChild(KeyNameClass());
    }
    return root;
}

Core::OperationReturn WriteSetEncryptionModeEnable::Visit(Schema::ArrayController& controller)
{
    Core::OperationReturn result(kSuccess);
    Encryption encryption(&controller);
    std::uint32_t words[2] = {0, 0};
    // The senses run first, so a missing argument is reported only if both reads succeeded. The
    // enabled bit isn't read because the argument supplies that switch.
    if (!SenseStatus(encryption, words, 2, result) || Missing(*this, kEnabled, result)) {
        return result;
    }
    const bool local = (words[0] & kStandaloneBit) != 0;
    const bool mixed = (words[1] & kMixedBit) != 0;
    const bool enable = HasArgumentValue(kEnabled, kEnabledTrue);
    // Turning encryption on under remote management needs a working key manager, even when no key
    // name is given. Turning it off skips the check.
    if (enable && !local) {
        encryption.CheckKeyManagerStatus(result);
    }
    // A key name given along with FALSE is ignored. With TRUE it is optional and stored under the
    // present key management, which this operation doesn't change.
    if (result.Succeeded() && enable && HasArgument(kKekName)) {
        encryption.SetKEK(GetArgumentString(kKekName), local, result);
    }
    if (result.Succeeded()) {
        encryption.SetMode(false, mixed, local, enable, result);
    }
    return result;
}

Common::string WriteSetEncryptionModeMixedVols::GetName() const
{
    return "OPERATION_WRITE_SET_ENCRYPTION_MODE_MIXED_VOLS";
}

Common::shared_ptr<Core::Filter> WriteSetEncryptionModeMixedVols::pFilterImpl() const
{
    return NewFilter<&MixedVolsFilter>();
}

Common::shared_ptr<Core::Capability> WriteSetEncryptionModeMixedVols::GetCapability(DevicePtr device)
{
    CapabilityPtr root = Root();
    // FALSE is the default whatever the present setting, so accepting the defaults disallows mixed
    // volumes.
    root->AddChild(Switch(kMixed, kMixedTrue, kMixedFalse, false, Encryption(device).IsMixedVolumesEnabled()));
    return root;
}

Core::OperationReturn WriteSetEncryptionModeMixedVols::Visit(Schema::ArrayController& controller)
{
    Core::OperationReturn result(kSuccess);
    Encryption encryption(&controller);
    std::uint32_t words[3] = {0, 0, 0};
    if (!SenseStatus(encryption, words, 3, result) || Missing(*this, kMixed, result)) {
        return result;
    }
    // Key management and the enabled state are sent back as read; only the mixed volumes switch
    // follows the argument.
    const bool local = (words[0] & kStandaloneBit) != 0;
    const bool enabled = (words[1] & kEnabledBit) != 0;
    encryption.SetMode(false, HasArgumentValue(kMixed, kMixedTrue), local, enabled, result);
    return result;
}

Common::string WriteSetEncryptionModeKeyName::GetName() const
{
    return "OPERATION_WRITE_SET_ENCRYPTION_MODE_KEY_NAME";
}

Common::shared_ptr<Core::Filter> WriteSetEncryptionModeKeyName::pFilterImpl() const
{
    return NewFilter<&KeyNameFilter>();
}

// The key name is offered whatever the controller's state, so the device isn't looked at.
Common::shared_ptr<Core::Capability> WriteSetEncryptionModeKeyName::GetCapability(DevicePtr)
{
    CapabilityPtr root = Root();
    root->AddChild(KeyNameClass());
    return root;
}

Core::OperationReturn WriteSetEncryptionModeKeyName::Visit(Schema::ArrayController& controller)
{
    Core::OperationReturn result(kSuccess);
    Encryption encryption(&controller);
    std::uint32_t word = 0;
    if (!SenseStatus(encryption, &word, 1, result) || Missing(*this, kKekName, result)) {
        return result;
    }
    // The sensed key management decides where the key goes and whether the key manager must be
    // checked first. No mode command follows, so the three switches stay as they are.
    const bool local = (word & kStandaloneBit) != 0;
    if (!local) {
        encryption.CheckKeyManagerStatus(result);
    }
    if (result.Succeeded()) {
        encryption.SetKEK(GetArgumentString(kKekName), local, result);
    }
    return result;
}

// ---- Key management ------------------------------------------------------------

Common::string WriteSetEncryptionModeKeyManager::GetName() const
{
    return "OPERATION_WRITE_SET_ENCRYPTION_MODE_KEY_MANAGER";
}

Common::shared_ptr<Core::Filter> WriteSetEncryptionModeKeyManager::pFilterImpl() const
{
    return NewFilter<&KeyManagerFilter>();
}

Common::shared_ptr<Core::Capability> WriteSetEncryptionModeKeyManager::GetCapability(DevicePtr device)
{
    CapabilityPtr root = Root();
    CapabilityPtr local;
    CapabilityPtr remote;
    root->AddChild(Switch(kStandalone, kStandaloneTrue, kStandaloneFalse, true,
                          Encryption(device).IsStandaloneModeEnabled(), &local, &remote));
    // Both choices take a key name, since each kind of management has its own key. The tree offers
    // it even when that key is already set; the visit decides whether it is required.
    remote->AddChild(KeyNameClass());
    local->AddChild(KeyNameClass());
    return root;
}

Core::OperationReturn WriteSetEncryptionModeKeyManager::Visit(Schema::ArrayController& controller)
{
    Core::OperationReturn result(kSuccess);
    Encryption encryption(&controller);
    // Enabled, mixed volumes: the two switches the mode command keeps.
    std::uint32_t words[2] = {0, 0};
    if (!SenseStatus(encryption, words, 2, result) || Missing(*this, kStandalone, result)) {
        return result;
    }
    const bool enabled = (words[0] & kEnabledBit) != 0;
    const bool mixed = (words[1] & kMixedBit) != 0;
    const bool standalone = HasArgumentValue(kStandalone, kStandaloneTrue);
    // What counts is the key of the management being switched to, not of the present one. Going
    // from remote to local with no local key set demands a key name; if the local key is already
    // set, the mode command alone is enough.
    const bool required =
        standalone ? !Is(controller, "ATTR_NAME_ENCRYPTION_LOCAL_KEK_SET", "ATTR_VALUE_ENCRYPTION_LOCAL_KEK_SET_TRUE")
                   : !Is(controller, "ATTR_NAME_ENCRYPTION_REMOTE_KEK_SET", "ATTR_VALUE_ENCRYPTION_REMOTE_KEK_SET_TRUE");
    if (required && Missing(*this, kKekName, result)) {
        return result;
    }
    // A name is used even when it wasn't required, which replaces the key in the same step. It is
    // sent for the new management before the mode changes, so if SetKEK fails the old mode stays.
    if (HasArgument(kKekName)) {
        encryption.SetKEK(GetArgumentString(kKekName), standalone, result);
    }
    if (result.Succeeded()) {
        encryption.SetMode(false, mixed, standalone, enabled, result);
    }
    return result;
}

// ---- Return to factory ----------------------------------------------------------

Common::string WriteSetEncryptionReturnToFactory::GetName() const
{
    return "OPERATION_WRITE_SET_ENCRYPTION_RETURN_TO_FACTORY_MODE";
}

Common::shared_ptr<Core::Filter> WriteSetEncryptionReturnToFactory::pFilterImpl() const
{
    return NewFilter<&ReturnToFactoryFilter>();
}

Common::shared_ptr<Core::Capability> WriteSetEncryptionReturnToFactory::GetCapability(DevicePtr device)
{
    CapabilityPtr root = Root();
    // Only encrypted drives bring up the key name. A null device gives no encrypted drives and so
    // the bare root.
    if (DrivesOf(device).encrypted) {
        root->AddChild(KeyNameClass());
    }
    return root;
}

Core::OperationReturn WriteSetEncryptionReturnToFactory::Visit(Schema::ArrayController& controller)
{
    Core::OperationReturn result(kSuccess);
    // An absent key name becomes an empty one and the command is still sent; this visit itself
    // doesn't check whether encrypted drives would need a name. No status is sensed first, as
    // there is no switch to keep.
    const Common::string keyName = HasArgument(kKekName) ? GetArgumentString(kKekName) : Common::string();
    Encryption(&controller).ReturnToFactory(keyName, result);
    // Any failure with a key name given is reported with the bad key reason, whatever its cause.
    // Without a name the result stays as ReturnToFactory left it.
    if (!result.Succeeded() && !keyName.empty()) {
        Core::AttributePublisher::PublishAttribute(
            result, Core::AttributePair("ATTR_NAME_OPERATION_FAILURE_REASON",
                                        Core::AttributeValue("ATTR_VALUE_OPERATION_FAILURE_REASON_BAD_KEK")));
    }
    return result;
}

}  // namespace Operations
