/*
 * Moves an array's logical drives onto another drive set of the same size by editing the array's
 * placement model and committing it. The filter first checks the array, its controller and its
 * logical drives, then runs GetCapability and takes over any unavailable reason published on the
 * root. GetCapability lists the current members and the unassigned drives that could join; Visit
 * checks the named drives on its own, collects them in a drive map and hands that map to
 * VirtualArray. GetLastLogicalDriveEnd gives both of them the size a joining drive needs.
 */
#include "operations/write/transform/move_array.h"

#include "common/convert.h"
#include "core/device/device_finder.h"
#include "operations/common/operation_helpers.h"
#include "operations/filters/controller_state_filters.h"
#include "operations/filters/logical_drive_filters.h"
#include "operations/filters/transformation_filters.h"
#include "operations/write/create/clone_array.h"
#include "operations/write/transform/virtual_array.h"
#include "schema/drive/physical_drive.h"
#include "schema/filters/controller_filters.h"
#include "text/numbers.h"

namespace {

typedef Common::shared_ptr<Core::Device> DevicePtr;

const char* const kUniqueId = "ATTR_NAME_UNIQUE_ID";
const char* const kReason = "ATTR_NAME_UNAVAILABLE_REASON";

// Reads a numeric attribute as signed text and returns it unsigned. The value starts at 0, so the
// result stays defined if the conversion writes nothing; a negative number comes out huge, -1 as
// 2^64 - 1.
std::uint64_t Decimal(const Core::Device& device, const char* name)
{
    std::int64_t value = 0;
    StringToInt64(value, device.GetAttributeString(name));
    return static_cast<std::uint64_t>(value);
}

// Total blocks less the reserved ones; 0 unless the drive reports both.
std::uint64_t UsableSize(const Core::Device& drive)
{
    if (!drive.HasAttribute("ATTR_NAME_TOTAL_BLOCKS") || !drive.HasAttribute("ATTR_NAME_RIS_BLOCKS")) {
        return 0;
    }
    return Decimal(drive, "ATTR_NAME_TOTAL_BLOCKS") - StringToUInt64Value(drive.GetAttributeString("ATTR_NAME_RIS_BLOCKS"));
}

// Drives that take no part in a move, members included: those in a status
// no replacement drive may have (failed, unsupported, erasing or erased),
// and those predicting a failure while such drives are rebuilt to a spare.
bool Skipped(const Core::Device& drive, bool predictive)
{
    const Common::string status = drive.GetAttributeString("ATTR_NAME_STATUS");
    return !IsReplacementDriveStatusUsable(status) || (predictive && status == "ATTR_VALUE_STATUS_PREDICTIVE_FAILURE");
}

// A drive that may join the array: unassigned, of its interface, usable.
bool MayJoin(const Core::Device& drive, const Core::Device& array, bool predictive)
{
    return drive.HasAttributeValue("ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_PHYSICAL_DRIVE") &&
           drive.HasAttributeValue("ATTR_NAME_DRIVE_TYPE", "ATTR_VALUE_DRIVE_TYPE_UNASSIGNED") &&
           drive.GetAttributeString("ATTR_NAME_INTERFACE") == array.GetAttributeString("ATTR_NAME_INTERFACE") &&
           !Skipped(drive, predictive);
}

bool Predictive(const DevicePtr& domain)
{
    return domain && domain->HasPrivateAttributeValue("ATTR_NAME_PREDICTIVE_SPARE_REBUILD",
                                                      "ATTR_VALUE_PREDICTIVE_SPARE_REBUILD_ENABLED");
}

DevicePtr ControllerOf(const DevicePtr& array)
{
    DevicePtr domain = FindStorageSystem(array);
    if (!domain) {
        return domain;
    }
    Core::DeviceFinder finder(domain);
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_ARRAY_CONTROLLER")));
    return finder.Find(2);
}

// Replaces the whole result, so anything published on it before is gone. The failed status is also
// what ends the argument loop in Visit and blocks the commit.
void Fail(Core::OperationReturn& result, const char* reason)
{
    result = Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
    Core::AttributePublisher::PublishAttribute(
        result, Core::AttributePair("ATTR_NAME_OPERATION_FAILURE_REASON", Core::AttributeValue(reason)));
}

} // namespace

