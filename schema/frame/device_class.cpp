/*
 * Supplies the text pieces that device classes join into their unique ids: decimal numbers and the
 * ids of the parent or the storage domain.
 */
#include "schema/frame/device_class.h"

#include "common/convert.h"
#include "core/device/device_finder.h"

namespace Schema {

Common::string DecimalText(std::uint32_t value)
{
    // Without the formatter: every drive found makes its number's text.
    return UInt32ValueToString(static_cast<unsigned int>(value));
}

Common::string DomainPath(Core::Device& device)
{
    Common::shared_ptr<Core::Device> parent = device.GetParent();
    if (!parent) {
        return Common::string();
    }
    // Starting at the parent means a storage system is not taken for its own domain.
    Common::shared_ptr<Core::Device> domain = FindStorageSystem(parent);
    return domain ? domain->GetUniqueId() : Common::string();
}

Common::string ParentPath(Core::Device& device)
{
    Common::shared_ptr<Core::Device> parent = device.GetParent();
    return parent ? parent->GetUniqueId() : Common::string();
}

} // namespace Schema
