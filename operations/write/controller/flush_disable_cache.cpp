/*
 * Sends the controller a cache command whose first data byte chooses between flushing only and
 * flushing with disabling. GetCapability offers the two choices, and Visit turns the chosen one
 * into that byte. The filter, defined at the end outside the namespace, tests cache state, cache
 * board and redundancy role; Visit does not repeat these tests, so the filter has to come first.
 */
#include "operations/write/controller/flush_disable_cache.h"

#include "command/bmic/controller_commands.h"
#include "command/bmic/traits.h"
#include "operations/common/operation_helpers.h"
#include "operations/filters/controller_state_filters.h"
#include "schema/command/command_sender.h"

namespace {

const char* const kFlag = "ATTR_NAME_CACHE_FLAG";
const char* const kDisable = "ATTR_VALUE_CACHE_FLAG_DISABLE";

} // namespace

namespace Operations {

WriteFlushDisableCache::WriteFlushDisableCache() : Core::DeviceOperation(7) {}

Common::string WriteFlushDisableCache::GetName() const
{
    return "OPERATION_WRITE_FLUSH_DISABLE_CACHE";
}

std::int32_t WriteFlushDisableCache::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Filter> WriteFlushDisableCache::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new FlushDisableCacheFilter());
}

// The device is not consulted: the same closed pair of choices is offered for every controller,
// and fitness is left to the filter.
Common::shared_ptr<Core::Capability> WriteFlushDisableCache::GetCapability(Common::shared_ptr<Core::Device>)
{
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    Common::shared_ptr<Core::Capability> flag(new CapabilityClass(kFlag, "ATTR_VALUE_INSTANCE_TYPE_STRING",
                                                                  "ATTR_VALUE_CARDINALITY_SINGLE",
                                                                  "ATTR_VALUE_ACTION_ABSOLUTE",
                                                                  "ATTR_VALUE_INSTANCE_RANGE_CLOSED"));
    flag->AddChild(Common::shared_ptr<Core::Capability>(new CapabilityInstance(kDisable, false, false)));
    flag->AddChild(
        Common::shared_ptr<Core::Capability>(new CapabilityInstance("ATTR_VALUE_CACHE_FLAG_FLUSH", true, false)));
    root->AddChild(flag);
    return root;
}

Core::OperationReturn WriteFlushDisableCache::Visit(Schema::ArrayController& controller)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    // Without the flag nothing is sent, so a forgotten argument does not turn into a plain flush.
    if (!HasArgument(kFlag)) {
        PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_MISSING", kFlag, &result);
        return result;
    }
    Common::copy_ptr<_FLUSH_DISABLE_CACHE> block;
    block.allocate(1);
    unsigned char* bytes = reinterpret_cast<unsigned char*>(block.get());
    // Disabling needs an exact match: the disable value gives 1, and any other value gives 0, the
    // same as the flush choice. The byte is set before the command receives the block.
    bytes[0] = HasArgumentValue(kFlag, kDisable) ? 1 : 0;
    SetControllerCommand<FlushDisableCacheTrait> command(0, 0, block);
    SendCommandAndPublishStatus(command, controller, &result);
    return result;
}

} // namespace Operations

Core::FilterReturn FlushDisableCacheFilter::pApplyImpl(Common::shared_ptr<Core::Device> device)
{
    FilterIsVirtualStateCacheEmpty empty;
    Core::FilterReturn result = empty.Apply(device);
    // Leaving at once keeps the cache filter's own reason from being replaced by a later one.
    if (!result.IsAvailable()) {
        return result;
    }
    if (!device->HasAttributeValue("ATTR_NAME_CACHE_BOARD_PRESENT", "ATTR_VALUE_CACHE_BOARD_PRESENT_TRUE")) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_CACHE_BOARD_NOT_PRESENT");
        return result;
    }
    // The role matters only where a redundant state is published. A controller without the
    // attribute passes, whereas the filter for disabling the other controller refuses it; one that
    // has it must be active or primary.
    if (device->HasAttribute("ATTR_NAME_REDUNDANT_STATE") &&
        !device->HasAttributeValue("ATTR_NAME_REDUNDANT_STATE", "ATTR_VALUE_REDUNDANT_STATE_ACTIVE") &&
        !device->HasAttributeValue("ATTR_NAME_REDUNDANT_STATE", "ATTR_VALUE_REDUNDANT_STATE_PRIMARY")) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_ACTIVE_OR_PRIMARY_ARRAY_CONTROLLER");
    }
    return result;
}
