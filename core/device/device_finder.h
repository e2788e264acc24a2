#pragma once

#include "common/list.h"
#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/attribute_source.h"
#include "core/device/device.h"
#include "core/device/device_interfaces.h"

namespace Core {

class Filter;

// Finds devices by attribute texts, offered operations, filters and held
// associations, walking up from the start device (direction 1) or down
// through its descendants in pre-order (direction 2). Any other direction
// tests the start device alone. Devices marked deleted end the walk.
class DeviceFinder {
public:
    explicit DeviceFinder(Common::shared_ptr<Device> start);
    ~DeviceFinder();

    // A criterion of a name already present replaces its value.
    void AddAttribute(const AttributePair& criterion);
    void AddOperation(const Common::string& operationName);

    Common::shared_ptr<Device> Find(int direction);
    void FindAll(DeviceList& out, int direction);
    bool Matches(const Common::shared_ptr<Device>& device);

    virtual void Collect(const Common::shared_ptr<Device>& device, DeviceList& out, int direction);

protected:
    Common::shared_ptr<Device> FindFrom(const Common::shared_ptr<Device>& device, int direction);
    void CollectFrom(const Common::shared_ptr<Device>& device, DeviceList& out, int direction);

private:
    // Only attribute criteria: a test that changes no device.
    bool AttributesOnly() const;

    Common::shared_ptr<Device> m_start;
    AttributeMap m_attributes;
    // The criteria's names and texts, made once rather than per device tested.
    Common::list<Common::pair<Common::string, Common::string>> m_attributeTexts;
    Common::list<Common::string> m_operations;
    Common::list<Common::string> m_associations;
    Common::list<Common::shared_ptr<Filter>> m_filters;
};

// The collecting walk also tests and walks through devices marked deleted.
class DeletedDeviceFinder : public DeviceFinder {
public:
    explicit DeletedDeviceFinder(Common::shared_ptr<Device> start);

    void Collect(const Common::shared_ptr<Device>& device, DeviceList& out, int direction) override;
};

} // namespace Core

// The storage domain of a device: the nearest storage system at or above
// it, else the nearest array controller, else the nearest host bus adapter.
Common::shared_ptr<Core::Device> FindStorageSystem(Common::shared_ptr<Core::Device> device);
