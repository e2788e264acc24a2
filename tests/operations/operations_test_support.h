/*
 * Lets an operation test build a device tree from a bare root, run an operation on a device in it
 * and read the returned status, the device's attributes and its children as std::string and
 * std::vector values.
 */
#pragma once

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/device.h"
#include "core/device/mod_root.h"
#include "core/operation/device_operation.h"

namespace OperationsTest {

inline std::string text(const Common::string& s) { return std::string(s.c_str()); }

// The raw pointer is not kept, so the shared pointer that GetSelf returns is the caller's hold on
// the new root.
inline Common::shared_ptr<Core::Device> NewRoot() { return (new Schema::ModRoot())->GetSelf(); }

typedef std::vector<std::pair<std::string, std::string>> Arguments;

// Performs a new operation of the class on the device with absolute
// arguments, in order.
template <class T>
Core::OperationReturn Perform(const Common::shared_ptr<Core::Device>& device, const Arguments& arguments = {})
{
    Common::shared_ptr<Core::DeviceOperation> operation(new T());
    for (const auto& argument : arguments) {
        operation->AddArgument(Core::DeviceOperation::ACTION_ABSOLUTE_SET, argument.first.c_str(),
                               Core::AttributeValue(argument.second.c_str()));
    }
    return device->PerformOperation(operation);
}

inline std::string Status(const Core::OperationReturn& result) { return text(result.GetAttributeString("ATTR_NAME_STATUS")); }

inline std::string Attr(const Common::shared_ptr<Core::Device>& device, const char* name)
{
    return text(device->GetAttributeString(name));
}

// Copies the child pointers in iterator order, so a test can index them and loop over them apart
// from the device's own list.
inline std::vector<Common::shared_ptr<Core::Device>> Children(const Common::shared_ptr<Core::Device>& device)
{
    std::vector<Common::shared_ptr<Core::Device>> children;
    for (Core::DeviceList::iterator it = device->ChildrenBegin(); it != device->ChildrenEnd(); ++it) {
        children.push_back(*it);
    }
    return children;
}

} // namespace OperationsTest
