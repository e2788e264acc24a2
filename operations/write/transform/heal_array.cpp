/*
 * Replaces the failed data drives of an array with unassigned drives and drops its failed spares.
 * OfferedReplacements lists the drives that may stand in; GetCapability offers that list and Visit
 * accepts nothing outside it. The filter checks the state of controller, array and logical drives,
 * then asks GetCapability for any remaining reason. Visit takes the failed drives out of copies of
 * the array's drive maps, adds one replacement for each failed data drive, and commits the new
 * maps through a VirtualArray model.
 */
#include "operations/write/transform/heal_array.h"

#include <vector>

#include "command/bmic/controller_commands.h"
#include "command/bmic/drive_map.h"
#include "command/bmic/traits.h"
#include "common/convert.h"
#include "core/device/device_association.h"
#include "core/device/device_finder.h"
#include "operations/common/operation_helpers.h"
#include "operations/filters/controller_state_filters.h"
#include "operations/filters/logical_drive_filters.h"
#include "operations/write/create/clone_array.h"
#include "operations/write/transform/virtual_array.h"
#include "schema/command/command_sender.h"
#include "schema/deletion/logical_drive_deletion.h"
#include "schema/drive/physical_drive.h"
#include "schema/filters/controller_filters.h"
#include "text/numbers.h"

namespace {

typedef Common::shared_ptr<Core::Device> DevicePtr;

const char* const kUniqueId = "ATTR_NAME_UNIQUE_ID";
const char* const kReason = "ATTR_NAME_UNAVAILABLE_REASON";
const char* const kStatus = "ATTR_NAME_STATUS";

// Only these two states count as failed. A drive in predictive failure is not replaced here.
bool Failed(const Core::Device& drive)
{
    return drive.HasAttributeValue(kStatus, "ATTR_VALUE_STATUS_FAILED") ||
           drive.HasAttributeValue(kStatus, "ATTR_VALUE_STATUS_FAILED_DUE_TO_PSA");
}

// A null array or a missing association gives an empty list, so callers can loop over the result
// without a test.
std::vector<DevicePtr> Associated(const DevicePtr& array, const char* name)
{
    std::vector<DevicePtr> drives;
    if (array && array->HasAssociation(name)) {
        Common::shared_ptr<Core::DeviceAssociation> association = array->GetAssociation(name);
        for (Core::DeviceList::iterator it = association->DevicesBegin(); it != association->DevicesEnd(); ++it) {
            drives.push_back(*it);
        }
    }
    return drives;
}

void Publish(Core::AttributeSource& target, const char* name, const Common::string& value)
{
    Core::AttributePublisher::PublishAttribute(target, Core::AttributePair(name, Core::AttributeValue(value)));
}

// Overwrites the whole result, so anything published on it before is lost. Additions have to come
// after the last point that can fail.
void Fail(Core::OperationReturn& result, const char* reason)
{
    result = Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
    Publish(result, "ATTR_NAME_OPERATION_FAILURE_REASON", reason);
}

// Goes up to the storage system and searches down from there for an array controller. The result
// is null for a null array or one without a storage system, and the filter then reports the
// operation as unavailable.
DevicePtr ControllerOf(const DevicePtr& array)
{
    DevicePtr domain = array ? FindStorageSystem(array) : DevicePtr();
    if (!domain) {
        return domain;
    }
    Core::DeviceFinder finder(domain);
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_ARRAY_CONTROLLER")));
    return finder.Find(2);
}

// The failed data drives and the other data drives that erase.
void CountDataDrives(const DevicePtr& array, unsigned& failed, unsigned& erasing)
{
    failed = 0;
    erasing = 0;
    for (const DevicePtr& drive : Associated(array, "ASSOCIATION_DATA_DRIVE")) {
        if (Failed(*drive)) {
            ++failed;
        } else if (drive->HasAttributeValue(kStatus, "ATTR_VALUE_STATUS_ERASE_IN_PROGRESS")) {
            ++erasing;
        }
    }
}

// The drives that may replace a failed one, smallest first: unassigned, of
// the array's interface, in a usable state and of a size between what the
// logical drives use and the smallest spare.
std::vector<DevicePtr> OfferedReplacements(const DevicePtr& array)
{
    std::vector<DevicePtr> offered;
    // Without a storage system there is nowhere to search, and the empty list makes GetCapability
    // report that no drives are available.
    DevicePtr domain = FindStorageSystem(array);
    if (!domain) {
        return offered;
    }
    Core::DeviceList candidates =
        FindDevicesBelowWithTwoAttributes(domain, "ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_PHYSICAL_DRIVE", "ATTR_NAME_INTERFACE",
                                          array->GetAttributeString("ATTR_NAME_INTERFACE"));
    // The order survives the selection below and matters to GetCapability, which preselects from
    // the front. The comparison has to be by number: as text, 1000 would sort before 900.
    Common::sort(candidates.begin(), candidates.end(), NumericAttributeCompare("ATTR_NAME_TOTAL_BLOCKS", 0));
    const bool predictive = domain->HasPrivateAttributeValue("ATTR_NAME_PREDICTIVE_SPARE_REBUILD",
                                                             "ATTR_VALUE_PREDICTIVE_SPARE_REBUILD_ENABLED");
    for (Core::DeviceList::iterator it = candidates.begin(); it != candidates.end(); ++it) {
        const Common::string status = (*it)->GetAttributeString(kStatus);
        // A drive in predictive failure is turned away by the second test only while predictive
        // spare rebuild is enabled; the general status test applies in both cases.
        if (IsReplacementDriveStatusUsable(status) && !(predictive && status == "ATTR_VALUE_STATUS_PREDICTIVE_FAILURE") &&
            ReplacementDriveSizeFits(**it, array) &&
            (*it)->HasAttributeValue("ATTR_NAME_DRIVE_TYPE", "ATTR_VALUE_DRIVE_TYPE_UNASSIGNED")) {
            offered.push_back(*it);
        }
    }
    return offered;
}

// Compares the device objects, not their ids. A drive that Visit looks up must therefore be the
// same object as the one in the offered list.
bool Contains(const std::vector<DevicePtr>& drives, const DevicePtr& drive)
{
    for (const DevicePtr& d : drives) {
        if (d.get() == drive.get()) {
            return true;
        }
    }
    return false;
}

} // namespace

