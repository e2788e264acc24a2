#include "core/device/device_finder.h"

#include "core/device/device.h"
#include "core/operation/filter.h"

namespace Core {

DeviceFinder::DeviceFinder(Common::shared_ptr<Device> start) : m_start(start) {}

DeviceFinder::~DeviceFinder()
{
    m_filters.clear();
    m_attributeTexts.clear();
    m_associations.clear();
    m_operations.clear();
    m_attributes.clear();
}

void DeviceFinder::AddAttribute(const AttributePair& criterion)
{
    m_attributes.insert(criterion);
    m_attributeTexts.clear();
    for (AttributeMap::iterator it = m_attributes.begin(); it != m_attributes.end(); ++it) {
        m_attributeTexts.push_back(Common::pair<Common::string, Common::string>(it->first, it->second.AsString()));
    }
}

void DeviceFinder::AddOperation(const Common::string& operationName)
{
    m_operations.push_back(operationName);
}

bool DeviceFinder::Matches(Common::shared_ptr<Device> device)
{
    if (!device) {
        return false;
    }
    for (Common::list<Common::pair<Common::string, Common::string>>::iterator it = m_attributeTexts.begin();
         it != m_attributeTexts.end(); ++it) {
        if (!device->HasAttributeValue(it->first, it->second)) {
            return false;
        }
    }
    std::size_t held = 0;
    for (Common::list<Common::string>::iterator it = m_operations.begin(); it != m_operations.end(); ++it) {
        if (device->HasOperation(*it)) {
            ++held;
        }
    }
    if (held != m_operations.size()) {
        return false;
    }
    held = 0;
    for (Common::list<Common::shared_ptr<Filter>>::iterator it = m_filters.begin(); it != m_filters.end(); ++it) {
        if (ApplyFilter(*it, device).IsAvailable()) {
            ++held;
        }
    }
    if (held != m_filters.size()) {
        return false;
    }
    held = 0;
    for (Common::list<Common::string>::iterator it = m_associations.begin(); it != m_associations.end(); ++it) {
        if (device->HasAssociation(*it)) {
            ++held;
        }
    }
    return held == m_associations.size();
}

Common::shared_ptr<Device> DeviceFinder::FindFrom(Common::shared_ptr<Device> device, int direction)
{
    if (!device || !device->IsAlive()) {
        return Common::shared_ptr<Device>();
    }
    if (Matches(device)) {
        return device;
    }
    if (direction == 1) {
        if (device->HasParent()) {
            return FindFrom(device->GetParent(), direction);
        }
    } else if (direction == 2) {
        DeviceList children;
        for (DeviceList::iterator it = device->ChildrenBegin(); it != device->ChildrenEnd(); ++it) {
            children.push_back(*it);
        }
        for (DeviceList::iterator it = children.begin(); it != children.end(); ++it) {
            Common::shared_ptr<Device> found = FindFrom(*it, direction);
            if (found) {
                return found;
            }
        }
    }
    return Common::shared_ptr<Device>();
}

Common::shared_ptr<Device> DeviceFinder::Find(int direction)
{
    return FindFrom(m_start, direction);
}

void DeviceFinder::FindAll(DeviceList& out, int direction)
{
    Collect(m_start, out, direction);
}

void DeviceFinder::CollectFrom(Common::shared_ptr<Device> device, DeviceList& out, int direction)
{
    if (Matches(device)) {
        out.push_back(device);
    }
    if (direction == 1) {
        if (device->HasParent()) {
            Collect(device->GetParent(), out, direction);
        }
    } else if (direction == 2) {
        DeviceList children;
        for (DeviceList::iterator it = device->ChildrenBegin(); it != device->ChildrenEnd(); ++it) {
            children.push_back(*it);
        }
        for (DeviceList::iterator it = children.begin(); it != children.end(); ++it) {
            Collect(*it, out, direction);
        }
    }
}

void DeviceFinder::Collect(Common::shared_ptr<Device> device, DeviceList& out, int direction)
{
    if (!device || !device->IsAlive()) {
        return;
    }
    CollectFrom(device, out, direction);
}

DeletedDeviceFinder::DeletedDeviceFinder(Common::shared_ptr<Device> start) : DeviceFinder(start) {}

void DeletedDeviceFinder::Collect(Common::shared_ptr<Device> device, DeviceList& out, int direction)
{
    if (!device) {
        return;
    }
    CollectFrom(device, out, direction);
}

} // namespace Core

Common::shared_ptr<Core::Device> FindStorageSystem(Common::shared_ptr<Core::Device> device)
{
    static const char* const types[] = {"ATTR_VALUE_TYPE_STORAGE_SYSTEM", "ATTR_VALUE_TYPE_ARRAY_CONTROLLER",
                                        "ATTR_VALUE_TYPE_HBA"};
    Core::DeviceFinder finder(device);
    for (const char* type : types) {
        finder.AddAttribute(Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue(type)));
        Common::shared_ptr<Core::Device> found = finder.Find(1);
        if (found) {
            return found;
        }
    }
    return Common::shared_ptr<Core::Device>();
}
