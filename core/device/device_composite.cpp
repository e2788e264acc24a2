/*
 * Stores a device's children and calls TreeChanged whenever the list changes, so that searches
 * remembered from the old tree are let go.
 */
#include "core/device/device_composite.h"

#include "core/device/tree_generation.h"

namespace Core {

DeviceComposite::DeviceComposite() {}

DeviceComposite::DeviceComposite(const DeviceComposite& other) : Device(other) {}

DeviceComposite::~DeviceComposite()
{
    if (!m_children.empty()) {
        TreeChanged();
    }
    m_children.clear();
}

DeviceList::iterator DeviceComposite::ChildrenBegin() { return m_children.begin(); }
DeviceList::iterator DeviceComposite::ChildrenEnd() { return m_children.end(); }

bool DeviceComposite::AddChild(Common::shared_ptr<Device> child)
{
    m_children.push_back(child);
    TreeChanged();
    return true;
}

DeviceList::iterator DeviceComposite::RemoveChild(Common::shared_ptr<Device> child)
{
    for (DeviceList::iterator it = m_children.begin(); it != m_children.end(); ++it) {
        if (it->get() == child.get()) {
            // The parameter is itself a shared pointer, so the child outlives the erase even when
            // the list held the last other reference.
            TreeChanged();
            return m_children.erase(it);
        }
    }
    return m_children.end();
}

} // namespace Core
