/*
 * Fills a fault request whose first three 32-bit words are the delay to the first error, the delay
 * between errors and the fault type, and sends it to an array controller. The three arguments are
 * optional: Visit falls back to 1, 0 and lockup, the same defaults that GetCapability publishes.
 * These defaults are written down in both methods and have to be changed together.
 */
#include "operations/write/maintain/inject_fault.h"

#include <cstring>

#include "command/bmic/controller_commands.h"
#include "command/bmic/traits.h"
#include "core/operation/filter.h"
#include "operations/common/operation_helpers.h"
#include "schema/command/command_sender.h"

namespace {

const char* const kFirst = "ATTR_NAME_INJECT_FAULT_TIME_TO_FIRST_ERROR";
const char* const kBetween = "ATTR_NAME_INJECT_FAULT_TIME_BETWEEN_ERRORS";
const char* const kType = "ATTR_NAME_INJECT_FAULT_TYPE";
const char* const kLoop = "ATTR_VALUE_INJECT_FAULT_TYPE_INFINITE_LOOP";
const char* const kLockup = "ATTR_VALUE_INJECT_FAULT_TYPE_LOCKUP";

class WriteSetInjectFaultFilter : public Core::Filter {
private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device>) override { return Core::FilterReturn(); }
};

// Writes the lowest byte first whatever the byte order of the host, so 0x00000102 becomes 02 01 00
// 00. The caller must have four bytes of room from the offset on.
void PutDWord(unsigned char* bytes, std::size_t offset, std::uint32_t value)
{
    for (std::size_t i = 0; i < 4; ++i) {
        bytes[offset + i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

// Takes the minimum, the default and the one listed instance from the same number, so they cannot
// drift apart: 1 for the first error, 0 for the gap between errors.
Common::shared_ptr<Core::Capability> TimeClass(const char* name, unsigned int least)
{
    Common::shared_ptr<Core::Capability> node(new CapabilityClass(name, "ATTR_VALUE_INSTANCE_TYPE_BLOCK",
                                                                  "ATTR_VALUE_CARDINALITY_SINGLE",
                                                                  "ATTR_VALUE_ACTION_ABSOLUTE",
                                                                  "ATTR_VALUE_INSTANCE_RANGE_OPEN"));
    Core::AttributePublisher::PublishAttribute(*node,
                                               Core::AttributePair("ATTR_NAME_MINIMUM_VALUE", Core::AttributeValue(least)));
    Core::AttributePublisher::PublishAttribute(*node,
                                               Core::AttributePair("ATTR_NAME_DEFAULT_VALUE", Core::AttributeValue(least)));
    // The instance itself is not marked as the default; the default goes out as an attribute of
    // the node instead.
    node->AddChild(Common::shared_ptr<Core::Capability>(new CapabilityInstance(Core::AttributeValue(least), false, false)));
    return node;
}

} // namespace

namespace Operations {

WriteSetInjectFault::WriteSetInjectFault() : Core::DeviceOperation(7) {}

Common::string WriteSetInjectFault::GetName() const
{
    return "OPERATION_WRITE_INJECT_FAULT";
}

std::int32_t WriteSetInjectFault::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Filter> WriteSetInjectFault::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new WriteSetInjectFaultFilter());
}

Common::shared_ptr<Core::Capability> WriteSetInjectFault::GetCapability(Common::shared_ptr<Core::Device>)
{
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    root->AddChild(TimeClass(kFirst, 1));
    root->AddChild(TimeClass(kBetween, 0));
    Common::shared_ptr<Core::Capability> type(new CapabilityClass(kType, "ATTR_VALUE_INSTANCE_TYPE_STRING",
                                                                  "ATTR_VALUE_CARDINALITY_SINGLE",
                                                                  "ATTR_VALUE_ACTION_ABSOLUTE",
                                                                  "ATTR_VALUE_INSTANCE_RANGE_CLOSED"));
    type->AddChild(Common::shared_ptr<Core::Capability>(new CapabilityInstance(kLoop, false, false)));
    // The marked default has to agree with the type Visit sends when the argument is absent, which
    // is 2.
    type->AddChild(Common::shared_ptr<Core::Capability>(new CapabilityInstance(kLockup, true, false)));
    root->AddChild(type);
    return root;
}

// A refused request keeps the sender's failure: the controller holds no fault.
Core::OperationReturn WriteSetInjectFault::Visit(Schema::ArrayController& controller)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    Common::copy_ptr<_INJECT_FAULT> block;
    block.allocate(1);
    unsigned char* bytes = reinterpret_cast<unsigned char*>(block.get());
    // Clears the whole record, so whatever lies beyond the three words written below goes out as
    // zero.
    std::memset(bytes, 0, block.byteSize);
    // Type 2 stands for a lockup. It also remains when the type is absent or is any text other
    // than the loop value, since only that value is tested for.
    std::uint32_t failureType = 2;
    PutDWord(bytes, 0, HasArgument(kFirst) ? StringToUInt32Value(GetArgumentString(kFirst)) : 1);
    PutDWord(bytes, 4, HasArgument(kBetween) ? StringToUInt32Value(GetArgumentString(kBetween)) : 0);
    if (HasArgumentValue(kType, kLoop)) {
        failureType = 1;
    }
    // A first delay of 60, a gap of 10 and the loop type give the bytes 3C 00 00 00, 0A 00 00 00,
    // 01 00 00 00.
    PutDWord(bytes, 8, failureType);
    SetControllerCommand<InjectFaultTrait> command(0, 0, block);
    // The sender reports through `result`, which is why its own return value is not used here.
    SendCommandAndPublishStatus(command, controller, &result);
    return result;
}

} // namespace Operations
