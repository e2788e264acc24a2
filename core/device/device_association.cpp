/*
 * Keeps a named list of devices by shared pointer, so a device on the list stays alive at least
 * until its entry is erased or the association is destroyed.
 */
#include "core/device/device_association.h"

#include "core/device/device.h"

namespace Core {

DeviceAssociation::DeviceAssociation(const Common::string& name) : m_name(name) {}

DeviceAssociation::~DeviceAssociation()
{
    m_devices.clear();
}

Common::string DeviceAssociation::GetName() const { return m_name; }
DeviceList::iterator DeviceAssociation::DevicesBegin() { return m_devices.begin(); }
DeviceList::iterator DeviceAssociation::DevicesEnd() { return m_devices.end(); }
std::size_t DeviceAssociation::Size() const { return m_devices.size(); }

bool DeviceAssociation::AddDevice(Common::shared_ptr<Device> device)
{
    m_devices.push_back(device);
    return true;
}

DeviceList::iterator DeviceAssociation::RemoveDevice(Common::shared_ptr<Device> device)
{
    for (DeviceList::iterator it = m_devices.begin(); it != m_devices.end(); ++it) {
        if (it->get() == device.get()) {
            // The answer is the entry after the removed one, so a loop can go on from it.
            return m_devices.erase(it);
        }
    }
    return m_devices.end();
}

} // namespace Core