// Finds the logical drive with the highest data offset and adds its blocks per drive; the lengths
// of the others do not matter. With drives at offset 0 (1000 blocks) and offset 1000 (500 blocks)
// the result is 1500.
std::uint64_t GetLastLogicalDriveEnd(Common::shared_ptr<Core::Device> array)
{
    if (!array) {
        return 0;
    }
    Core::DeviceList drives;
    Core::DeviceFinder finder(array);
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_LOGICAL_DRIVE")));
    finder.FindAll(drives, 2);
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    for (Core::DeviceList::iterator it = drives.begin(); it != drives.end(); ++it) {
        const std::uint64_t at = Decimal(**it, "ATTR_NAME_DATA_OFFSET");
        // Equality is included so that a logical drive at offset 0 is taken although offset starts
        // at 0; with a plain greater-than, an array whose only logical drive starts there would
        // report an end of 0.
        if (at >= offset) {
            offset = at;
            size = Decimal(**it, "ATTR_NAME_BLOCKS_PER_DRIVE");
        }
    }
    return offset + size;
}

namespace Operations {

WriteMoveArray::WriteMoveArray() : Core::DeviceOperation(7) {}

Common::string WriteMoveArray::GetName() const
{
    return "OPERATION_WRITE_MOVE_ARRAY";
}

std::int32_t WriteMoveArray::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Filter> WriteMoveArray::pFilterImpl() const
{
    // The filter calls GetCapability, which is not const, hence the cast. It keeps a plain pointer
    // to this operation, so the operation must outlive the filter.
    return Common::shared_ptr<Core::Filter>(new WriteMoveArrayFilter(const_cast<WriteMoveArray*>(this)));
}

Common::shared_ptr<Core::Capability> WriteMoveArray::GetCapability(Common::shared_ptr<Core::Device> device)
{
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    Schema::Array* array = device ? dynamic_cast<Schema::Array*>(device.get()) : nullptr;
    DevicePtr domain = device ? FindStorageSystem(device) : DevicePtr();
    if (array == nullptr || !domain) {
        Core::AttributePublisher::PublishAttribute(
            *root, Core::AttributePair(kReason, Core::AttributeValue("ATTR_VALUE_UNAVAILABLE_REASON_UNKNOWN")));
        return root;
    }
    Core::DeviceList candidates;
    Core::DeviceFinder finder(domain);
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_PHYSICAL_DRIVE")));
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_INTERFACE", Core::AttributeValue(device->GetAttributeString("ATTR_NAME_INTERFACE"))));
    finder.FindAll(candidates, 2);
    const std::uint64_t end = GetLastLogicalDriveEnd(device);
    const std::uint16_t n = static_cast<std::uint16_t>(array->GetDataDriveMap().CountSetBits());
    const bool predictive = Predictive(domain);

    Common::shared_ptr<Core::Capability> ids(new CapabilityClass(kUniqueId, "ATTR_VALUE_INSTANCE_TYPE_DEVICE",
                                                                 "ATTR_VALUE_CARDINALITY_MULTIPLE",
                                                                 "ATTR_VALUE_ACTION_ABSOLUTE",
                                                                 "ATTR_VALUE_INSTANCE_RANGE_CLOSED"));
    // Maximum and minimum are the same number, so exactly as many drives must be named as the
    // array has data drives now.
    Core::AttributePublisher::PublishAttribute(
        *ids, Core::AttributePair("ATTR_NAME_CARDINALITY_MULTIPLE_MAXIMUM", Core::AttributeValue(UInt16ToString(n))));
    Core::AttributePublisher::PublishAttribute(
        *ids, Core::AttributePair("ATTR_NAME_CARDINALITY_MULTIPLE_MINIMUM", Core::AttributeValue(UInt16ToString(n))));
    std::size_t qualified = 0;
    for (Core::DeviceList::iterator it = candidates.begin(); it != candidates.end(); ++it) {
        Schema::PhysicalDrive* drive = dynamic_cast<Schema::PhysicalDrive*>(it->get());
        if (drive == nullptr || Skipped(**it, predictive)) {
            continue;
        }
        // Members are listed without a size test, since the logical drives already lie on them,
        // and with both flags set; joining drives need room up to the last logical drive's end and
        // get neither flag.
        if (array->GetDataDriveMap().IsBitSet(drive->GetDeviceNumber())) {
            ids->AddChild(Common::shared_ptr<Core::Capability>(new CapabilityInstance((*it)->GetAttribute(kUniqueId), true, true)));
        } else if (UsableSize(**it) >= end &&
                   (*it)->HasAttributeValue("ATTR_NAME_DRIVE_TYPE", "ATTR_VALUE_DRIVE_TYPE_UNASSIGNED")) {
            ids->AddChild(Common::shared_ptr<Core::Capability>(new CapabilityInstance((*it)->GetAttribute(kUniqueId), false, false)));
            ++qualified;
        }
    }
    // Only joining drives are counted. If the members are the only choice, the array could only
    // move onto itself, so the list is dropped and the reason published.
    if (qualified != 0) {
        root->AddChild(ids);
    } else {
        Core::AttributePublisher::PublishAttribute(
            *root, Core::AttributePair(kReason, Core::AttributeValue("ATTR_VALUE_UNAVAILABLE_REASON_DRIVES_FOR_TRANSFORMATION_NOT_AVAILABLE")));
    }
    return root;
}

// Builds the new drive set from the arguments alone: a member that is not named leaves the array.
// Nothing is edited until the whole list has passed, so a refused argument leaves the array as it
// was.
Core::OperationReturn WriteMoveArray::Visit(Schema::Array& array)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    PhysicalDriveMap data(array);
    PhysicalDriveMap spares(array);
    DevicePtr self = array.GetSelf();
    DevicePtr domain = FindStorageSystem(self);
    const std::uint64_t end = GetLastLogicalDriveEnd(self);
    const bool predictive = Predictive(domain);
    for (ArgumentList::iterator it = ArgumentsBegin(); it != ArgumentsEnd() && result.Succeeded(); ++it) {
        if (it->first != ACTION_ABSOLUTE_SET || !(it->second.first == kUniqueId)) {
            continue;
        }
        DevicePtr found;
        if (domain) {
            Core::DeviceFinder finder(domain);
            finder.AddAttribute(Core::AttributePair(kUniqueId, it->second.second));
            found = finder.Find(2);
        }
        Schema::PhysicalDrive* drive = found ? dynamic_cast<Schema::PhysicalDrive*>(found.get()) : nullptr;
        // Members must be told apart first: MayJoin wants an unassigned drive and would refuse
        // those that stay.
        const bool member = drive != nullptr && array.GetDataDriveMap().IsBitSet(drive->GetDeviceNumber());
        // A drive that joins must be free: another array's data drive or a
        // spare would end up in two arrays.
        if (drive == nullptr || (!member && !MayJoin(*found, array, predictive))) {
            PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_INVALID", kUniqueId, &result);
            break;
        }
        const std::uint64_t size = UsableSize(*found);
        if (!member && size != 0 && size < end) {
            Fail(result, "ATTR_VALUE_OPERATION_FAILURE_REASON_DRIVE_SIZE_TOO_SMALL");
        }
        data.SetBit(drive->GetDeviceNumber());
    }
    // The map holds one bit per drive, so a drive named twice counts once. For a four-drive array,
    // naming drives 1, 2, 3 and 3 sets three bits and fails here.
    if (result.Succeeded() && data.CountSetBits() != array.GetDataDriveMap().CountSetBits()) {
        Fail(result, "ATTR_VALUE_OPERATION_FAILURE_REASON_INVALID_NUMBER_OF_DISKS");
    }
    if (result.Succeeded()) {
        // No bit is set in the spares map on the way here, and handing it over like that is what
        // drops the array's spares.
        result = VirtualArray::CommitEdit(self, [&](VirtualArray& model) { model.SetDrives(data, spares); });
    }
    return result;
}

} // namespace Operations

