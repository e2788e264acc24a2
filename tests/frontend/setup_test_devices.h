#pragma once

// Hand-built devices and operations for the set-up and helper tests: a
// test node class per tag, operations whose visit records the arguments it
// was given and answers a chosen status, and capability trees built from a
// compact description.

#include <string>
#include <utility>
#include <vector>

#include "core/operation/capability.h"
#include "core/test_devices.h"

namespace SetupTest {

typedef std::vector<std::pair<std::string, std::string>> Arguments;

inline Arguments ArgumentsOf(Core::DeviceOperation& operation)
{
    Arguments seen;
    for (Core::DeviceOperation::ArgumentList::iterator it = operation.ArgumentsBegin(); it != operation.ArgumentsEnd();
         ++it) {
        EXPECT_EQ(it->first, Core::DeviceOperation::ACTION_ABSOLUTE_SET);
        seen.emplace_back(TestTree::Text(it->second.first), TestTree::Text(it->second.second.AsString()));
    }
    return seen;
}

// An operation that keeps the arguments of its last visit, answers a fixed
// result and describes its arguments with a given capability tree.
template <int Tag>
class Recording : public TestTree::Operation<Tag> {
public:
    Recording(const std::string& name, const Core::OperationReturn& answer,
              Common::shared_ptr<Core::Capability> capability = Common::shared_ptr<Core::Capability>())
        : TestTree::Operation<Tag>(name, Core::DeviceOperation::KIND_WRITE, 7,
                                   [this](TestTree::Node<Tag>&, Core::DeviceOperation& self) {
                                       ++visits;
                                       arguments = ArgumentsOf(self);
                                       return m_answer;
                                   }),
          m_answer(answer), m_capability(capability)
    {
    }

    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override
    {
        if (m_capability) {
            return m_capability;
        }
        return Core::DeviceOperation::GetCapability(device);
    }

    int visits = 0;
    Arguments arguments;

private:
    Core::OperationReturn m_answer;
    Common::shared_ptr<Core::Capability> m_capability;
};

inline Core::OperationReturn Success() { return Core::OperationReturn("ATTR_VALUE_STATUS_SUCCESS"); }

inline Core::OperationReturn FailureWithReason(const char* reason)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_FAILURE");
    result.AddAttribute(Core::AttributePair("ATTR_NAME_OPERATION_FAILURE_REASON", Core::AttributeValue(reason)));
    return result;
}

// Capability nodes.
inline Common::shared_ptr<Core::Capability> Root() { return Common::shared_ptr<Core::Capability>(new Core::Capability()); }

inline Common::shared_ptr<Core::Capability> Class(const char* attributeName, const char* range = "")
{
    return Common::shared_ptr<Core::Capability>(new CapabilityClass(
        Core::AttributeValue(attributeName), Core::AttributeValue("ATTR_VALUE_INSTANCE_TYPE_TEXT"),
        Core::AttributeValue("ATTR_VALUE_CARDINALITY_ONE"), Core::AttributeValue("ATTR_VALUE_ACTION_SET"),
        Core::AttributeValue(range)));
}

inline Common::shared_ptr<Core::Capability> Instance(const char* value, bool isDefault = false, bool isCurrent = false)
{
    return Common::shared_ptr<Core::Capability>(new CapabilityInstance(Core::AttributeValue(value), isDefault, isCurrent));
}

inline void Set(const Common::shared_ptr<Core::Capability>& node, const char* name, const char* value)
{
    node->AddAttribute(Core::AttributePair(name, Core::AttributeValue(value)));
}

// Adds a child and answers it, so trees can be written top-down.
inline Common::shared_ptr<Core::Capability> Under(const Common::shared_ptr<Core::Capability>& parent,
                                                  const Common::shared_ptr<Core::Capability>& child)
{
    parent->AddChild(child);
    return child;
}

} // namespace SetupTest
