#pragma once

#include <string>

#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/device.h"
#include "core/device/mod_root.h"

namespace SchemaTest {

inline std::string text(const Common::string& s)
{
    return std::string(s.c_str());
}

// A fresh tree root that children can reach as their parent.
inline Common::shared_ptr<Core::Device> NewRoot()
{
    return (new Schema::ModRoot())->GetSelf();
}

// Adds the device under the parent and answers the object that stays in the
// tree: the device itself, or the existing equal child it merged into.
inline Common::shared_ptr<Core::Device> Adopt(const Common::shared_ptr<Core::Device>& parent,
                                              const Common::shared_ptr<Core::Device>& device)
{
    parent->AddDevice(device);
    for (Core::DeviceList::iterator it = parent->ChildrenBegin(); it != parent->ChildrenEnd(); ++it) {
        if (it->get() == device.get() || device->Equals(it->get())) {
            return *it;
        }
    }
    return Common::shared_ptr<Core::Device>();
}

inline std::string Path(const Common::shared_ptr<Core::Device>& device)
{
    return text(device->GetUniqueId());
}

inline std::string Attr(const Common::shared_ptr<Core::Device>& device, const char* name)
{
    return text(device->GetAttributeString(name));
}

inline void Set(const Common::shared_ptr<Core::Device>& device, const char* name, const char* value)
{
    device->AddAttribute(Core::AttributePair(name, Core::AttributeValue(value)));
}

inline std::size_t ChildCount(const Common::shared_ptr<Core::Device>& device)
{
    std::size_t count = 0;
    for (Core::DeviceList::iterator it = device->ChildrenBegin(); it != device->ChildrenEnd(); ++it) {
        ++count;
    }
    return count;
}

} // namespace SchemaTest
