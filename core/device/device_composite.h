#pragma once

#include "core/device/device.h"

namespace Core {

// The device that has children; the list owns them, in the order added.
class DeviceComposite : public Device {
public:
    ~DeviceComposite() override = 0;

    DeviceList::iterator ChildrenBegin() override;
    DeviceList::iterator ChildrenEnd() override;
    bool AddChild(Common::shared_ptr<Device> child) override;
    DeviceList::iterator RemoveChild(Common::shared_ptr<Device> child) override;

protected:
    DeviceComposite();
    // Children are copied only by CloneTree.
    DeviceComposite(const DeviceComposite& other);

private:
    DeviceList m_children;
};

} // namespace Core