// A null start gives an empty list.
Core::DeviceList FindDevicesBelowWithTwoAttributes(Common::shared_ptr<Core::Device> start, const char* firstName,
                                                   const Common::string& firstValue, const char* secondName,
                                                   const Common::string& secondValue)
{
    Core::DeviceList found;
    if (!start) {
        return found;
    }
    Core::DeviceFinder finder(start);
    finder.AddAttribute(Core::AttributePair(firstName, Core::AttributeValue(firstValue)));
    finder.AddAttribute(Core::AttributePair(secondName, Core::AttributeValue(secondValue)));
    finder.FindAll(found, 2);
    return found;
}

// Reads the state of each logical drive from the controller with a command instead of using device
// attributes, so a call costs one command per logical drive. An array without logical drives gives
// true.
bool HasNoTransformingLogicalDrive(Schema::Array& array)
{
    static const char* const kTransforming[] = {
        "ATTR_VALUE_STATUS_RECOVERING",           "ATTR_VALUE_STATUS_EXPANDING",
        "ATTR_VALUE_STATUS_RPI_IN_PROGRESS",      "ATTR_VALUE_STATUS_QUEUED_FOR_EXPANSION",
        "ATTR_VALUE_STATUS_ENCRYPTION_MIGRATION", "ATTR_VALUE_STATUS_VOLUME_ENCODE_REQUESTED",
        "ATTR_VALUE_STATUS_ENCRYPTED_VOLUME_REKEY_REQUESTED", "ATTR_VALUE_STATUS_ENCRYPTED_VOLUME_REKEYING"};
    const LogicalDriveMap& map = array.GetLogicalDriveMap();
    const std::uint64_t count = map.GetCount();
    // The command takes a 16 bit number. The bound stops the cast below from wrapping, where 65536
    // would ask about logical drive 0 again.
    for (std::uint64_t j = 0; j < count && j <= 0xFFFF; ++j) {
        if (!map.IsBitSet(j)) {
            continue;
        }
        // Takes the command's status so that a failed read affects only the answer given here. It
        // is made anew for each logical drive, so no earlier status carries over.
        Core::OperationReturn scratch("ATTR_VALUE_STATUS_SUCCESS");
        SenseLogicalDriveCommand<SenseLogicalDriveStatusTrait> status(static_cast<std::uint16_t>(j));
        // A status not read may hide a transformation.
        if (!SendCommandAndPublishStatus(status, array, &scratch) || !scratch.Succeeded() || status.getBuffer().get() == nullptr) {
            return false;
        }
        const Common::string text = LogicalDriveStatusText(*status.getBuffer().get());
        for (const char* transforming : kTransforming) {
            if (text == transforming) {
                return false;
            }
        }
    }
    return true;
}

