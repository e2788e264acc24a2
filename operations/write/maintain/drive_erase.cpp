/*
 * Starts an erase of a physical or logical drive, and afterwards enables the erased drive again,
 * by sending the controller a 16-bit word for that drive. The word travels in the erase state: the
 * state is sensed, every other drive's word is zeroed, and the same buffer is sent back. Logical
 * drives need one more step each way, as their configuration record is rewritten with a hidden bit
 * set before the erase, and with the bit cleared after the later reset of the word. Two filters
 * decide from published attributes whether a drive may take either operation.
 */
#include "operations/write/maintain/drive_erase.h"

#include "command/bmic/controller_commands.h"
#include "command/bmic/drive_map.h"
#include "command/bmic/traits.h"
#include "command/scsi/scsi_command.h"
#include "core/device/device_association.h"
#include "core/device/device_finder.h"
#include "operations/common/operation_helpers.h"
#include "operations/filters/controller_state_filters.h"
#include "operations/filters/logical_drive_filters.h"
#include "operations/write/controller/bus_rescan.h"
#include "operations/write/create/logical_drive_record.h"
#include "schema/command/command_sender.h"
#include "schema/drive/logical_drive_config.h"
#include "schema/filters/controller_filters.h"

namespace {

typedef Common::shared_ptr<Core::Device> DevicePtr;
typedef Common::copy_ptr<_ERASE_STATE> EraseStatePointer;

const char* const kPattern = "ATTR_NAME_ERASE_PATTERN";
const char* const kEraseStatus = "ATTR_NAME_ERASE_STATUS";
const char* const kFailure = "ATTR_VALUE_STATUS_FAILURE";
// Bit of bBIOSDisableFlag in a logical drive's record. HideForErase sets it and
// ClearDriveEraseState removes it, so the two must agree on the value.
const std::uint64_t kHiddenBit = 0x02;

bool IsLogical(const Core::Device& drive)
{
    return drive.HasAttributeValue("ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_LOGICAL_DRIVE");
}

// The index counts within the drive's own kind, so a physical and a logical drive can share a
// number. It has meaning only together with IsLogical, which selects the array it points into.
std::uint16_t IndexOf(Core::Device& drive)
{
    Schema::PhysicalDrive* physical = dynamic_cast<Schema::PhysicalDrive*>(&drive);
    return physical != nullptr ? physical->GetDeviceNumber() : Schema::LogicalDrive::GetDriveNumber(drive);
}

// The erase state holds a word for the drive only beyond 128 physical or 32
// logical drives, and only for a number below that limit.
bool HasEraseWord(Core::Device& drive, BMICDevice& bmic)
{
    // The limits are strict. A controller with a maximum of 128 physical drives has no words at
    // all; with 256, drives 0 to 255 have one and 256 does not. For logical drives the same holds
    // around 32.
    const bool logical = IsLogical(drive);
    const std::uint16_t maximum = logical ? bmic.getMaxLogicalDrives() : bmic.getMaxPhysicalDrives();
    return maximum > (logical ? 32 : 128) && IndexOf(drive) < maximum;
}

// Every word of both arrays 0 but the drive's own. False, the buffer as it
// was, when an array or the word lies outside the buffer.
bool PutEraseWord(Core::Device& drive, BMICDevice& bmic, EraseStatePointer& state, std::uint16_t word)
{
    const bool logical = IsLogical(drive);
    // Both views are opened whichever kind the drive is, because the words of the other kind have
    // to be cleared as well.
    PhysicalDriveEraseStateView physical(bmic, state);
    LogicalDriveEraseStateView logicals(bmic, state);
    const std::uint16_t index = IndexOf(drive);
    const DriveMap& own = logical ? static_cast<const DriveMap&>(logicals) : static_cast<const DriveMap&>(physical);
    // Checked before anything is written: both arrays must lie inside the buffer, and the index
    // must be below the count of the array that belongs to this kind of drive.
    if (!physical.IsInRange() || !logicals.IsInRange() || index >= own.GetCount()) {
        return false;
    }
    // The position of the array is read from the sensed buffer itself, so it follows what the
    // controller reported instead of a fixed layout.
    const std::uint64_t offset = LogicalDriveRecord::GetField(
        state, "ERASE_STATE", logical ? "wOffsetToLogicalDriveEraseState" : "wOffsetToPhysicalDriveEraseState");
    // Other drives' words from the sense must not be sent back as if they were new requests, so
    // both arrays are written as zeros before the one word is put in. Doing this after the word
    // was stored would wipe it.
    physical.Clear();
    logicals.Clear();
    if (!physical.WriteTo(state) || !logicals.WriteTo(state)) {
        return false;
    }
    // Words are two bytes wide and stored low byte first. With an array offset of 0x100 and index
    // 5, the word 0x8021 puts 0x21 at 0x10A and 0x80 at 0x10B.
    unsigned char* bytes = reinterpret_cast<unsigned char*>(state.get()) + offset + 2u * index;
    bytes[0] = static_cast<unsigned char>(word);
    bytes[1] = static_cast<unsigned char>(word >> 8);
    return true;
}

// Senses the erase state, sets the drive's word and sends it back.
void SendEraseWord(Core::Device& drive, BMICDevice& bmic, std::uint16_t word, Core::OperationReturn& result)
{
    SenseControllerCommand<SenseDriveEraseProgressTrait> sense;
    // Both answers are needed, the call's return and the status left in the result. On failure the
    // result already carries the status, so it is returned untouched.
    if (!SendCommandAndPublishStatus(sense, bmic, &result) || !result.Succeeded()) {
        return;
    }
    // The sensed buffer becomes the payload of the set command, which keeps its offsets and other
    // fields as the controller delivered them.
    EraseStatePointer state = sense.getBuffer();
    if (!PutEraseWord(drive, bmic, state, word)) {
        result = Core::OperationReturn(kFailure);
        return;
    }
    SetControllerCommand<EraseDriveTrait> erase(0, 0, state);
    SendCommandAndPublishStatus(erase, bmic, &result);
}

// The result can be empty, and callers must test it before use.
DevicePtr ArrayOf(const DevicePtr& drive)
{
    Core::DeviceFinder finder(drive);
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_ARRAY")));
    return finder.Find(1);
}

void Rescan(const DevicePtr& device)
{
    // An empty device, a missing controller, a controller without a SCSI face and a disabled
    // rescan all end quietly. The rescan has no status, so it cannot change the result of the
    // operation that asked for it.
    DevicePtr controller = device ? FindArrayController(device) : DevicePtr();
    SCSIDevice* scsi = controller ? dynamic_cast<SCSIDevice*>(controller.get()) : nullptr;
    if (IsBusRescanEnabled() && scsi != nullptr) {
        scsi->rescan();
    }
}

// The spare maps of a logical drive's record emptied where the controller
// keeps them; false when they lie outside the record.
bool ClearSpares(BMICDevice& bmic, LogicalDriveConfigPointer& record)
{
    // The device passed in supplies the drive map limits for the view, so callers prefer the
    // array's face and use another one only when there is no array face.
    SpareAssignmentMapView spares(bmic, record);
    spares.Clear();
    return spares.WriteTo(record);
}

// Logical drive: its record rewritten, hidden and without spares.
void HideForErase(Schema::LogicalDrive& drive, Core::OperationReturn& result)
{
    // The record is sensed first and edited in place, so fields this code does not touch go back
    // with the values the controller holds.
    const std::uint16_t number = Schema::LogicalDrive::GetDriveNumber(drive);
    SenseLogicalDriveCommand<SenseLogicalDriveConfigurationTrait> sense(number);
    if (!SendCommandAndPublishStatus(sense, drive, &result) || !result.Succeeded()) {
        return;
    }
    LogicalDriveConfigPointer record = sense.getBuffer();
    DevicePtr controller = FindArrayController(drive.GetSelf());
    BMICDevice* face = controller ? dynamic_cast<BMICDevice*>(controller.get()) : nullptr;
    DevicePtr array = ArrayOf(drive.GetSelf());
    BMICDevice* arrayFace = array ? dynamic_cast<BMICDevice*>(array.get()) : nullptr;
    // The tests run left to right, and ClearSpares changes the record, so it comes last: the
    // controller face and the flag field are known to exist before any edit. On failure nothing
    // has been sent, and the controller's copy is unchanged.
    if (face == nullptr || LogicalDriveRecord::At(record, "bBIOSDisableFlag", 1) == nullptr ||
        !ClearSpares(arrayFace != nullptr ? *arrayFace : static_cast<BMICDevice&>(drive), record)) {
        result = Core::OperationReturn(kFailure);
        return;
    }
    // The bit is added with OR so that other bits in the flag survive: 0x01 becomes 0x03, and a
    // drive that is already hidden keeps its value.
    LogicalDriveRecord::Put(record, "bBIOSDisableFlag", LogicalDriveRecord::Get(record, "bBIOSDisableFlag") | kHiddenBit);
    StampLogicalDriveConfigVersion(*face, drive, record);
    SetLogicalDriveCommand<SetLogicalDriveConfigurationTrait> set(number, record);
    // The rescan waits for a successful set, since until then there is no changed record for the
    // host to notice.
    if (SendCommandAndPublishStatus(set, drive, &result) && result.Succeeded()) {
        Rescan(drive.GetSelf());
    }
}

// Gives the pattern part of the erase word. The codes leave the lowest bit free for the 0x0001
// that Erase adds, and they fit in the low byte, clear of the 0x8000 used for logical drives.
std::uint16_t PatternCode(const Common::string& pattern)
{
    static const struct {
        const char* name;
        std::uint16_t code;
    } kCodes[] = {{"ATTR_VALUE_ERASE_PATTERN_1", 0x00},
                  {"ATTR_VALUE_ERASE_PATTERN_2", 0x20},
                  {"ATTR_VALUE_ERASE_PATTERN_3", 0x40},
                  {"ATTR_VALUE_ERASE_PATTERN_4", 0x60},
                  {"ATTR_VALUE_ERASE_PATTERN_CRYPTO_SCRAMBLE", 0x80},
                  {"ATTR_VALUE_ERASE_PATTERN_BLOCK_ERASE", 0x88},
                  {"ATTR_VALUE_ERASE_PATTERN_OVERWRITE", 0x90}};
    for (const auto& entry : kCodes) {
        if (pattern == entry.name) {
            return entry.code;
        }
    }
    // A name outside the table gets the code of ATTR_VALUE_ERASE_PATTERN_2, the same pattern that
    // GetCapability marks as the default.
    return 0x20;
}

// A device without the association counts as no match. The walk ends at the first device that
// passes the test.
bool AnyAssociated(const DevicePtr& device, const char* association, bool (*test)(const DevicePtr&))
{
    if (!device->HasAssociation(association)) {
        return false;
    }
    Common::shared_ptr<Core::DeviceAssociation> found = device->GetAssociation(association);
    for (Core::DeviceList::iterator it = found->DevicesBegin(); it != found->DevicesEnd(); ++it) {
        if (test(*it)) {
            return true;
        }
    }
    return false;
}

// The type is tested first, so an associated device that is not an array never counts, whatever
// its other attributes say.
bool IsBackupArray(const DevicePtr& array)
{
    return array->HasAttributeValue("ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_ARRAY") &&
           (array->HasAttributeValue("ATTR_NAME_ARRAY_TYPE", "ATTR_VALUE_ARRAY_TYPE_SPLIT_MIRROR_SET_BACKUP_ORPHAN") ||
            array->HasAttributeValue("ATTR_NAME_ARRAY_TYPE", "ATTR_VALUE_ARRAY_TYPE_SPLIT_MIRROR_SET_BACKUP"));
}

bool Remote(const DevicePtr& device)
{
    // An empty pointer is not remote. In the erase filter a missing controller is therefore
    // refused later, by the erase support test.
    return device && device->HasAttributeValue("ATTR_NAME_LOCATION", "ATTR_VALUE_LOCATION_REMOTE");
}

// A filter's answer taken over whole.
void Take(Core::FilterReturn& result, Core::Filter&& filter, const DevicePtr& device)
{
    // Once a check has refused the drive, later filters are not run, so the earlier reason stands.
    // The order of the Take calls thus decides which reason is reported.
    if (result.IsAvailable()) {
        result = filter.Apply(device);
    }
}

// Returns the reason an array rules out erasing its physical drives, or null when it raises no
// objection. The array's kind is tested before its status, so an unsupported array is reported as
// such even while it is initializing or erasing.
const char* PhysicalArrayReason(const DevicePtr& array)
{
    if (array->HasAttributeValue("ATTR_NAME_ARRAY_TYPE", "ATTR_VALUE_ARRAY_TYPE_SPLIT_MIRROR_SET_BACKUP_ORPHAN") ||
        array->HasAttributeValue("ATTR_NAME_ARRAY_TYPE", "ATTR_VALUE_ARRAY_TYPE_SPLIT_MIRROR_SET_BACKUP") ||
        array->HasAttributeValue("ATTR_NAME_ARRAY_TYPE", "ATTR_VALUE_ARRAY_TYPE_CACHE")) {
        return "ATTR_VALUE_UNAVAILABLE_REASON_UNSUPPORTED_FOR_THIS_DRIVE_TYPE";
    }
    if (array->HasAttributeValue("ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_HAS_INITIALIZING_LOGICAL_DRIVE")) {
        return "ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_HAS_INITIALIZING_LOGICAL_DRIVE";
    }
    if (array->HasAttributeValue("ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_HAS_ERASING_DRIVE")) {
        return "ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_HAS_ERASING_LOGICAL_DRIVE";
    }
    return nullptr;
}

// No erase status means that no erase is recorded. Aborted and failed erases may be started again,
// while any other status blocks a new one; a completed erase has to be enabled first through the
// other operation.
bool ErasableStatus(const DevicePtr& drive)
{
    return !drive->HasAttribute(kEraseStatus) ||
           drive->HasAttributeValue(kEraseStatus, "ATTR_VALUE_ERASE_STATUS_ABORTED") ||
           drive->HasAttributeValue(kEraseStatus, "ATTR_VALUE_ERASE_STATUS_FAILED");
}

void PhysicalEraseChecks(Core::FilterReturn& result, const DevicePtr& drive)
{
    static const char* const kNotErasable = "ATTR_VALUE_UNAVAILABLE_REASON_PHYSICAL_DRIVE_NOT_ERASEABLE_FROM_STATUS";
    if (!ErasableStatus(drive)) {
        result.SetUnavailableReason(kNotErasable);
        return;
    }
    // A drive predicted to fail or being rebuilt still qualifies. Any other status than these
    // three is refused.
    if (!drive->HasAttributeValue("ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK") &&
        !drive->HasAttributeValue("ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_PREDICTIVE_FAILURE") &&
        !drive->HasAttributeValue("ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_REBUILDING")) {
        result.SetUnavailableReason(kNotErasable);
        return;
    }
    if (drive->HasAssociation("ASSOCIATION_DATA_DRIVE")) {
        Common::shared_ptr<Core::DeviceAssociation> arrays = drive->GetAssociation("ASSOCIATION_DATA_DRIVE");
        // A drive can belong to several arrays. The loop stops at the first one that objects, and
        // associated devices that are not arrays are passed over.
        for (Core::DeviceList::iterator it = arrays->DevicesBegin(); it != arrays->DevicesEnd() && result.IsAvailable();
             ++it) {
            const char* reason =
                (*it)->HasAttributeValue("ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_ARRAY") ? PhysicalArrayReason(*it) : nullptr;
            if (reason != nullptr) {
                result.SetUnavailableReason(reason);
            }
        }
    }
    if (drive->HasAssociation("ASSOCIATION_ACTIVE_SPARE")) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_UNSUPPORTED_FOR_THIS_DRIVE_TYPE");
    }
    if (drive->HasAttributeValue("ATTR_NAME_ENCRYPTION_ENCRYPTED_DRIVE", "ATTR_VALUE_ENCRYPTION_ENCRYPTED_DRIVE_TRUE")) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
    }
}

