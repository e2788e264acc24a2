#include "schema/frame/device_class.h"

#include <cstdio>

#include "core/device/device_finder.h"

namespace Schema {

Common::string DecimalText(std::uint32_t value)
{
    char buffer[16] = {0};
    std::snprintf(buffer, sizeof(buffer), "%u", static_cast<unsigned int>(value));
    return Common::string(buffer);
}

Common::string DomainPath(Core::Device& device)
{
    Common::shared_ptr<Core::Device> parent = device.GetParent();
    if (!parent) {
        return Common::string();
    }
    Common::shared_ptr<Core::Device> domain = FindStorageSystem(parent);
    return domain ? domain->GetUniqueId() : Common::string();
}

Common::string ParentPath(Core::Device& device)
{
    Common::shared_ptr<Core::Device> parent = device.GetParent();
    return parent ? parent->GetUniqueId() : Common::string();
}

} // namespace Schema
