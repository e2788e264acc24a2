#pragma once

// The small pieces every encryption write is built from: attribute tests,
// failures and missing arguments in a result, the capability nodes of the
// encryption arguments, and filters made of a function.

#include <string>

#include "common/shared_ptr.h"
#include "core/device/device.h"
#include "core/operation/capability.h"
#include "core/operation/device_operation.h"
#include "core/operation/filter.h"
#include "core/operation/operation_return.h"
#include "operations/common/operation_helpers.h"
#include "operations/filters/controller_state_filters.h"

namespace EncryptionSupport {

typedef Common::shared_ptr<Core::Device> DevicePtr;
typedef Common::shared_ptr<Core::Capability> CapabilityPtr;

inline bool Is(const Core::Device& device, const char* name, const char* value)
{
    return device.HasAttributeValue(name, value);
}

// A failure with its reason, replacing whatever the result held.
inline void Fail(Core::OperationReturn& result, const char* reason)
{
    result = Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
    Core::AttributePublisher::PublishAttribute(
        result, Core::AttributePair("ATTR_NAME_OPERATION_FAILURE_REASON", Core::AttributeValue(reason)));
}

// True (with the status published) when the argument is missing.
inline bool Missing(const Core::DeviceOperation& operation, const char* name, Core::OperationReturn& result)
{
    if (operation.HasArgument(name)) {
        return false;
    }
    PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_MISSING", name, &result);
    return true;
}

// The closed or open text class of a capability.
inline CapabilityPtr TextClass(const char* name, bool closed)
{
    return CapabilityPtr(new CapabilityClass(name, "ATTR_VALUE_INSTANCE_TYPE_STRING", "ATTR_VALUE_CARDINALITY_SINGLE",
                                             "ATTR_VALUE_ACTION_ABSOLUTE",
                                             closed ? "ATTR_VALUE_INSTANCE_RANGE_CLOSED"
                                                    : "ATTR_VALUE_INSTANCE_RANGE_OPEN"));
}

inline CapabilityPtr Instance(const char* value, bool isDefault = false, bool isCurrent = false)
{
    return CapabilityPtr(new CapabilityInstance(value, isDefault, isCurrent));
}

inline void Bound(Core::Capability& node, const char* name, long value)
{
    Core::AttributePublisher::PublishAttribute(
        node, Core::AttributePair(name, Core::AttributeValue(std::to_string(value).c_str())));
}

// An open text class with one empty instance and its length bounds (a
// negative minimum: none).
inline CapabilityPtr LengthClass(const char* name, int minimum, int maximum)
{
    CapabilityPtr node = TextClass(name, false);
    node->AddChild(Instance(""));
    if (minimum >= 0) {
        Bound(*node, "ATTR_NAME_MINIMUM_VALUE", minimum);
    }
    Bound(*node, "ATTR_NAME_MAXIMUM_VALUE", maximum);
    return node;
}

inline CapabilityPtr Root()
{
    return CapabilityPtr(new Core::Capability());
}

// A filter whose answer a function computes.
template <Core::FilterReturn (*Check)(DevicePtr)>
class FunctionFilter : public Core::Filter {
private:
    Core::FilterReturn pApplyImpl(DevicePtr device) override { return Check(device); }
};

template <Core::FilterReturn (*Check)(DevicePtr)>
Common::shared_ptr<Core::Filter> NewFilter()
{
    return Common::shared_ptr<Core::Filter>(new FunctionFilter<Check>());
}

// The lockout filter's answer, while the answer is still available.
inline void ApplyLockout(DevicePtr device, Core::FilterReturn& answer)
{
    if (!answer.IsAvailable()) {
        return;
    }
    FilterEncryptionCheckControllerLockout lockout;
    answer = lockout.Apply(device);
}

}  // namespace EncryptionSupport
