/*
 * Deletes an array and, when no other data array remains, first returns the controller to its
 * default settings. Visit decides whether the array is the last one, deletes a caching array that
 * would be left alone, applies the defaults and then deletes the array itself, stopping at the
 * first step that fails. The filter protects the cache drives of other arrays: it refuses an array
 * whose cache drives are not the first ones in the caching array's order.
 */
#include "operations/write/transform/delete_array.h"

#include "core/device/device_finder.h"
#include "operations/common/operation_helpers.h"
#include "operations/write/controller/spare_mode.h"
#include "schema/controller/array_controller.h"
#include "schema/deletion/logical_drive_deletion.h"

namespace {

const char* const kSuccess = "ATTR_VALUE_STATUS_SUCCESS";
const char* const kArrayType = "ATTR_NAME_ARRAY_TYPE";
const char* const kCacheArray = "ATTR_VALUE_ARRAY_TYPE_CACHE";

// A null array counts as not caching.
bool IsCachingArray(const Common::shared_ptr<Core::Device>& array)
{
    return array && array->HasAttributeValue(kArrayType, kCacheArray);
}

// Performs the device's offered operation of that name; defaults: its
// arguments are filled from the defaults of its capability first. Success,
// with nothing sent, when the device does not offer it.
Core::OperationReturn RunOffered(const Common::shared_ptr<Core::Device>& device, const char* name, bool defaults,
                                 const char* argument = nullptr, const char* value = nullptr)
{
    if (!device->HasOperation(name)) {
        return Core::OperationReturn(kSuccess);
    }
    Common::shared_ptr<Core::DeviceOperation> operation = device->GetOperation(name);
    if (!operation) {
        return Core::OperationReturn(kSuccess);
    }
    if (argument != nullptr) {
        operation->AddArgument(Core::DeviceOperation::ACTION_ABSOLUTE_SET, argument, Core::AttributeValue(value));
    }
    if (defaults) {
        operation->ValidateArguments(device);
    }
    return device->PerformOperation(operation);
}

// A null domain gives an empty list, so callers take it as having no arrays instead of testing for
// it.
Core::DeviceList ArraysOf(const Common::shared_ptr<Core::Device>& domain)
{
    return domain ? FindArraysBelow(domain) : Core::DeviceList();
}

} // namespace

// Runs the default settings in a fixed order. The first four operations depend on each other: a
// refusal ends the run and is returned. An operation the device does not offer counts as a
// success, so a controller lacking a feature still gets the remaining defaults. A null device is a
// success with nothing done.
Core::OperationReturn ApplyDefaultControllerSettings(Common::shared_ptr<Core::Device> device, bool afterDelete)
{
    Core::OperationReturn result(kSuccess);
    if (!device) {
        return result;
    }
    // Both start as a success so that a step which is skipped does not read as a refusal in the
    // comparison at the end.
    Core::OperationReturn rewrite(kSuccess);
    Core::OperationReturn spareMode(kSuccess);
    result = RunOffered(device, "OPERATION_WRITE_SET_ASYMMETRICAL_ACTIVE_ACTIVE_SUBMODE", true);
    if (result.Succeeded()) {
        // This state is set to disabled explicitly, where the other operations take the defaults
        // of their own capability.
        result = RunOffered(device, "OPERATION_WRITE_MANAGE_SSP_STATE", false, "ATTR_NAME_SSP_STATE",
                            "ATTR_VALUE_SSP_STATE_DISABLED");
    }
    if (result.Succeeded()) {
        result = RunOffered(device, "OPERATION_WRITE_MANAGE_CONTROLLER_PARAMETERS", true);
    }
    if (result.Succeeded()) {
        result = RunOffered(device, "OPERATION_WRITE_MANAGE_ADVANCED_CONTROLLER_PARAMETERS", true);
    }
    if (result.Succeeded()) {
        Schema::ArrayController* controller = dynamic_cast<Schema::ArrayController*>(device.get());
        // The spare rewrite needs a real ArrayController and is left out for a device of another
        // type.
        if (afterDelete && controller != nullptr &&
            device->HasPrivateAttributeValue("ATTR_NAME_PREDICTIVE_SPARE_REBUILD",
                                             "ATTR_VALUE_PREDICTIVE_SPARE_REBUILD_ENABLED")) {
            // The RAID 0 logical drives keep no spares.
            UpdateFailedRaid0SpareAssignment(*controller, rewrite, true);
            // The spare assignments have just changed on the controller, so the device is
            // enumerated again before the spare mode operation is looked up on it.
            const Core::Device::ReenumeratePredicate plain;
            device->Reenumerate(plain);
        }
        spareMode = RunOffered(device, "OPERATION_WRITE_SET_SPARE_MODE", true);
    }
    if (result.Succeeded()) {
        const Core::OperationReturn accelerator = RunOffered(device, "OPERATION_WRITE_MANAGE_ARRAY_ACCELERATOR", true);
        // The spare rewrite, the spare mode and the accelerator each run
        // whatever the one before answered, but a write the controller
        // refused is never passed off as done: the first refusal is the result.
        if (!rewrite.Succeeded()) {
            result = rewrite;
        } else if (!spareMode.Succeeded()) {
            result = spareMode;
        } else if (!accelerator.Succeeded()) {
            result = accelerator;
        }
    }
    return result;
}

