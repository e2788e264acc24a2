/*
 * Takes one logical drive off its controller and then tidies the array it belonged to. Visit first
 * gathers what it needs from the device tree (storage domain, array, drive number, position),
 * because later steps work on a tree that has already changed. A single result passes through the
 * steps, and a failed settings reset or a failed deletion ends the run before the array is
 * re-planned. The helpers above the class answer questions about the tree or edit it; the
 * controller is reached through the shared deletion and settings functions and the VirtualArray
 * model.
 */
#include "operations/write/create/delete_logical_drive.h"

#include "core/device/device_association.h"
#include "core/device/device_finder.h"
#include "operations/common/operation_helpers.h"
#include "operations/filters/logical_drive_filters.h"
#include "operations/write/transform/delete_array.h"
#include "operations/write/transform/virtual_array.h"
#include "schema/array/array.h"
#include "schema/deletion/logical_drive_deletion.h"

namespace {

typedef Common::shared_ptr<Core::Device> DevicePtr;

// Names both the capability class offered by GetCapability and the argument read by Visit, so the
// two must stay the same string.
const char* const kDestroyType = "ATTR_NAME_CACHE_DESTROY_TYPE";
const char* const kForced = "ATTR_VALUE_CACHE_DESTROY_TYPE_FORCED";
const char* const kSafe = "ATTR_VALUE_CACHE_DESTROY_TYPE_SAFE";
const char* const kSpares = "ASSOCIATION_SPARE_DRIVE";

DevicePtr ArrayOf(const DevicePtr& drive)
{
    Core::DeviceFinder finder(drive);
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_ARRAY")));
    return finder.Find(1);
}

// Compares the two numbers as attribute text. Without an array the answer is false, which Visit
// never acts on because it returns before closing gaps when there is no array.
bool IsLastDeleteable(const Core::Device& drive, const DevicePtr& array)
{
    return array && drive.GetAttributeString("ATTR_NAME_DRIVE_NUMBER") ==
                        array->GetAttributeString("ATTR_NAME_LAST_DELETEABLE_LOGICAL_DRIVE");
}

// The spares stay while a logical drive other than the deleted one is not
// RAID 0, or while predictive spare rebuild is on.
bool SparesStay(Schema::Array& array, std::uint16_t deleted, bool predictive)
{
    for (Core::DeviceList::iterator it = array.ChildrenBegin(); it != array.ChildrenEnd(); ++it) {
        // The deleted drive is passed over by number, since it may still be a child of the array
        // here; counting it could keep spares for a drive that is gone.
        if (!(*it)->HasAttributeValue("ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_LOGICAL_DRIVE") ||
            Schema::LogicalDrive::GetDriveNumber(**it) == deleted) {
            continue;
        }
        return !(*it)->HasAttributeValue("ATTR_NAME_RAID", "ATTR_VALUE_RAID_0") || predictive;
    }
    // No other logical drive was found, so nothing needs the spares, even with predictive rebuild
    // on.
    return false;
}

// Tree only: the controller let them go with the configuration write.
void ReleaseSpares(const DevicePtr& arrayDevice, Schema::Array& array)
{
    // An array without the association has no spares to release and is left untouched.
    if (!arrayDevice->HasAssociation(kSpares)) {
        return;
    }
    // The drives are reachable only through this association, so they are marked unassigned before
    // it is removed at the end.
    Common::shared_ptr<Core::DeviceAssociation> spares = arrayDevice->GetAssociation(kSpares);
    for (Core::DeviceList::iterator it = spares->DevicesBegin(); it != spares->DevicesEnd(); ++it) {
        (*it)->AddAttribute(Core::AttributePair("ATTR_NAME_DRIVE_TYPE", Core::AttributeValue("ATTR_VALUE_DRIVE_TYPE_UNASSIGNED")));
    }
    // The replacement map takes its byte size from the present one, so the array keeps a spare map
    // of the same width.
    DriveMap cleared(array.GetSpareDriveMap().GetByteSize());
    array.SetSpareDriveMap(cleared);
    arrayDevice->RemoveAssociation(kSpares);
}

// Both halves are needed: the drive is one side of a caching pair, primary or cache, and its
// policy is one of the two write-back kinds. With write-back, the cache can hold data not yet
// written to the primary drive, which is why the way of destroying it matters.
bool IsWriteBackCached(const Core::Device& drive)
{
    const bool associated =
        drive.HasAttributeValue("ATTR_NAME_CACHING_ASSOCIATION", "ATTR_VALUE_CACHING_ASSOCIATION_PRIMARY_LUN") ||
        drive.HasAttributeValue("ATTR_NAME_CACHING_ASSOCIATION", "ATTR_VALUE_CACHING_ASSOCIATION_CACHE_LUN");
    const bool writeBack =
        drive.HasAttributeValue("ATTR_NAME_CACHE_WRITE_POLICY", "ATTR_VALUE_CACHE_WRITE_POLICY_WRITEBACKSAFE") ||
        drive.HasAttributeValue("ATTR_NAME_CACHE_WRITE_POLICY", "ATTR_VALUE_CACHE_WRITE_POLICY_WRITEBACKUNSAFE");
    return associated && writeBack;
}

} // namespace

