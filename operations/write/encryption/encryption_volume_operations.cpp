/*
 * Decides when four encryption writes on volumes may be offered and carries them out: rekey,
 * encode, crypto erase and unlock. A filter function for each operation gathers reasons for
 * refusal from the device, its array and its controller, and the visit then acts through an
 * `Encryption` object built on the controller. Rekey and encode visits first settle credentials,
 * using either a live login or a password argument that opens a login for that visit alone and is
 * logged out at its end. Crypto erase accepts only an existing login and hides the drive from the
 * host around the erase, while unlock takes just the boot password. Within a visit one result is
 * handed from step to step, and a later step runs only while it still reports success.
 */
#include "operations/write/encryption/encryption_volume_operations.h"

#include "command/bmic/controller_commands.h"
#include "command/bmic/traits.h"
#include "operations/common/operation_helpers.h"
#include "operations/filters/controller_state_filters.h"
#include "operations/filters/transformation_filters.h"
#include "operations/write/controller/capability_mask.h"
#include "operations/write/encryption/encryption.h"
#include "operations/write/encryption/encryption_operation_support.h"
#include "operations/write/encryption/encryption_operations.h"
#include "schema/command/command_sender.h"
#include "schema/deletion/logical_drive_deletion.h"
#include "schema/filters/controller_filters.h"

using namespace EncryptionSupport;