// Each step runs only while the result is still available, so the first refusal gives the reported
// reason. The steps after the first use the device unchecked and count on
// FilterSavedArrayTransformable to refuse an empty one.
Core::FilterReturn WriteMoveArrayFilter::pApplyImpl(Common::shared_ptr<Core::Device> device)
{
    DevicePtr controller = device ? ControllerOf(device) : DevicePtr();
    Core::FilterReturn result = FilterSavedArrayTransformable(device, nullptr);
    // A spare that is too small does not stand in the way, because the move drops the spares.
    if (result.IsAvailable() && !device->HasAttributeValue("ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK") &&
        !device->HasAttributeValue("ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_SPARE_DRIVE_SIZE_TOO_SMALL")) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_STATUS_NOT_OK");
    }
    if (result.IsAvailable() &&
        !(controller && controller->HasPrivateAttributeValue("ATTR_NAME_ACE_SUPPORTED", "ATTR_VALUE_ACE_SUPPORTED_TRUE"))) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ACE_NOT_SUPPORTED");
    }
    if (result.IsAvailable()) {
        result = FilterArrayLDStatus().Apply(device);
    }
    // Asking for the capability searches the drives of the storage system, so it is done only once
    // the attribute tests have passed. Without an operation the step is skipped.
    if (result.IsAvailable() && m_operation != nullptr) {
        Common::shared_ptr<Core::Capability> capability = m_operation->GetCapability(device);
        if (capability && capability->HasAttribute(kReason)) {
            result.SetUnavailableReason(capability->GetAttributeString(kReason));
        }
    }
    if (result.IsAvailable()) {
        result = FilterEncryptionCheckControllerLockout().Apply(controller);
    }
    return result;
}