namespace Operations {

WriteDeleteLogicalDrive::WriteDeleteLogicalDrive() : Core::DeviceOperation(7) {}

Common::string WriteDeleteLogicalDrive::GetName() const
{
    return "OPERATION_WRITE_DELETE_LOGICAL_DRIVE";
}

std::int32_t WriteDeleteLogicalDrive::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Filter> WriteDeleteLogicalDrive::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new FilterDeleteableLogicalDrive());
}

Common::shared_ptr<Core::Capability> WriteDeleteLogicalDrive::GetCapability(Common::shared_ptr<Core::Device> device)
{
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    // A root without children means there is nothing to choose. Visit then uses its default, the
    // forced way, unless an argument is given anyway.
    if (!device || !IsWriteBackCached(*device)) {
        return root;
    }
    Common::shared_ptr<Core::Capability> types(new CapabilityClass(kDestroyType, "ATTR_VALUE_INSTANCE_TYPE_STRING",
                                                                   "ATTR_VALUE_CARDINALITY_SINGLE",
                                                                   "ATTR_VALUE_ACTION_ABSOLUTE",
                                                                   "ATTR_VALUE_INSTANCE_RANGE_CLOSED"));
    types->AddChild(Common::shared_ptr<Core::Capability>(new CapabilityInstance(kForced, false, false)));
    types->AddChild(Common::shared_ptr<Core::Capability>(new CapabilityInstance(kSafe, false, false)));
    root->AddChild(types);
    return root;
}

Core::OperationReturn WriteDeleteLogicalDrive::Visit(Schema::LogicalDrive& drive)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    DevicePtr self = drive.GetSelf();
    DevicePtr domain = FindStorageSystem(self);
    const bool predictive = domain && domain->HasPrivateAttributeValue("ATTR_NAME_PREDICTIVE_SPARE_REBUILD",
                                                                       "ATTR_VALUE_PREDICTIVE_SPARE_REBUILD_ENABLED");
    // Without a domain the list is empty, so its size is 0 and the settings reset below is
    // skipped.
    const Core::DeviceList all = domain ? FindLogicalDrivesBelow(domain) : Core::DeviceList();
    DevicePtr arrayDevice = ArrayOf(self);
    Schema::Array* array = arrayDevice ? dynamic_cast<Schema::Array*>(arrayDevice.get()) : nullptr;

    // Only the safe value turns this off. A value that is neither safe nor forced is refused here,
    // before the controller or the tree has been touched.
    bool forced = true;
    if (HasArgument(kDestroyType)) {
        if (HasArgumentValue(kDestroyType, kSafe)) {
            forced = false;
        } else if (!HasArgumentValue(kDestroyType, kForced)) {
            PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_INVALID", kDestroyType, &result);
            return result;
        }
    }
    // The list was taken before the deletion, so a size of 1 means that this drive is the last in
    // the domain. A failed reset stops the operation with the drive still in place.
    if (all.size() == 1) {
        result = ApplyDefaultControllerSettings(domain, true);
    }
    if (!result.Succeeded()) {
        return result;
    }
    // Number and position are read while the drive is still part of the array; the gap closing and
    // the spare check further down depend on both.
    const std::uint16_t number = Schema::LogicalDrive::GetDriveNumber(*self);
    const bool last = IsLastDeleteable(*self, arrayDevice);
    if (array != nullptr) {
        array->RemoveLogicalDrive(number);
    }
    result = DeleteLogicalDrive(self, forced, false);
    // A drive without an array ends here with the result of the deletion, as the remaining steps
    // all edit the array.
    if (!result.Succeeded() || array == nullptr) {
        return result;
    }
    // The last deletable drive has nothing behind it, so its removal leaves no gap and the
    // placement model is not needed.
    if (!last) {
        // Close the gap: the logical drives behind it move down.
        result = VirtualArray::CommitEdit(arrayDevice, [&](VirtualArray& model) { model.DeleteLogicalDrive(number); });
    }
    // Spares are released only while the array still has logical drives in its map; an array left
    // with none is not changed here.
    if (array->GetLogicalDriveMap().CountSetBits() != 0 && !SparesStay(*array, number, predictive)) {
        ReleaseSpares(arrayDevice, *array);
    }
    return result;
}

} // namespace Operations