void LogicalEraseChecks(Core::FilterReturn& result, const DevicePtr& drive)
{
    // Runs first and returns on refusal, so the status checks below apply only to a drive that
    // passed it.
    Take(result, FilterIsNotCaching(), drive);
    if (!result.IsAvailable()) {
        return;
    }
    if (!ErasableStatus(drive)) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_PHYSICAL_DRIVE_NOT_ERASEABLE_FROM_STATUS");
        return;
    }
    if (!drive->HasAttributeValue("ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK")) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_LOGICAL_DRIVE_STATUS_NOT_OK");
    }
    // These tests run even if the status test above has refused the drive, so that a drive still
    // initializing has that more specific reason set.
    if (drive->HasAttributeValue("ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_RPI_IN_PROGRESS") ||
        drive->HasAttributeValue("ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_RPI_QUEUED")) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_LOGICAL_DRIVE_STATUS_INITIALIZING");
    }
    // The parent may be empty or something other than an array, so both uses below test for it
    // before reading array attributes.
    DevicePtr parent = drive->GetParent();
    if (result.IsAvailable() && parent && parent->HasAttributeValue("ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_ARRAY") &&
        parent->HasAttributeValue("ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_HAS_FAILED_PHYSICAL_DRIVE")) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_STATUS_NOT_OK");
    }
    Take(result, FilterIsNotBackupLogicalDevice(), drive);
    if (result.IsAvailable() &&
        drive->HasAttributeValue("ATTR_NAME_LOGICAL_DRIVE_TYPE", "ATTR_VALUE_LOGICAL_DRIVE_TYPE_CACHE")) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_UNSUPPORTED_FOR_THIS_DRIVE_TYPE");
    }
    // Only the array's last deleteable logical drive qualifies, and the numbers are compared as
    // text: if the array names "3", drive "3" passes and drive "2" is refused. A drive whose
    // parent is no array, or whose array lacks the attribute, does not count as last.
    if (result.IsAvailable()) {
        const bool deleteable = FilterDeleteableLogicalDrive().Apply(drive).IsAvailable();
        const bool last = parent && parent->HasAttributeValue("ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_ARRAY") &&
                          parent->HasAttribute("ATTR_NAME_LAST_DELETEABLE_LOGICAL_DRIVE") &&
                          parent->GetAttributeString("ATTR_NAME_LAST_DELETEABLE_LOGICAL_DRIVE") ==
                              drive->GetAttributeString("ATTR_NAME_DRIVE_NUMBER");
        if (!deleteable || !last) {
            result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_LAST_LOGICAL_DRIVE_IN_ARRAY");
        }
    }
    if (result.IsAvailable() &&
        drive->HasAttributeValue("ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION", "ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_ON")) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
    }
}