namespace {

// Every visit starts from this status, and its steps turn the result into a failure.
const char* const kSuccess = "ATTR_VALUE_STATUS_SUCCESS";
const char* const kInvalid = "ATTR_VALUE_STATUS_ARGUMENT_INVALID";

const char* const kType = "ATTR_NAME_TYPE";
const char* const kControllerType = "ATTR_VALUE_TYPE_ARRAY_CONTROLLER";
const char* const kArrayType = "ATTR_VALUE_TYPE_ARRAY";
const char* const kDriveType = "ATTR_VALUE_TYPE_LOGICAL_DRIVE";
const char* const kStatus = "ATTR_NAME_STATUS";

// The password of a login role. It is a different argument from the boot password below, which
// only the unlock operation reads.
const char* const kPassword = "ATTR_NAME_ENCRYPTION_PASSWORD";
const char* const kMyRole = "ATTR_NAME_ENCRYPTION_MYROLE";
const char* const kMyRoleCrypto = "ATTR_VALUE_ENCRYPTION_MYROLE_CRYPTO";
const char* const kMyRoleUser = "ATTR_VALUE_ENCRYPTION_MYROLE_USER";
const char* const kPreserve = "ATTR_NAME_ENCRYPTION_ENCODE_PRESERVE_DATA";
const char* const kPreserveTrue = "ATTR_VALUE_ENCRYPTION_ENCODE_PRESERVE_DATA_TRUE";
const char* const kPreserveFalse = "ATTR_VALUE_ENCRYPTION_ENCODE_PRESERVE_DATA_FALSE";
const char* const kBootPassword = "ATTR_NAME_ENCRYPTION_BOOT_PASSWORD";

const char* const kEncryption = "ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION";
const char* const kEncryptionOn = "ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_ON";
const char* const kEncryptionOff = "ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_OFF";
const char* const kEnabled = "ATTR_NAME_ENCRYPTION_ENABLED";
const char* const kEnabledTrue = "ATTR_VALUE_ENCRYPTION_ENABLED_TRUE";

const char* const kNotConfigured = "ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_NOT_CONFIGURED";
const char* const kNotOk = "ATTR_VALUE_UNAVAILABLE_REASON_LOGICAL_DRIVE_STATUS_NOT_OK";
const char* const kNoEncrypted = "ATTR_VALUE_UNAVAILABLE_REASON_NO_ENCRYPTED_VOLUMES";
const char* const kKeysMissing = "ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_KEYS_MISSING";
const char* const kAlreadyCiphertext = "ATTR_VALUE_UNAVAILABLE_REASON_ALREADY_CIPHERTEXT";
const char* const kNotApplicable = "ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE";
// The failure given when a visit finds no live login: in rekey and encode when no password came
// with the request, in crypto erase in any case.
const char* const kTimeout = "ATTR_VALUE_OPERATION_FAILURE_REASON_ENCRYPTION_TIMEOUT";

// The one privilege tested for rekey, encode and crypto erase alike, both against the live login
// and, for the user role, when the role choice is offered.
constexpr std::uint32_t kCanSetRekey = 0x40;
// A bit within the drive configuration's bBIOSDisableFlag byte; SetHidden changes this bit and
// leaves the other seven as they were read.
constexpr std::uint32_t kHiddenBit = 0x02;

// False for a null device, so callers may pass the outcome of a search unchecked.
bool IsType(const DevicePtr& device, const char* type)
{
    return device && Is(*device, kType, type);
}

// The negation does not mean plaintext: a null drive, or one with some value other than on and
// off, is neither. Encode therefore tests for the off value itself.
bool Encrypted(const DevicePtr& drive)
{
    return drive && Is(*drive, kEncryption, kEncryptionOn);
}

// A null device has no status, so a negated test such as "not OK" holds for it and counts against
// the operation.
bool StatusIs(const DevicePtr& device, const char* status)
{
    return device && Is(*device, kStatus, status);
}

// The controller of a device: itself when it is one.
DevicePtr ControllerOfDevice(const DevicePtr& device)
{
    return IsType(device, kControllerType) ? device : FindArrayController(device);
}

// A sub-filter's whole answer, while the answer is still available.
template <class SubFilter>
void Sub(const DevicePtr& device, Core::FilterReturn& answer)
{
    // In a run of Sub calls the first refusal stands: once the answer is unavailable, later
    // filters are neither built nor applied. While it is available it holds no reason, so
    // replacing it whole loses nothing.
    if (answer.IsAvailable()) {
        SubFilter filter;
        answer = filter.Apply(device);
    }
}

// Sets at most one reason.
void ArraySuitability(const DevicePtr& array, Core::FilterReturn& answer)
{
    // No array means no objection. The answer is not looked at here, so a caller that wants an
    // earlier refusal to stand alone must test it first, as SuitabilityOfArrayAbove does.
    if (!array) {
        return;
    }
    const char* const kArrayTypeName = "ATTR_NAME_ARRAY_TYPE";
    // The array's type is tested before its passing states, so a cache array that is also
    // initializing is reported as unsupported, which waiting would not change.
    if (Is(*array, kArrayTypeName, "ATTR_VALUE_ARRAY_TYPE_SPLIT_MIRROR_SET_BACKUP_ORPHAN") ||
        Is(*array, kArrayTypeName, "ATTR_VALUE_ARRAY_TYPE_SPLIT_MIRROR_SET_BACKUP") ||
        Is(*array, kArrayTypeName, "ATTR_VALUE_ARRAY_TYPE_CACHE")) {
        answer.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_UNSUPPORTED_FOR_THIS_DRIVE_TYPE");
    } else if (StatusIs(array, "ATTR_VALUE_STATUS_HAS_INITIALIZING_LOGICAL_DRIVE")) {
        answer.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_HAS_INITIALIZING_LOGICAL_DRIVE");
    } else if (StatusIs(array, "ATTR_VALUE_STATUS_HAS_ERASING_DRIVE")) {
        answer.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_HAS_ERASING_LOGICAL_DRIVE");
    }
}

void SuitabilityOfArrayAbove(const DevicePtr& drive, Core::FilterReturn& answer)
{
    if (!answer.IsAvailable()) {
        return;
    }
    const Core::DeviceList arrays = FindArraysAbove(drive);
    // Only the first array found is judged; a drive with no array above it leaves the answer as it
    // was.
    if (!arrays.empty()) {
        ArraySuitability(*arrays.begin(), answer);
    }
}

// A live login whose role lacks the rekey privilege: the controller would
// refuse the request, so it is not offered. Without a live login the visit's
// credential step decides, sending nothing when it fails.
void LiveRoleMayRekey(const DevicePtr& controller, Core::FilterReturn& answer)
{
    if (!answer.IsAvailable()) {
        return;
    }
    // Both tests are needed: a cached password alone does not show that the login is still live.
    // When either fails the answer stays available, and OpenCredentials asks for a password later.
    Encryption encryption(controller);
    if (encryption.HasCachedPassword() && encryption.IsLoggedIn()) {
        answer = FilterEncryptionCheckPrivilege::CheckPrivilege(controller, kCanSetRekey);
    }
}

// False for a null controller. CryptoEraseFilter relies on this, since it calls here before its
// own null test.
bool EncryptionEnabled(const DevicePtr& controller)
{
    return controller && Is(*controller, kEnabled, kEnabledTrue);
}

// Serves controller, array and logical drive with one numbered sequence, in which the type flags
// choose the steps. Steps 1, 4, 5 and 7 look at drives and arrays, the others at the controller.
// The order matters, because most steps run only while no earlier one has refused, so it decides
// which reason the user sees.
Core::FilterReturn RekeyFilter(DevicePtr device)
{
    Core::FilterReturn answer;
    const bool isController = IsType(device, kControllerType);
    const bool isArray = IsType(device, kArrayType);
    const bool isDrive = IsType(device, kDriveType);
    const DevicePtr controller = ControllerOfDevice(device);
    // Everything below reads the controller's attributes, so without one the answer is final here.
    if (!controller) {
        answer.SetUnavailableReason(kNotApplicable);
        return answer;
    }
    // 1. Something encrypted to rekey.
    if (isArray) {
        bool encrypted = false;
        bool withoutKey = false;
        // For an array this first look covers all the drives of the controller, not just the
        // array's own; step 7 narrows it to the array.
        for (const DevicePtr& drive : FindLogicalDrivesBelow(controller)) {
            // Tested before the break, so the encrypted drive that ends the loop is included. With
            // drives A plaintext, B without key and C encrypted, the loop ends at C with both
            // flags set; a drive after C is not seen here.
            withoutKey = withoutKey || StatusIs(drive, "ATTR_VALUE_STATUS_ENCRYPTED_VOLUME_WITHOUT_KEY");
            if (Encrypted(drive)) {
                encrypted = true;
                break;
            }
        }
        if (!encrypted) {
            answer.SetUnavailableReason(kNoEncrypted);
        }
        if (withoutKey) {
            answer.SetUnavailableReason(kKeysMissing);
        }
    } else if (isDrive && !Encrypted(device)) {
        answer.SetUnavailableReason(kNoEncrypted);
    }
    // 2 and 3.
    if (isController || isArray) {
        // Asked of the controller even when the device is an array, because encryption status
        // belongs to the controller.
        Sub<FilterEncryptionStatus>(controller, answer);
        if (answer.IsAvailable() && !EncryptionEnabled(controller)) {
            answer.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_DISABLED");
        }
    }
    // 4. The drive's own state; its status checks run whatever came before.
    if (isDrive && answer.IsAvailable()) {
        Sub<FilterControllerStatus>(device, answer);
        Sub<FilterCacheStatus>(device, answer);
        Sub<FilterIsNotBackupSet>(device, answer);
        // These two status tests have no guard of their own, unlike the Sub calls around them, so
        // they run even when a filter just above has refused.
        if (StatusIs(device, "ATTR_VALUE_STATUS_RPI_IN_PROGRESS")) {
            answer.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_LOGICAL_DRIVE_STATUS_INITIALIZING");
        }
        if (StatusIs(device, "ATTR_VALUE_STATUS_FAILED")) {
            answer.SetUnavailableReason(kNotOk);
        }
        Sub<FilterTransformationCapable>(device, answer);
        SuitabilityOfArrayAbove(device, answer);
    }
    // 5.
    if (isArray && answer.IsAvailable()) {
        Sub<FilterControllerStatus>(device, answer);
        Sub<FilterCacheStatus>(device, answer);
        Sub<FilterIsNotBackupSet>(device, answer);
        ArraySuitability(device, answer);
    }
    // 6.
    if (answer.IsAvailable() &&
        !Is(*controller, "ATTR_NAME_ENCRYPTION_LOGIN_STATUS", "ATTR_VALUE_ENCRYPTION_LOGIN_STATUS_TIMEOUT")) {
        // For a drive this is the first look at the encryption status; for a controller or array
        // it repeats step 2. It is passed over when the login has timed out, so a timeout does not
        // block an operation that can bring its own password.
        Sub<FilterEncryptionStatus>(controller, answer);
    }
    // 7. The drives the command reaches.
    if ((isController || isArray) && answer.IsAvailable()) {
        // For a controller these are all its drives, for an array its own, matching what the visit
        // will act on.
        const Core::DeviceList drives = FindLogicalDrivesBelow(isController ? controller : device);
        if (drives.empty()) {
            answer.SetUnavailableReason(kNotConfigured);
        } else {
            // The loop has no break, so each flag speaks for the whole set of drives and the
            // reason does not depend on drive order.
            bool failed = false, encrypted = false, withoutKey = false, initializing = false;
            for (const DevicePtr& drive : drives) {
                failed = failed || StatusIs(drive, "ATTR_VALUE_STATUS_FAILED");
                encrypted = encrypted || Encrypted(drive);
                withoutKey = withoutKey || StatusIs(drive, "ATTR_VALUE_STATUS_ENCRYPTED_VOLUME_WITHOUT_KEY");
                initializing = initializing || StatusIs(drive, "ATTR_VALUE_STATUS_RPI_IN_PROGRESS");
            }
            // The order of these tests ranks the reasons, and each is guarded so that the first
            // one stands. One failed drive beside one still initializing gives only the status
            // reason.
            if (answer.IsAvailable() && failed) {
                answer.SetUnavailableReason(kNotOk);
            }
            // A single encrypted drive is enough to pass. The array visit skips the plaintext
            // ones.
            if (answer.IsAvailable() && !encrypted) {
                answer.SetUnavailableReason(kNotConfigured);
            }
            if (answer.IsAvailable() && withoutKey) {
                answer.SetUnavailableReason(kKeysMissing);
            }
            if (answer.IsAvailable() && initializing) {
                answer.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_HAS_INITIALIZING_LOGICAL_DRIVE");
            }
            if (isArray) {
                // The list is known not to be empty in this branch, so taking its first element is
                // valid. That one drive answers for the array.
                Sub<FilterTransformationCapable>(*drives.begin(), answer);
            }
        }
    }
    // 8.
    if (answer.IsAvailable() &&
        (Is(*controller, "ATTR_NAME_ENCRYPTION_IKEY_REKEY_IN_PROGRESS", "ATTR_VALUE_ENCRYPTION_IKEY_REKEY_IN_PROGRESS_TRUE") ||
         Is(*controller, "ATTR_NAME_ENCRYPTION_LOCAL_KEK_RESET_IN_PROGRESS",
            "ATTR_VALUE_ENCRYPTION_LOCAL_KEK_RESET_IN_PROGRESS_TRUE"))) {
        answer.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_REKEY_IN_PROGRESS");
    }
    // 9.
    ApplyLockout(controller, answer);
    // Comes last because it may replace the answer whole, which it does only while the answer is
    // still available.
    LiveRoleMayRekey(controller, answer);
    return answer;
}

// Serves arrays and logical drives, whose controller is always sought above them. An encoded
// device must itself be OK and still hold plaintext, whereas rekey asks for something already
// encrypted.
Core::FilterReturn EncodeFilter(DevicePtr device)
{
    Core::FilterReturn answer;
    const bool isArray = IsType(device, kArrayType);
    const DevicePtr controller = FindArrayController(device);
    if (!controller) {
        answer.SetUnavailableReason(kNotApplicable);
        return answer;
    }
    // No return here: the Sub calls that follow skip themselves once this reason is set.
    if (!EncryptionEnabled(controller)) {
        answer.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_DISABLED");
    }
    Sub<FilterTransformationCapable>(device, answer);
    Sub<FilterControllerStatus>(device, answer);
    Sub<FilterCacheStatus>(device, answer);
    Sub<FilterEncryptionStatus>(controller, answer);
    Sub<FilterIsNotBackupSet>(device, answer);
    if (isArray) {
        ArraySuitability(device, answer);
        // Up to and including the first plaintext drive.
        if (answer.IsAvailable()) {
            bool plaintext = false;
            for (const DevicePtr& drive : FindLogicalDrivesBelow(device)) {
                // A null drive in the list also counts as not OK.
                if (!StatusIs(drive, "ATTR_VALUE_STATUS_OK")) {
                    answer.SetUnavailableReason(kNotOk);
                }
                if (drive && Is(*drive, kEncryption, kEncryptionOff)) {
                    plaintext = true;
                    break;
                }
            }
            // Reached with no plaintext drive found, which is so when all are encrypted and also
            // when the array has no drives.
            if (!plaintext) {
                answer.SetUnavailableReason(kAlreadyCiphertext);
            }
        }
    } else {
        // Not guarded by the answer, so a drive that is not OK is reported as such even after an
        // earlier refusal.
        if (!StatusIs(device, "ATTR_VALUE_STATUS_OK")) {
            answer.SetUnavailableReason(kNotOk);
        }
        SuitabilityOfArrayAbove(device, answer);
        if (answer.IsAvailable() && Encrypted(device)) {
            answer.SetUnavailableReason(kAlreadyCiphertext);
        }
    }
    ApplyLockout(controller, answer);
    LiveRoleMayRekey(controller, answer);
    return answer;
}

// Stricter than the rekey and encode filters: a live login with the privilege must already exist,
// because the crypto erase visit takes no password. The order runs from controller and drive state
// to login, privilege and last whether the drive is encrypted at all.
Core::FilterReturn CryptoEraseFilter(DevicePtr device)
{
    Core::FilterReturn answer;
    const DevicePtr controller = FindArrayController(device);
    if (!EncryptionEnabled(controller)) {
        answer.SetUnavailableReason(kNotApplicable);
    }
    // With no controller the reason was already set just above, since a null controller counts as
    // not enabled.
    if (!controller) {
        return answer;
    }
    Sub<FilterTransformationCapable>(device, answer);
    Sub<FilterControllerStatus>(device, answer);
    Sub<FilterCacheStatus>(device, answer);
    Sub<FilterEncryptionStatusWithCryptoPasswordSetAndLoggedIn>(controller, answer);
    Sub<FilterIsNotBackupSet>(device, answer);
    if (!StatusIs(device, "ATTR_VALUE_STATUS_OK")) {
        answer.SetUnavailableReason(kNotOk);
    }
    SuitabilityOfArrayAbove(device, answer);
    Encryption encryption(controller);
    // A password is cached but the login is no longer live, which tells an expired login apart
    // from one that was never made.
    if (answer.IsAvailable() && encryption.HasCachedPassword() && !encryption.IsLoggedIn()) {
        answer.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_LOGIN_TIMEOUT");
    }
    if (answer.IsAvailable()) {
        answer = FilterEncryptionCheckPrivilege::CheckPrivilege(controller, kCanSetRekey);
    }
    if (answer.IsAvailable() && !Encrypted(device)) {
        answer.SetUnavailableReason(kNotApplicable);
    }
    return answer;
}

// The device here is the controller itself. No role login or privilege is asked for, as the boot
// password given to the visit is the only credential.
Core::FilterReturn UnlockFilter(DevicePtr device)
{
    Core::FilterReturn answer;
    Sub<FilterEncryptionStatus>(device, answer);
    if (answer.IsAvailable() && !EncryptionEnabled(device)) {
        answer.SetUnavailableReason(kNotApplicable);
    }
    Sub<FilterControllerStatusNoEncryptionLockoutCheck>(device, answer);
    if (answer.IsAvailable() &&
        !Is(*device, "ATTR_NAME_ENCRYPTION_CONTROLLER_LOCKED", "ATTR_VALUE_ENCRYPTION_CONTROLLER_LOCKED_TRUE")) {
        answer.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_VOLUMES_NOT_LOCKED");
    }
    // Always: no attempt left, nothing can unlock.
    if (device && Encryption(device).IsBootPasswordLockedOut()) {
        answer.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_VOLUME_UNLOCK_ATTEMPTS_EXCEEDED");
    }
    return answer;
}

// The password and role classes, unless a live login serves.
void AddCredentialClasses(const DevicePtr& controller, Core::Capability& root)
{
    Encryption encryption(controller);
    if (encryption.HasCachedPassword() && encryption.IsLoggedIn()) {
        return;
    }
    // The role is offered only if choosing the user could work: that password is set and the role
    // holds the rekey privilege. Otherwise the password class stands alone, and OpenCredentials
    // falls back to the crypto officer.
    if (controller &&
        Is(*controller, "ATTR_NAME_ENCRYPTION_USER_PASSWORD_SET", "ATTR_VALUE_ENCRYPTION_USER_PASSWORD_SET_TRUE") &&
        encryption.RoleHasService(kCanSetRekey, EncryptionRole::kUser)) {
        CapabilityPtr role = TextClass(kMyRole, true);
        role->AddChild(Instance(kMyRoleCrypto, true));
        role->AddChild(Instance(kMyRoleUser));
        root.AddChild(role);
    }
    root.AddChild(LengthClass(kPassword, 8, 16));
}

// The credential step that opens each rekey and encode visit. True when it
// made a login for this visit alone, which the visit ends. A failure is in
// the result, with nothing sent but the password's check.
bool OpenCredentials(const Core::DeviceOperation& operation, Encryption& encryption, bool checkAttempts,
                     Core::OperationReturn& result)
{
    const bool password = operation.HasArgument(kPassword);
    const bool loggedIn = encryption.IsLoggedIn();
    // Without a password a live login is used as it is. False is returned whether or not there is
    // one, so callers must look at the result for failure; the return value only says whether they
    // have a login to end.
    if (!password) {
        if (!loggedIn) {
            Fail(result, kTimeout);
        }
        return false;
    }
    // Only the two roles: another text must not spend the crypto officer's attempts.
    std::uint32_t role = EncryptionRole::kCryptoOfficer;
    if (operation.HasArgument(kMyRole)) {
        if (operation.HasArgumentValue(kMyRole, kMyRoleUser)) {
            role = EncryptionRole::kUser;
        } else if (!operation.HasArgumentValue(kMyRole, kMyRoleCrypto)) {
            PublishArgumentStatus(kInvalid, kMyRole, &result);
            return false;
        }
    }
    // Asked before Login, so a role with no attempts left gets its own failure reason and no
    // password is sent.
    if (checkAttempts && encryption.IsPasswordLockedOut(role)) {
        Fail(result, "ATTR_VALUE_OPERATION_FAILURE_REASON_LOGIN_ATTEMPTS_EXCEEDED");
        return false;
    }
    Common::string text = operation.GetArgumentString(kPassword);
    // Login puts its failure into the result. False then keeps the caller from logging out of a
    // login that was not made.
    if (!encryption.Login(role, text, &result)) {
        return false;
    }
    return true;
}

// Sets or clears the drive's hidden bit by rewriting its configuration as
// read; true when the write was taken.
bool SetHidden(Schema::LogicalDrive& drive, std::uint16_t number, bool hidden, Core::OperationReturn& result)
{
    // A result that has already failed stops everything here, so a caller that must act after a
    // failure has to pass a fresh one.
    if (!result.Succeeded()) {
        return false;
    }
    SenseLogicalDriveCommand<SenseLogicalDriveConfigurationTrait> sense(number);
    SendCommandAndPublishStatus(sense, drive, &result);
    // The write below sends the whole record back, so without a good read it would replace the
    // drive's configuration with data that never came from the controller.
    if (!result.Succeeded()) {
        return false;
    }
    static constexpr std::uint32_t kFlagOffset = BmicLayout::FieldOffset("LOGICAL_DRIVE_CONFIG", "bBIOSDisableFlag");
    static_assert(kFlagOffset < sizeof(_LOGICAL_DRIVE_CONFIG), "the flag inside the record");
    Common::copy_ptr<_LOGICAL_DRIVE_CONFIG> record = sense.getBuffer();
    unsigned char* bytes = reinterpret_cast<unsigned char*>(record.get());
    // Setting turns 0x05 into 0x07 and clearing turns 0x07 back into 0x05. A bit already in the
    // wanted state is unchanged, and the record is written all the same.
    bytes[kFlagOffset] =
        static_cast<unsigned char>(hidden ? (bytes[kFlagOffset] | kHiddenBit) : (bytes[kFlagOffset] & ~kHiddenBit));
    SetLogicalDriveCommand<SetLogicalDriveConfigurationTrait> set(number, record);
    SendCommandAndPublishStatus(set, drive, &result);
    return result.Succeeded();
}

}  // namespace

