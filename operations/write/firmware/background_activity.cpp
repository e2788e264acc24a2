/*
 * Pauses or resumes a controller's background activity by sending it one command. GetCapability
 * offers the state and hot-plug arguments with their values, the filter handed out by pFilterImpl
 * decides whether a device can take the operation, and Visit turns the arguments into a pause or a
 * resume. The names that Visit compares are the same constants that GetCapability offers, so a
 * renamed value changes in both places at once.
 */
#include "operations/write/firmware/background_activity.h"

#include "command/bmic/controller_commands.h"
#include "command/bmic/traits.h"
#include "operations/common/operation_helpers.h"
#include "operations/filters/controller_state_filters.h"
#include "schema/command/command_sender.h"
#include "schema/filters/controller_filters.h"

namespace {

const char* const kState = "ATTR_NAME_BACKGROUND_ACTIVITY_STATE";
const char* const kDisable = "ATTR_VALUE_BACKGROUND_ACTIVITY_STATE_DISABLE";
const char* const kEnable = "ATTR_VALUE_BACKGROUND_ACTIVITY_STATE_ENABLE";
const char* const kHotPlug = "ATTR_NAME_DISABLE_HOTPLUG_EVENTS";
const char* const kHotPlugTrue = "ATTR_VALUE_DISABLE_HOTPLUG_EVENTS_TRUE";

// Both arguments take a single string from a fixed list, so they share this shape; the caller adds
// the permitted values as children.
Common::shared_ptr<Core::Capability> ClosedClass(const char* name)
{
    return Common::shared_ptr<Core::Capability>(new CapabilityClass(name, "ATTR_VALUE_INSTANCE_TYPE_STRING",
                                                                    "ATTR_VALUE_CARDINALITY_SINGLE",
                                                                    "ATTR_VALUE_ACTION_ABSOLUTE",
                                                                    "ATTR_VALUE_INSTANCE_RANGE_CLOSED"));
}

} // namespace

namespace Operations {

WriteBackgroundActivity::WriteBackgroundActivity() : Core::DeviceOperation(7) {}

Common::string WriteBackgroundActivity::GetName() const
{
    return "OPERATION_WRITE_SET_BACKGROUND_ACTIVITY_STATE";
}

std::int32_t WriteBackgroundActivity::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Filter> WriteBackgroundActivity::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new WriteBackgroundActivityFilter());
}

// Nothing is read from the device here, so the last flag stays false on every value and neither
// state is marked.
Common::shared_ptr<Core::Capability> WriteBackgroundActivity::GetCapability(Common::shared_ptr<Core::Device>)
{
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    Common::shared_ptr<Core::Capability> state = ClosedClass(kState);
    state->AddChild(Common::shared_ptr<Core::Capability>(new CapabilityInstance(kEnable, false, false)));
    state->AddChild(Common::shared_ptr<Core::Capability>(new CapabilityInstance(kDisable, false, false)));
    root->AddChild(state);
    Common::shared_ptr<Core::Capability> hotPlug = ClosedClass(kHotPlug);
    // The first flag is true on the value that Visit assumes when the argument is absent; change
    // the two together.
    hotPlug->AddChild(Common::shared_ptr<Core::Capability>(new CapabilityInstance(kHotPlugTrue, true, false)));
    hotPlug->AddChild(Common::shared_ptr<Core::Capability>(
        new CapabilityInstance("ATTR_VALUE_DISABLE_HOTPLUG_EVENTS_FALSE", false, false)));
    root->AddChild(hotPlug);
    return root;
}

Core::OperationReturn WriteBackgroundActivity::Visit(Schema::ArrayController& controller)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    // Checked before a command is built, so a visit without a state sends nothing to the
    // controller.
    if (!HasArgument(kState)) {
        PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_MISSING", kState, &result);
        return result;
    }
    // The conditional applies to the whole "or": an absent argument gives 1, the TRUE value gives
    // 1, and a present argument with another value gives 0. Pause and resume both carry this flag.
    const std::uint32_t hotPlug = !HasArgument(kHotPlug) || HasArgumentValue(kHotPlug, kHotPlugTrue) ? 1 : 0;
    // A state that is neither value is refused rather than taken as done.
    if (HasArgumentValue(kState, kDisable)) {
        NoTransferControllerCommand<PauseBackgroundActivityTrait> pause(hotPlug);
        SendCommandAndPublishStatus(pause, controller, &result);
    } else if (HasArgumentValue(kState, kEnable)) {
        NoTransferControllerCommand<ResumeBackgroundActivityTrait> resume(hotPlug);
        SendCommandAndPublishStatus(resume, controller, &result);
    } else {
        PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_INVALID", kState, &result);
    }
    return result;
}

} // namespace Operations

// The second filter runs only when the first finds the device available; otherwise the first one's
// result, with its reason, is returned unchanged.
Core::FilterReturn WriteBackgroundActivityFilter::pApplyImpl(Common::shared_ptr<Core::Device> device)
{
    FilterIsVirtualStateCacheEmpty virtualState;
    Core::FilterReturn result = virtualState.Apply(device);
    if (!result.IsAvailable()) {
        return result;
    }
    FilterControllerStatus status;
    return status.Apply(device);
}