// Decides whether an erase may start. Checks on the controller come first, as they apply to both
// kinds of drive, followed by the checks for the drive's own kind. A device of neither kind is
// judged by the controller checks alone.
class WriteEraseDriveFilter : public Core::Filter {
private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override
    {
        Core::FilterReturn result;
        DevicePtr domain = device ? FindStorageSystem(device) : DevicePtr();
        DevicePtr controller;
        if (domain) {
            Core::DeviceFinder finder(domain);
            finder.AddAttribute(
                Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_ARRAY_CONTROLLER")));
            // The storage system can itself be the array controller, in which case it is used
            // directly; otherwise the controller is searched for from it.
            controller = domain->HasAttributeValue("ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_ARRAY_CONTROLLER")
                             ? domain
                             : finder.Find(2);
        }
        if (Remote(controller)) {
            result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
        }
        Take(result, FilterControllerStatus(), device);
        Take(result, FilterIsVirtualStateCacheEmpty(), device);
        // Support is read from a private attribute of the controller. A missing controller is
        // refused here as well, and that also protects the lines below: a null device has no
        // controller, so it never gets as far as being dereferenced.
        if (result.IsAvailable() &&
            !(controller && controller->HasPrivateAttributeValue("ATTR_NAME_DRIVE_ERASE_SUPPORTED",
                                                                 "ATTR_VALUE_DRIVE_ERASE_SUPPORTED_TRUE"))) {
            result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_DRIVE_ERASE_NOT_SUPPORTED");
        }
        if (result.IsAvailable() && device->HasAttributeValue("ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_PHYSICAL_DRIVE")) {
            PhysicalEraseChecks(result, device);
        } else if (result.IsAvailable() && IsLogical(*device)) {
            LogicalEraseChecks(result, device);
        }
        return result;
    }
};

// Decides whether an erased drive may be enabled again. Only a completed erase qualifies, and the
// reason tells apart a drive with no erase status from one whose erase has not completed.
class WriteEnableErasedDriveFilter : public Core::Filter {
private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override
    {
        Core::FilterReturn result;
        if (Remote(device)) {
            result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
            return result;
        }
        // Tested before the controller filters and returned at once, so membership of a split
        // mirror backup array is the reason reported even if the controller's state would refuse
        // the drive too.
        if (AnyAssociated(device, "ASSOCIATION_DATA_DRIVE", &IsBackupArray)) {
            result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_UNSUPPORTED_FOR_THIS_DRIVE_TYPE");
            return result;
        }
        Take(result, FilterControllerStatus(), device);
        Take(result, FilterIsVirtualStateCacheEmpty(), device);
        if (result.IsAvailable() && !device->HasAttribute(kEraseStatus)) {
            result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_DRIVE_ERASE_NOT_RUNNING");
        } else if (result.IsAvailable() && !device->HasAttributeValue(kEraseStatus, "ATTR_VALUE_ERASE_STATUS_COMPLETED")) {
            result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_DRIVE_ERASE_NOT_YET_COMPLETED");
        }
        return result;
    }
};

} // namespace

