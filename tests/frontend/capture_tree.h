/*
 * Builds device trees in memory from one concrete DeviceComposite, so capture code can run without
 * hardware. makeRoot gives the top, add hangs typed children below a parent, and associate links
 * devices that already exist. drive is add with the location, size and interface of a physical
 * drive filled in.
 */
#pragma once

// Hand-built device trees for the capture tests: plain devices that publish
// whatever attributes and associations a test gives them.

#include <initializer_list>
#include <string>
#include <utility>

#include "common/any.h"
#include "core/device/device_association.h"
#include "core/device/device_composite.h"
#include "core/device/self_reference.h"

namespace CaptureTree {

typedef Common::shared_ptr<Core::Device> DevicePtr;
// An initializer_list does not own its elements. Pass it as an argument or name it in the scope
// that uses it; a stored copy would dangle.
typedef std::initializer_list<std::pair<const char*, const char*>> Attributes;

class TestDevice : public Core::DeviceComposite {
public:
    explicit TestDevice(bool root = false) : m_root(root), m_self(this) {}
    // The copy needs a self reference to itself; taking over the other device's would lead back to
    // the original.
    TestDevice(const TestDevice& other) : Core::DeviceComposite(other), m_root(other.m_root), m_self(this) {}

    // Every device is its own: nothing merges when added.
    bool Equals(Core::Device* other) override { return other == this; }
    Common::shared_ptr<Core::Device> GetSelf() override
    {
        // A root has no parent, so it shares itself through its own reference; other devices use
        // the base class.
        if (m_root)
            return m_self.Share<Core::Device>();
        return Core::DeviceComposite::GetSelf();
    }
    Common::string BuildUniqueId() override { return Common::string("test"); }
    Common::shared_ptr<Core::Device> Clone() override { return DevicePtr(new TestDevice(*this)); }
    Core::OperationReturn AcceptOperation(Core::VisitorDevice&) override { return Core::OperationReturn(); }

private:
    bool m_root;
    Core::SelfReference<TestDevice> m_self;
};

inline DevicePtr makeRoot() { return (new TestDevice(true))->GetSelf(); }

inline void set(const DevicePtr& device, const char* name, const char* value)
{
    device->AddAttribute(Core::AttributePair(name, Core::AttributeValue(value)));
}

inline void setAll(const DevicePtr& device, Attributes attributes)
{
    for (const auto& attribute : attributes)
        set(device, attribute.first, attribute.second);
}

inline void setPrivate(const DevicePtr& device, const char* name, const char* value)
{
    // The Any holds a Common::string, not a char pointer, so the text is copied in.
    device->AddPrivateAttribute(Core::PrivateAttributePair(name, Common::Any(Common::string(value))));
}

// A new child of the parent with its type and attributes.
inline DevicePtr add(const DevicePtr& parent, const char* type, Attributes attributes = {})
{
    DevicePtr child(new TestDevice());
    set(child, "ATTR_NAME_TYPE", type);
    // Type and attributes are in place before the parent receives the child.
    setAll(child, attributes);
    parent->AddDevice(child);
    return child;
}

inline void associate(const DevicePtr& owner, const char* name, std::initializer_list<DevicePtr> devices)
{
    // Links only: associating a device does not add it below the owner.
    Common::shared_ptr<Core::DeviceAssociation> association(new Core::DeviceAssociation(name));
    for (const DevicePtr& device : devices)
        association->AddDevice(device);
    owner->AttachAssociation(association);
}

// A physical drive below the parent at port:box:bay.
inline DevicePtr drive(const DevicePtr& parent, const char* port, const char* box, const char* bay,
                       const char* blocks = "286749488", const char* interfaceValue = "ATTR_VALUE_INTERFACE_SAS")
{
    // The default of 286749488 blocks is about 146.8 GB at 512 bytes each.
    return add(parent, "ATTR_VALUE_TYPE_PHYSICAL_DRIVE",
               {{"ATTR_NAME_PORT", port},
                {"ATTR_NAME_BOX", box},
                {"ATTR_NAME_BAY", bay},
                {"ATTR_NAME_TOTAL_BLOCKS", blocks},
                {"ATTR_NAME_INTERFACE", interfaceValue}});
}

// Passing the length keeps any NUL inside the text.
inline std::string text(const Common::string& value) { return std::string(value.c_str(), value.length()); }

} // namespace CaptureTree
