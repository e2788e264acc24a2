#pragma once

#include <cstddef>

#include "common/allocator.h"
#include "common/string.h"
#include "core/device/device.h"

namespace Core {

// A named list of devices held by one device, its owner. Both directions are
// strong references; the enumeration's clearing step undoes the links.
class DeviceAssociation : public DeviceSubscriber, public Common::LocalStaticAllocator<DeviceAssociation, 1000, 8> {
public:
    explicit DeviceAssociation(const Common::string& name);
    ~DeviceAssociation() override;

    Common::string GetName() const;
    DeviceList::iterator DevicesBegin();
    DeviceList::iterator DevicesEnd();
    std::size_t Size() const;

    // Appends without looking for the device: keeping each device once is
    // the caller's task.
    bool AddDevice(Common::shared_ptr<Device> device) override;
    // Removes the first entry holding that very object.
    DeviceList::iterator RemoveDevice(Common::shared_ptr<Device> device) override;

private:
    Common::string m_name;
    DeviceList m_devices;
};

} // namespace Core