// Resets the drive's erase word and, for a logical drive, undoes the hiding done before the erase.
// The word goes first: if it cannot be sent, the record is left alone and the drive stays hidden.
// Both parts report into the same result, so success means that every step needed was accepted.
Core::OperationReturn ClearDriveEraseState(Core::OperationReturn result, Core::Device& drive, BMICDevice& bmic)
{
    result = Core::OperationReturn("ATTR_VALUE_STATUS_SUCCESS");
    if (!HasEraseWord(drive, bmic)) {
        result = Core::OperationReturn(kFailure);
        return result;
    }
    // Unlike the words Erase builds, this one has bit 0x0001 clear and holds neither pattern code
    // nor 0x8000, for either kind of drive.
    SendEraseWord(drive, bmic, 0x0002, result);
    // The cast is empty for a physical drive, which has no configuration record to restore and is
    // finished once the word is accepted.
    Schema::LogicalDrive* logical = dynamic_cast<Schema::LogicalDrive*>(&drive);
    if (!result.Succeeded() || logical == nullptr) {
        return result;
    }
    // Shown to the host again; a failure here is the operation's too.
    const std::uint16_t number = Schema::LogicalDrive::GetDriveNumber(drive);
    SenseLogicalDriveCommand<SenseLogicalDriveConfigurationTrait> sense(number);
    if (!SendCommandAndPublishStatus(sense, *logical, &result) || !result.Succeeded()) {
        return result;
    }
    LogicalDriveConfigPointer record = sense.getBuffer();
    const std::uint64_t bios = LogicalDriveRecord::Get(record, "bBIOSDisableFlag");
    // A drive that is not hidden needs no new record, so the function ends here with success and
    // without a set command or a rescan.
    if ((bios & kHiddenBit) == 0) {
        return result;
    }
    // Only the hidden bit is removed: 0x03 becomes 0x01, and the other bits of the flag stay as
    // sensed.
    LogicalDriveRecord::Put(record, "bBIOSDisableFlag", bios & ~kHiddenBit);
    DevicePtr array = ArrayOf(drive.GetSelf());
    BMICDevice* arrayFace = array ? dynamic_cast<BMICDevice*>(array.get()) : nullptr;
    // The spare maps are emptied only when the array holds more than one logical drive. For a
    // single drive, or without an array, they are sent back as sensed.
    if (array && FindLogicalDrivesBelow(array).size() > 1 &&
        !ClearSpares(arrayFace != nullptr ? *arrayFace : bmic, record)) {
        result = Core::OperationReturn(kFailure);
        return result;
    }
    SetLogicalDriveCommand<SetLogicalDriveConfigurationTrait> set(number, record);
    if (SendCommandAndPublishStatus(set, *logical, &result) && result.Succeeded()) {
        DevicePtr domain = FindStorageSystem(drive.GetSelf());
        SCSIDevice* scsi = domain ? dynamic_cast<SCSIDevice*>(domain.get()) : nullptr;
        // Reached only when the record was accepted, because only then can a rescan show the host
        // the drive again.
        if (IsBusRescanEnabled() && scsi != nullptr) {
            scsi->rescan();
        }
    }
    return result;
}