// Gathers the numbers of the array's cached drives, then walks as many cache drives in data offset
// order; each has to serve one of those numbers. With cached drives 1 and 2, cache drives serving
// 2, 1, 3 pass, while 2, 3, 1 are refused at the second.
Core::FilterReturn DeleteableArrayFilter::pApplyImpl(Common::shared_ptr<Core::Device> device)
{
    Core::FilterReturn result;
    if (!device) {
        return result;
    }
    Common::list<Common::string> cached;
    Core::DeviceList drives = FindLogicalDrivesBelow(device);
    for (Core::DeviceList::iterator it = drives.begin(); it != drives.end(); ++it) {
        if ((*it)->HasAttributeValue("ATTR_NAME_CACHING_ASSOCIATION", "ATTR_VALUE_CACHING_ASSOCIATION_PRIMARY_LUN")) {
            cached.push_back((*it)->GetAttributeString("ATTR_NAME_DRIVE_NUMBER"));
        }
    }
    // Without cached drives the deletion touches no cache drive, so the order in the caching array
    // does not matter.
    if (cached.size() == 0) {
        return result;
    }
    Common::shared_ptr<Core::Device> domain = FindStorageSystem(device);
    Core::DeviceList arrays = ArraysOf(domain);
    Common::shared_ptr<Core::Device> caching;
    for (Core::DeviceList::iterator it = arrays.begin(); it != arrays.end() && !caching; ++it) {
        if (IsCachingArray(*it)) {
            caching = *it;
        }
    }
    // With at most two arrays, one of them caching, no third array's cache drives can be in the
    // way, and Visit removes the whole caching array along with the last data array.
    if (!caching || arrays.size() <= 2) {
        return result;
    }
    Core::DeviceList cacheDrives = FindLogicalDrivesBelow(caching);
    // The walk below looks only at the front of the list, so its answer depends on this order.
    SortDevices(cacheDrives.begin(), cacheDrives.end(), AttributeNumberOrder("ATTR_NAME_DATA_OFFSET", 1));
    std::size_t matched = 0;
    for (Core::DeviceList::iterator it = cacheDrives.begin(); it != cacheDrives.end() && matched < cached.size(); ++it) {
        const Common::string primary = (*it)->GetAttributeString("ATTR_NAME_PRIMARY_LUN");
        bool found = false;
        // Both sides are attribute texts and are compared as such, in no particular order.
        for (Common::list<Common::string>::iterator p = cached.begin(); p != cached.end(); ++p) {
            found = found || *p == primary;
        }
        if (!found) {
            result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_ALL_LOGICAL_DRIVES_DELETEABLE");
            return result;
        }
        // Stops the walk once as many cache drives have matched as the array has cached drives;
        // those further on may belong to other arrays.
        ++matched;
    }
    return result;
}

namespace Operations {

WriteDeleteArray::WriteDeleteArray() : Core::DeviceOperation(7) {}

Common::string WriteDeleteArray::GetName() const
{
    return "OPERATION_WRITE_DELETE_ARRAY";
}

std::int32_t WriteDeleteArray::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Filter> WriteDeleteArray::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new DeleteableArrayFilter());
}

Core::OperationReturn WriteDeleteArray::Visit(Schema::Array& array)
{
    Core::OperationReturn result(kSuccess);
    Common::shared_ptr<Core::Device> self = array.GetSelf();
    Common::shared_ptr<Core::Device> domain = FindStorageSystem(self);
    Core::DeviceList arrays = ArraysOf(domain);
    // Set when no data array would remain: either this is the only array, or the only other one is
    // a caching array. With a second data array it stays false and the controller keeps its
    // settings.
    bool last = false;
    if (arrays.size() == 1) {
        last = *arrays.begin() == self;
    } else if (arrays.size() == 2 && !IsCachingArray(self)) {
        for (Core::DeviceList::iterator it = arrays.begin(); it != arrays.end(); ++it) {
            if (*it == self || !IsCachingArray(*it)) {
                continue;
            }
            Schema::Array* caching = dynamic_cast<Schema::Array*>(it->get());
            if (caching != nullptr) {
                // The call goes one level deep only: for a caching array the two-array branch is
                // not entered, so it is simply deleted. A failure here leaves the data array in
                // place.
                result = Visit(*caching);
                if (!result.Succeeded()) {
                    return result;
                }
                last = true;
            }
            break;
        }
    }
    if (last) {
        // The defaults are applied while the array still exists, and a refusal returns without
        // deleting it.
        result = ApplyDefaultControllerSettings(domain, true);
    }
    if (result.Succeeded()) {
        result = DeleteLogicalDrive(self, true, false);
    }
    if (result.Succeeded()) {
        // Flagged only after a deletion that succeeded; a caching array deleted on the way is
        // flagged by its own visit.
        array.SetConfigurationChanged(true);
    }
    return result;
}

} // namespace Operations