namespace Operations {

WriteHealArray::WriteHealArray() : Core::DeviceOperation(7) {}

Common::string WriteHealArray::GetName() const
{
    return "OPERATION_WRITE_HEAL_ARRAY";
}

std::int32_t WriteHealArray::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Filter> WriteHealArray::pFilterImpl() const
{
    // GetCapability is not const, so the cast is needed to let the filter call it. The filter
    // holds a plain pointer and must not outlive this operation.
    return Common::shared_ptr<Core::Filter>(new WriteHealArrayFilter(const_cast<WriteHealArray*>(this)));
}

// Gives either a list of replacements or a reason, and the filter treats the reason as grounds to
// refuse. The checks go from no failed drive, over drives being erased, to too few drives offered.
Common::shared_ptr<Core::Capability> WriteHealArray::GetCapability(Common::shared_ptr<Core::Device> device)
{
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    // An array without associated data drives is reported like one whose drives are all in order,
    // since there is nothing to replace.
    if (!device || !device->HasAssociation("ASSOCIATION_DATA_DRIVE")) {
        Publish(*root, kReason, "ATTR_VALUE_UNAVAILABLE_REASON_NO_FAILED_DRIVES");
        return root;
    }
    unsigned failed = 0;
    unsigned erasing = 0;
    CountDataDrives(device, failed, erasing);
    if (failed == 0) {
        Publish(*root, kReason, "ATTR_VALUE_UNAVAILABLE_REASON_NO_FAILED_DRIVES");
        return root;
    }
    if (erasing != 0) {
        Publish(*root, kReason, "ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_HAS_ERASING_LOGICAL_DRIVE");
        return root;
    }
    Common::shared_ptr<Core::Capability> replacements(new CapabilityClass(
        kUniqueId, "ATTR_VALUE_INSTANCE_TYPE_DEVICE", "ATTR_VALUE_CARDINALITY_MULTIPLE", "ATTR_VALUE_ACTION_ABSOLUTE",
        "ATTR_VALUE_INSTANCE_RANGE_CLOSED"));
    // Maximum and minimum are equal because all failed drives are replaced in one go: with 2
    // failed drives exactly 2 must be chosen. Visit holds the arguments to the same number.
    Publish(*replacements, "ATTR_NAME_CARDINALITY_MULTIPLE_MAXIMUM", UInt64ToString(failed));
    Publish(*replacements, "ATTR_NAME_CARDINALITY_MULTIPLE_MINIMUM", UInt64ToString(failed));
    const std::vector<DevicePtr> offered = OfferedReplacements(device);
    for (std::size_t i = 0; i < offered.size(); ++i) {
        const bool chosen = i < failed;  // the smallest that fit
        replacements->AddChild(Common::shared_ptr<Core::Capability>(
            new CapabilityInstance(offered[i]->GetAttribute(kUniqueId), chosen, chosen)));
    }
    // Enough drives means at least one per failed drive. The list is attached only then, so a
    // caller is not shown a choice that cannot be completed.
    if (offered.size() < failed) {
        Publish(*root, kReason, "ATTR_VALUE_UNAVAILABLE_REASON_DRIVES_FOR_TRANSFORMATION_NOT_AVAILABLE");
    } else {
        root->AddChild(replacements);
    }
    return root;
}

// Works on copies of the drive maps until every argument has passed; the placement model is
// touched only after that.
Core::OperationReturn WriteHealArray::Visit(Schema::Array& array)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    DevicePtr self = array.GetSelf();
    // The new maps are filled from the array's own, so clearing bits below does not change the
    // array before the commit.
    PhysicalDriveMap data(array);
    data.OrWith(array.GetDataDriveMap());
    PhysicalDriveMap spares(array);
    spares.OrWith(array.GetSpareDriveMap());
    DevicePtr domain = FindStorageSystem(self);
    // The least usable size a replacement must have; a named drive below it gets a failure reason
    // of its own.
    const std::uint64_t floor = RequiredReplacementSize(self);