namespace Operations {

WriteEraseDrive::WriteEraseDrive() : Core::DeviceOperation(7) {}

Common::string WriteEraseDrive::GetName() const
{
    return "OPERATION_WRITE_ERASE_DRIVE";
}

std::int32_t WriteEraseDrive::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Filter> WriteEraseDrive::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new WriteEraseDriveFilter());
}

// The device only adds choices: a null device or a logical drive still gets the three basic
// patterns, with ATTR_VALUE_ERASE_PATTERN_2 as the default.
Common::shared_ptr<Core::Capability> WriteEraseDrive::GetCapability(Common::shared_ptr<Core::Device> device)
{
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    Common::shared_ptr<Core::Capability> patterns(new CapabilityClass(kPattern, "ATTR_VALUE_INSTANCE_TYPE_STRING",
                                                                      "ATTR_VALUE_CARDINALITY_SINGLE",
                                                                      "ATTR_VALUE_ACTION_ABSOLUTE",
                                                                      "ATTR_VALUE_INSTANCE_RANGE_CLOSED"));
    const auto add = [&](const char* value, bool isDefault) {
        patterns->AddChild(
            Common::shared_ptr<Core::Capability>(new CapabilityInstance(Core::AttributeValue(value), isDefault, false)));
    };
    add("ATTR_VALUE_ERASE_PATTERN_2", true);
    add("ATTR_VALUE_ERASE_PATTERN_3", false);
    add("ATTR_VALUE_ERASE_PATTERN_4", false);
    // Sanitize patterns are offered to physical drives only, and each needs two attributes: the
    // general sanitize support and the one for its own method. With general support but no method
    // attribute, nothing is added.
    if (device && device->HasAttributeValue("ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_PHYSICAL_DRIVE") &&
        device->HasAttributeValue("ATTR_NAME_SANITIZE_ERASE_SUPPORTED", "ATTR_VALUE_SANITIZE_ERASE_SUPPORTED_TRUE")) {
        if (device->HasAttributeValue("ATTR_NAME_SANITIZE_METHOD_CRYPTO_SCRAMBLE_SUPPORTED",
                                      "ATTR_VALUE_SANITIZE_METHOD_CRYPTO_SCRAMBLE_SUPPORTED_TRUE")) {
            add("ATTR_VALUE_ERASE_PATTERN_CRYPTO_SCRAMBLE", false);
        }
        if (device->HasAttributeValue("ATTR_NAME_SANITIZE_METHOD_BLOCK_ERASE_SUPPORTED",
                                      "ATTR_VALUE_SANITIZE_METHOD_BLOCK_ERASE_SUPPORTED_TRUE")) {
            add("ATTR_VALUE_ERASE_PATTERN_BLOCK_ERASE", false);
        }
        if (device->HasAttributeValue("ATTR_NAME_SANITIZE_METHOD_OVERWRITE_SUPPORTED",
                                      "ATTR_VALUE_SANITIZE_METHOD_OVERWRITE_SUPPORTED_TRUE")) {
            add("ATTR_VALUE_ERASE_PATTERN_OVERWRITE", false);
        }
    }
    root->AddChild(patterns);
    return root;
}

