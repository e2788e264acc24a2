/*
 * Maps three named rescan modes onto two on/off switches, one held in this process and one held by
 * the driver. The write handler turns the requested name into a wanted pair, stores the process
 * half at once and touches the driver half only on a difference. The capability builder runs the
 * same mapping backwards, reading both switches to mark the mode in force.
 */
#include "operations/write/controller/bus_rescan.h"

#include <cstdint>

#include "driver/api/dexmo_api.h"
#include "operations/common/operation_helpers.h"

namespace {

const char* const kArgument = "ATTR_NAME_BUS_RESCAN_TYPE";
const char* const kAllEnabled = "ATTR_VALUE_BUS_RESCAN_TYPE_ALL_ENABLED";
const char* const kAllDisabled = "ATTR_VALUE_BUS_RESCAN_TYPE_ALL_DISABLED";
const char* const kDiscoveryDisabled = "ATTR_VALUE_BUS_RESCAN_TYPE_DISCOVERY_DISABLED";

const std::uint32_t kRescanSwitch = 1;

bool g_busRescan = true;

// The last argument gives the direction: 1 here sends the value, while 0 in IsDriverRescanSwitchOn
// has the call fill it in.
void WriteDriverSwitch(std::uint32_t value)
{
    // A refused write is not reported: the process-wide switch stands.
    DexmoRescanSwitch(kRescanSwitch, &value, 1);
}

void AddInstance(Common::shared_ptr<Core::Capability>& parent, const char* value, bool isDefault, bool isCurrent)
{
    parent->AddChild(
        Common::shared_ptr<Core::Capability>(new CapabilityInstance(Core::AttributeValue(value), isDefault, isCurrent)));
}

} // namespace

bool IsBusRescanEnabled()
{
    return g_busRescan;
}

bool IsDriverRescanSwitchOn()
{
    std::uint32_t value = 1;
    if (DexmoRescanSwitch(kRescanSwitch, &value, 0) != kDXSInfoNoErr) {
        return true;
    }
    return value == 1;
}

namespace Operations {

WriteBusRescanType::WriteBusRescanType() : Core::DeviceOperation(7) {}

Common::string WriteBusRescanType::GetName() const
{
    return "OPERATION_WRITE_BUS_RESCAN_TYPE";
}

std::int32_t WriteBusRescanType::GetKind() const
{
    return KIND_WRITE;
}

// No mode is current when the process switch is off and the driver's reads on, as after
// ALL_DISABLED with a driver switch that cannot be read. ALL_ENABLED is the default whatever the
// state.
Common::shared_ptr<Core::Capability> WriteBusRescanType::GetCapability(Common::shared_ptr<Core::Device>)
{
    const bool driverOn = IsDriverRescanSwitchOn();
    const bool processOn = IsBusRescanEnabled();
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    Common::shared_ptr<Core::Capability> argument(new CapabilityClass(
        Core::AttributeValue(kArgument), Core::AttributeValue("ATTR_VALUE_INSTANCE_TYPE_STRING"),
        Core::AttributeValue("ATTR_VALUE_CARDINALITY_SINGLE"), Core::AttributeValue("ATTR_VALUE_ACTION_ABSOLUTE"),
        Core::AttributeValue("ATTR_VALUE_INSTANCE_RANGE_CLOSED")));
    root->AddChild(argument);
    AddInstance(argument, kAllDisabled, false, !processOn && !driverOn);
    AddInstance(argument, kAllEnabled, true, processOn && driverOn);
    AddInstance(argument, kDiscoveryDisabled, false, processOn && !driverOn);
    return root;
}

// With the process switch first, ALL_ENABLED means on/on, ALL_DISABLED off/off and
// DISCOVERY_DISABLED on/off. A missing or unknown value returns before either switch has changed.
Core::OperationReturn WriteBusRescanType::Visit(Schema::ModRoot&)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    if (!HasArgument(kArgument)) {
        PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_MISSING", kArgument, &result);
        return result;
    }
    const Common::string type = GetArgumentString(kArgument);
    // Starts false because two of the three modes want the driver switch off; only ALL_ENABLED
    // raises it.
    bool driverWanted = false;
    if (type == kAllEnabled) {
        g_busRescan = true;
        driverWanted = true;
    } else if (type == kAllDisabled) {
        g_busRescan = false;
    } else if (type == kDiscoveryDisabled) {
        g_busRescan = true;
    } else {
        PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_INVALID", kArgument, &result);
        return result;
    }
    // The driver's switch is written only when it differs from the wish; an
    // unreadable switch counts as on.
    const bool driverOn = IsDriverRescanSwitchOn();
    if (driverWanted && !driverOn) {
        WriteDriverSwitch(1);
    } else if (!driverWanted && driverOn) {
        WriteDriverSwitch(0);
    }
    return result;
}

} // namespace Operations