    std::uint16_t failed = 0;
    // Counts the failed drives while clearing their bits. A failed drive whose number lies outside
    // the map has no bit to clear but still counts, so it still needs a replacement.
    for (const DevicePtr& drive : Associated(self, "ASSOCIATION_DATA_DRIVE")) {
        Schema::PhysicalDrive* physical = dynamic_cast<Schema::PhysicalDrive*>(drive.get());
        if (physical != nullptr && Failed(*drive)) {
            if (physical->GetDeviceNumber() < data.GetCount()) {
                data.ClearBit(physical->GetDeviceNumber());
            }
            ++failed;
        }
    }
    // Failed spares are only removed. They need no replacement and do not enter the number of
    // drives expected, but a successful result mentions their removal.
    std::uint16_t failedSpares = 0;
    for (const DevicePtr& drive : Associated(self, "ASSOCIATION_SPARE_DRIVE")) {
        Schema::PhysicalDrive* physical = dynamic_cast<Schema::PhysicalDrive*>(drive.get());
        if (physical != nullptr && Failed(*drive)) {
            if (physical->GetDeviceNumber() < spares.GetCount()) {
                spares.ClearBit(physical->GetDeviceNumber());
            }
            ++failedSpares;
        }
    }

    // Only the offered drives may stand in, each once: one drive named for
    // two failed ones would leave the array a drive short.
    const std::vector<DevicePtr> offered = OfferedReplacements(self);
    PhysicalDriveMap replacements(array);
    for (ArgumentList::iterator it = ArgumentsBegin(); it != ArgumentsEnd() && result.Succeeded(); ++it) {
        if (it->first != ACTION_ABSOLUTE_SET || !(it->second.first == kUniqueId)) {
            continue;
        }
        DevicePtr found;
        // Without a storage system nothing is found, and the id is rejected as an invalid
        // argument.
        if (domain) {
            Core::DeviceFinder finder(domain);
            finder.AddAttribute(Core::AttributePair(kUniqueId, it->second.second));
            found = finder.Find(2);
        }
        Schema::PhysicalDrive* physical = found ? dynamic_cast<Schema::PhysicalDrive*>(found.get()) : nullptr;
        if (physical == nullptr) {
            PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_INVALID", kUniqueId, &result);
            break;
        }
        const std::uint64_t usable = ReplacementDriveUsableSize(*found);
        // Comes before the check against the offered list so that a drive that is too small gets
        // the precise reason instead of a general invalid argument. A size of 0 or a missing
        // attribute counts as unknown here and leaves the decision to the list.
        if (found->HasAttribute("ATTR_NAME_TOTAL_BLOCKS") && found->HasAttribute("ATTR_NAME_RIS_BLOCKS") && usable != 0 &&
            usable < floor) {
            Fail(result, "ATTR_VALUE_OPERATION_FAILURE_REASON_DRIVE_SIZE_TOO_SMALL");
            break;
        }
        // The list is built afresh in this call, so a drive that was assigned or changed state
        // since the capability was read is turned away.
        if (!Contains(offered, found)) {
            PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_INVALID", kUniqueId, &result);
            break;
        }
        if (physical->GetDeviceNumber() < replacements.GetCount()) {
            replacements.SetBit(physical->GetDeviceNumber());
        }
    }
    // Compares distinct drives, not arguments. With 2 failed drives, naming the same drive twice
    // sets one bit, and 1 against 2 fails; naming too few or too many fails likewise.
    if (result.Succeeded() && replacements.CountSetBits() != failed) {
        Fail(result, "ATTR_VALUE_OPERATION_FAILURE_REASON_INVALID_NUMBER_OF_DISKS");
    }
    if (result.Succeeded()) {
        // The failed drives are already out of data, so adding the replacements brings the array
        // back to its full number of drives.
        data.OrWith(replacements);
        Common::shared_ptr<VirtualArray> model = VirtualArray::GetOrCreate(self);
        model->SetDrives(data, spares);
        result = VirtualArray::Commit(model, true);
        // Runs whether or not the commit succeeded, so a failed attempt discards its model too.
        VirtualArray::Discard(model);
    }
    // Has to follow the commit, whose return value replaced the earlier result.
    if (result.Succeeded() && failedSpares != 0) {
        Publish(result, "ATTR_NAME_OPERATION_EXTENDED_INFO", "ATTR_VALUE_OPERATION_EXTENDED_INFO_SPARE_REMOVED");
    }
    return result;
}

} // namespace Operations