// Common path of both Visit overloads. It checks the argument and the drive's place in the erase
// state before changing anything, hides a logical drive, and sends the erase word last, so that an
// erase does not start on a logical drive that could not be hidden.
Core::OperationReturn WriteEraseDrive::Erase(Core::Device& drive, BMICDevice& bmic, bool logical)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    if (!HasArgument(kPattern)) {
        PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_MISSING", kPattern, &result);
        return result;
    }
    // Bit 0x0001 is joined with the pattern code: ATTR_VALUE_ERASE_PATTERN_3 gives 0x0041, and for
    // a logical drive the step below turns it into 0x8041.
    std::uint16_t word = static_cast<std::uint16_t>(0x0001 | PatternCode(GetArgumentString(kPattern)));
    // Refused before the logical drive is hidden: its word would have no place.
    if (!HasEraseWord(drive, bmic)) {
        result = Core::OperationReturn(kFailure);
        return result;
    }
    if (logical) {
        // The unchecked cast relies on the flag: true may be passed only with a
        // Schema::LogicalDrive, as the Visit overload for logical drives does.
        HideForErase(static_cast<Schema::LogicalDrive&>(drive), result);
        if (!result.Succeeded()) {
            return result;
        }
        word = static_cast<std::uint16_t>(word | 0x8000);
    }
    SendEraseWord(drive, bmic, word, result);
    return result;
}

