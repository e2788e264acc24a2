#pragma once

// Small pieces the shared availability filters of this folder have in
// common: attribute tests with the absent-is-never-equal rule, finders of
// devices by type below or above a device, and the storage domain.

#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/device.h"
#include "core/device/device_finder.h"
#include "core/operation/filter.h"

namespace FilterSupport {

inline bool Is(const Common::shared_ptr<Core::Device>& device, const char* name, const char* value)
{
    return device && device->HasAttributeValue(name, value);
}

inline bool PrivateIs(const Common::shared_ptr<Core::Device>& device, const char* name, const char* value)
{
    return device && device->HasPrivateAttributeValue(name, value);
}

// A device's ATTR_NAME_STATUS, or OK when it has none.
inline Common::string StatusOrOk(const Common::shared_ptr<Core::Device>& device)
{
    if (device && device->HasAttribute("ATTR_NAME_STATUS")) {
        return device->GetAttributeString("ATTR_NAME_STATUS");
    }
    return Common::string("ATTR_VALUE_STATUS_OK");
}

inline Common::shared_ptr<Core::Device> DomainOf(const Common::shared_ptr<Core::Device>& device)
{
    return device ? Core::KeptStorageSystem(device) : device;
}

// The first device of the type at or above the device, nearest first.
inline Common::shared_ptr<Core::Device> NearestAbove(const Common::shared_ptr<Core::Device>& device, const char* type)
{
    if (!device) {
        return device;
    }
    Core::DeviceFinder finder(device);
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue(type)));
    return finder.Find(1);
}

// The devices at or below the start whose type and status are the ones given.
inline Core::DeviceList OfTypeAndStatusBelow(const Common::shared_ptr<Core::Device>& start, const char* type,
                                             const char* status)
{
    Core::DeviceList found;
    if (start) {
        Core::DeviceFinder finder(start);
        finder.AddAttribute(Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue(type)));
        finder.AddAttribute(Core::AttributePair("ATTR_NAME_STATUS", Core::AttributeValue(status)));
        finder.FindAll(found, 2);
    }
    return found;
}

} // namespace FilterSupport