// Runs its tests in a fixed order and keeps the first refusal, since each later test is skipped
// once the result is unavailable.
Core::FilterReturn WriteHealArrayFilter::pApplyImpl(Common::shared_ptr<Core::Device> device)
{
    Core::FilterReturn result;
    DevicePtr controller = ControllerOf(device);
    Schema::Array* array = device ? dynamic_cast<Schema::Array*>(device.get()) : nullptr;
    if (!controller || array == nullptr) {
        // No reason is given here: without a controller or an array the operation does not apply
        // at all.
        result.SetAvailable(false);
        return result;
    }
    result = FilterIsNotCaching().Apply(device);
    if (result.IsAvailable()) {
        result = FilterEncryptionCheckControllerLockout().Apply(controller);
    }
    // An absent size is treated like a size of 0: in both cases there is no cache for a
    // transformation to use.
    if (result.IsAvailable() && (!controller->HasAttribute("ATTR_NAME_TRANSFORMATION_CACHE_SIZE") ||
                                 controller->GetAttributeString("ATTR_NAME_TRANSFORMATION_CACHE_SIZE") == "0")) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_TRANSFORMATION_SIZE_ZERO");
    }
    if (result.IsAvailable() && device->HasAttributeValue(kStatus, "ATTR_VALUE_STATUS_OK")) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_STATUS_OK");
    }
    // Without logical drives there is no data to restore, so the operation is withheld without a
    // reason.
    if (result.IsAvailable() && array->GetLogicalDriveMap().CountSetBits() == 0) {
        result.SetAvailable(false);
    }
    // Placed after the attribute checks because it sends commands to the controller. A status that
    // cannot be read also ends up as this reason.
    if (result.IsAvailable() && !HasNoTransformingLogicalDrive(*array)) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_IS_TRANSFORMING");
    }
    if (result.IsAvailable()) {
        result = FilterIsNotBackupLogicalDevice().Apply(device);
    }
    // For the primary half of a split mirror set, one logical drive that is neither RAID 1 nor
    // RAID 10 is enough to refuse, and the loop stops there.
    if (result.IsAvailable() &&
        device->HasAttributeValue("ATTR_NAME_ARRAY_TYPE", "ATTR_VALUE_ARRAY_TYPE_SPLIT_MIRROR_SET_PRIMARY")) {
        Core::DeviceList drives = FindLogicalDrivesBelow(device);
        for (Core::DeviceList::iterator it = drives.begin(); it != drives.end() && result.IsAvailable(); ++it) {
            if (!(*it)->HasAttributeValue("ATTR_NAME_RAID", "ATTR_VALUE_RAID_1") &&
                !(*it)->HasAttributeValue("ATTR_NAME_RAID", "ATTR_VALUE_RAID_10")) {
                result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_UNSUPPORTED_FOR_THIS_DRIVE_TYPE");
            }
        }
    }
    if (result.IsAvailable()) {
        result = FilterControllerStatus().Apply(device);
    }
    if (result.IsAvailable()) {
        result = FilterCacheStatus().Apply(device);
    }
    // Comes last because it searches and sorts the drives. It adds the reasons that depend on the
    // drives themselves: none failed, some being erased, or too few replacements.
    if (result.IsAvailable() && m_operation != nullptr) {
        Common::shared_ptr<Core::Capability> capability = m_operation->GetCapability(device);
        if (capability && capability->HasAttribute(kReason)) {
            result.SetUnavailableReason(capability->GetAttributeString(kReason));
        }
    }
    return result;
}
