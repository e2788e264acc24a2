#pragma once

#include <cstdint>

#include "common/allocator.h"
#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/device.h"
#include "core/device/device_cast.h"
#include "core/device/device_composite.h"
#include "core/operation/device_operation.h"
#include "core/operation/operation_registry.h"

namespace Common {

// Gives a device class its Clone: a new object made by the class's own copy
// constructor, in a pointer of its own. Adds no data.
template <class B, class P, class X>
class CloneableInherit : public B {
public:
    P Clone() override { return P(new X(static_cast<const X&>(*this))); }

protected:
    CloneableInherit() {}
    CloneableInherit(const CloneableInherit& other) : B(other) {}
};

} // namespace Common

namespace Schema {

// Unsigned decimal text ("%u").
Common::string DecimalText(std::uint32_t value);

// The identity path of the device's storage domain, searched from its parent
// upwards; empty for a device outside a tree or without such an ancestor, so
// such a device is named by its tag and value alone.
Common::string DomainPath(Core::Device& device);

// The identity path of the device's parent; empty without one.
Common::string ParentPath(Core::Device& device);

// The double dispatch: the operation meets the visitor of the device's own
// class, or the result says the operation cannot reach this device.
template <class Visitor, class X>
Core::OperationReturn AcceptVisitor(X& device, Core::VisitorDevice& operation)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE");
    Visitor* visitor = Core::DeviceCast<Visitor>(&operation);
    if (visitor != nullptr) {
        result = visitor->Visit(device);
    }
    return result;
}

} // namespace Schema