// A logical drive is judged by its own type, an array by the drives below it, where one backup
// drive is enough to refuse. Other devices, a controller among them, pass.
Core::FilterReturn FilterIsNotBackupSet::pApplyImpl(DevicePtr device)
{
    Core::FilterReturn answer;
    const char* const kDriveTypeName = "ATTR_NAME_LOGICAL_DRIVE_TYPE";
    const char* const kBackup = "ATTR_VALUE_LOGICAL_DRIVE_TYPE_SPLIT_MIRROR_SET_BACKUP";
    if (IsType(device, kDriveType)) {
        if (Is(*device, kDriveTypeName, kBackup)) {
            answer.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_UNSUPPORTED_BACKUP_SET");
        }
    } else if (IsType(device, kArrayType)) {
        for (const DevicePtr& drive : FindLogicalDrivesBelow(device)) {
            if (drive && Is(*drive, kDriveTypeName, kBackup)) {
                answer.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_UNSUPPORTED_BACKUP_SET");
                break;
            }
        }
    }
    return answer;
}

namespace Operations {

// ---- Rekey ----------------------------------------------------------------------

WriteSetEncryptionRekey::WriteSetEncryptionRekey() : Core::DeviceOperation(7) {}

Common::string WriteSetEncryptionRekey::GetName() const
{
    return "OPERATION_WRITE_SET_ENCRYPTION_REKEY";
}

std::int32_t WriteSetEncryptionRekey::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Filter> WriteSetEncryptionRekey::pFilterImpl() const
{
    return NewFilter<&RekeyFilter>();
}

Common::shared_ptr<Core::Capability> WriteSetEncryptionRekey::GetCapability(DevicePtr device)
{
    CapabilityPtr root = Root();
    // Rekey may be asked of the controller itself, so this search accepts the device as its own
    // controller; encode looks only above the device.
    AddCredentialClasses(ControllerOfDevice(device), *root);
    return root;
}

Core::OperationReturn WriteSetEncryptionRekey::Visit(Schema::ArrayController& controller)
{
    Core::OperationReturn result(kSuccess);
    Encryption encryption(&controller);
    const bool oneShot = OpenCredentials(*this, encryption, true, result);
    if (result.Succeeded()) {
        encryption.RekeyController(result);
    }
    // Runs whether the rekey succeeded or failed, so a password given for one request leaves no
    // login behind. A login that was live before, used without a password, is kept.
    if (oneShot) {
        encryption.Logout();
    }
    return result;
}

Core::OperationReturn WriteSetEncryptionRekey::Visit(Schema::LogicalDrive& drive)
{
    Core::OperationReturn result(kSuccess);
    Encryption encryption(FindArrayController(drive.GetSelf()));
    const bool oneShot = OpenCredentials(*this, encryption, true, result);
    if (result.Succeeded()) {
        encryption.RekeyLogicalDrive(Schema::LogicalDrive::GetDriveNumber(drive), result);
    }
    if (oneShot) {
        encryption.Logout();
    }
    return result;
}

Core::OperationReturn WriteSetEncryptionRekey::Visit(Schema::Array& array)
{
    Core::OperationReturn result(kSuccess);
    const DevicePtr self = array.GetSelf();
    Encryption encryption(FindArrayController(self));
    const bool oneShot = OpenCredentials(*this, encryption, true, result);
    if (result.Succeeded()) {
        // One result: after a refused send nothing more goes out.
        for (const DevicePtr& drive : FindLogicalDrivesBelow(self)) {
            // The filter lets an array through with just one encrypted drive, so plaintext drives
            // can turn up here and are left alone.
            if (Encrypted(drive)) {
                encryption.RekeyLogicalDrive(Schema::LogicalDrive::GetDriveNumber(drive), result);
            }
        }
    }
    if (oneShot) {
        encryption.Logout();
    }
    return result;
}

// ---- Encode ---------------------------------------------------------------------

WriteSetEncryptionEncode::WriteSetEncryptionEncode() : Core::DeviceOperation(7) {}

Common::string WriteSetEncryptionEncode::GetName() const
{
    return "OPERATION_WRITE_SET_ENCRYPTION_ENCODE";
}

std::int32_t WriteSetEncryptionEncode::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Filter> WriteSetEncryptionEncode::pFilterImpl() const
{
    return NewFilter<&EncodeFilter>();
}

Common::shared_ptr<Core::Capability> WriteSetEncryptionEncode::GetCapability(DevicePtr device)
{
    CapabilityPtr root = Root();
    CapabilityPtr preserve = TextClass(kPreserve, true);
    preserve->AddChild(Instance(kPreserveTrue, true));
    preserve->AddChild(Instance(kPreserveFalse));
    root->AddChild(preserve);
    AddCredentialClasses(FindArrayController(device), *root);
    return root;
}

namespace {

// The keep-data choice; any text but the two values is refused, so that a
// misspelt value never destroys the data it meant to keep.
bool KeepDataArgument(const Core::DeviceOperation& operation, bool& keepData, Core::OperationReturn& result)
{
    // The argument is required: no default is assumed for a choice that decides whether data
    // survives. The output is set only when true is returned.
    if (Missing(operation, kPreserve, result)) {
        return false;
    }
    if (operation.HasArgumentValue(kPreserve, kPreserveTrue)) {
        keepData = true;
    } else if (operation.HasArgumentValue(kPreserve, kPreserveFalse)) {
        keepData = false;
    } else {
        PublishArgumentStatus(kInvalid, kPreserve, &result);
        return false;
    }
    return true;
}

}  // namespace

Core::OperationReturn WriteSetEncryptionEncode::Visit(Schema::LogicalDrive& drive)
{
    Core::OperationReturn result(kSuccess);
    bool keepData = false;
    // Checked before the credentials, so a bad choice costs no login attempt and sends nothing.
    if (!KeepDataArgument(*this, keepData, result)) {
        return result;
    }
    Encryption encryption(FindArrayController(drive.GetSelf()));
    const bool oneShot = OpenCredentials(*this, encryption, true, result);
    if (result.Succeeded()) {
        encryption.Encode(Schema::LogicalDrive::GetDriveNumber(drive), keepData, result);
    }
    if (oneShot) {
        encryption.Logout();
    }
    return result;
}

Core::OperationReturn WriteSetEncryptionEncode::Visit(Schema::Array& array)
{
    Core::OperationReturn result(kSuccess);
    bool keepData = false;
    if (!KeepDataArgument(*this, keepData, result)) {
        return result;
    }
    const DevicePtr self = array.GetSelf();
    Encryption encryption(FindArrayController(self));
    const bool oneShot = OpenCredentials(*this, encryption, false, result);
    if (result.Succeeded()) {
        for (const DevicePtr& drive : FindLogicalDrivesBelow(self)) {
            // Drives already encrypted are skipped, so a partly encoded array can be encoded again
            // to finish the rest.
            if (drive && Is(*drive, kEncryption, kEncryptionOff)) {
                encryption.Encode(Schema::LogicalDrive::GetDriveNumber(drive), keepData, result);
            }
        }
    }
    if (oneShot) {
        encryption.Logout();
    }
    return result;
}

// ---- Crypto erase ---------------------------------------------------------------

WriteSetEncryptionCryptoErase::WriteSetEncryptionCryptoErase() : Core::DeviceOperation(7) {}

Common::string WriteSetEncryptionCryptoErase::GetName() const
{
    return "OPERATION_WRITE_SET_ENCRYPTION_CRYPTO_ERASE";
}

std::int32_t WriteSetEncryptionCryptoErase::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Filter> WriteSetEncryptionCryptoErase::pFilterImpl() const
{
    return NewFilter<&CryptoEraseFilter>();
}

// Hides the drive, erases it, then shows it again, with a bus rescan after each change so that the
// host notices. The erase goes out only if the hiding worked.
Core::OperationReturn WriteSetEncryptionCryptoErase::Visit(Schema::LogicalDrive& drive)
{
    Core::OperationReturn result(kSuccess);
    const DevicePtr self = drive.GetSelf();
    Encryption encryption(FindArrayController(self));
    // The filter asked the same, but the login can end between the filter's answer and this visit.
    if (!encryption.IsLoggedIn()) {
        Fail(result, kTimeout);
        return result;
    }
    const std::uint16_t number = Schema::LogicalDrive::GetDriveNumber(drive);
    // In offline mode the drive is neither hidden nor shown again, and no rescan is made.
    const bool offline = IsCapabilityMaskOn(CAPABILITY_MASK_OFFLINE);
    bool hidden = false;
    if (!offline) {
        // True only if the write was taken, so the drive is shown again later only if this visit
        // hid it. A failure also marks the result, which stops the erase.
        hidden = SetHidden(drive, number, true, result);
        RescanBus(self);
    }
    if (result.Succeeded()) {
        encryption.CryptoErase(number, result);
    }
    // A hidden drive is shown again whatever the erase did: a drive whose
    // data was not erased must not vanish from the host.
    if (hidden) {
        // A result of its own is needed: SetHidden does nothing when handed a failed one, so after
        // a failed erase the drive would stay hidden.
        Core::OperationReturn shown(kSuccess);
        SetHidden(drive, number, false, shown);
        RescanBus(self);
        // If the erase failed too, its failure remains the answer and the failed showing is not
        // reported.
        if (result.Succeeded() && !shown.Succeeded()) {
            // The erase is done: the failure says so, beside the answer.
            result = shown;
            // Published after the assignment above, which would otherwise overwrite it.
            Core::AttributePublisher::PublishAttribute(
                result, Core::AttributePair("ATTR_NAME_OPERATION_FAILURE_REASON",
                                            Core::AttributeValue("ATTR_VALUE_OPERATION_FAILURE_REASON_ERASED_DRIVE_LEFT_HIDDEN")));
        }
    }
    return result;
}

// ---- Unlock volumes -------------------------------------------------------------

WriteSetEncryptionUnlockVolumes::WriteSetEncryptionUnlockVolumes() : Core::DeviceOperation(7) {}

Common::string WriteSetEncryptionUnlockVolumes::GetName() const
{
    return "OPERATION_WRITE_SET_ENCRYPTION_UNLOCK_VOLUMES";
}

std::int32_t WriteSetEncryptionUnlockVolumes::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Filter> WriteSetEncryptionUnlockVolumes::pFilterImpl() const
{
    return NewFilter<&UnlockFilter>();
}

Common::shared_ptr<Core::Capability> WriteSetEncryptionUnlockVolumes::GetCapability(DevicePtr)
{
    CapabilityPtr root = Root();
    // The boot password's bounds are 8 and 32, wider than the 8 and 16 of a role password, and do
    // not depend on the device.
    root->AddChild(LengthClass(kBootPassword, 8, 32));
    return root;
}

Core::OperationReturn WriteSetEncryptionUnlockVolumes::Visit(Schema::ArrayController& controller)
{
    Core::OperationReturn result(kSuccess);
    if (Missing(*this, kBootPassword, result)) {
        return result;
    }
    // No login is opened or tested around this call, so there is none to end afterwards.
    Encryption(&controller).UnlockVolumes(GetArgumentString(kBootPassword), result);
    return result;
}

}  // namespace Operations