Core::OperationReturn WriteEraseDrive::Visit(Schema::LogicalDrive& drive)
{
    // The drive is passed twice because it plays two parts, the device whose attributes and number
    // are read and the BMIC face through which the commands are sent.
    return Erase(drive, drive, true);
}

Core::OperationReturn WriteEraseDrive::Visit(Schema::PhysicalDrive& drive)
{
    return Erase(drive, drive, false);
}

WriteEnableErasedDrive::WriteEnableErasedDrive() : Core::DeviceOperation(7) {}

Common::string WriteEnableErasedDrive::GetName() const
{
    return "OPERATION_WRITE_ENABLE_ERASED_DRIVE";
}

std::int32_t WriteEnableErasedDrive::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Filter> WriteEnableErasedDrive::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new WriteEnableErasedDriveFilter());
}

Core::OperationReturn WriteEnableErasedDrive::Visit(Schema::LogicalDrive& drive)
{
    // The drive serves as its own command face here too. ClearDriveEraseState recognizes the
    // logical drive by a cast, so both overloads can make the same call.
    return ClearDriveEraseState(Core::OperationReturn("ATTR_VALUE_STATUS_SUCCESS"), drive, drive);
}

Core::OperationReturn WriteEnableErasedDrive::Visit(Schema::PhysicalDrive& drive)
{
    return ClearDriveEraseState(Core::OperationReturn("ATTR_VALUE_STATUS_SUCCESS"), drive, drive);
}

} // namespace Operations
