/*
 * Keeps a set of process-wide feature switches and lets callers list and change them by name. One
 * table ties each switch to its argument name and its on and off values, and both the capability
 * builder and the write handler walk it by index. Reads and writes of a switch go through two
 * small accessors, which send the generic-controller switch to the catalogue and keep the others
 * in a local array.
 */
#include "operations/write/controller/capability_mask.h"

#include "schema/catalogue/controller_catalogue.h"

namespace {

// A row's position in the table is its CapabilityMaskSwitch value, so a new switch needs its enum
// entry and its row at the same place. A missing row would leave null pointers where names are
// compared.
struct MaskRow {
    const char* argument;
    const char* onValue;
    const char* offValue;
};

// In the order the names are tested and the capability lists them.
const MaskRow kRows[CAPABILITY_MASK_COUNT] = {
    {"ATTR_NAME_CAPABILITY_MASK_EXPERIMENTAL", "ATTR_VALUE_CAPABILITY_MASK_EXPERIMENTAL_ENABLE",
     "ATTR_VALUE_CAPABILITY_MASK_EXPERIMENTAL_DISABLE"},
    {"ATTR_NAME_CAPABILITY_MASK_DRL", "ATTR_VALUE_CAPABILITY_MASK_DRL_ENABLE", "ATTR_VALUE_CAPABILITY_MASK_DRL_DISABLE"},
    {"ATTR_NAME_CAPABILITY_MASK_GENERIC_CONTROLLER", "ATTR_VALUE_CAPABILITY_MASK_GENERIC_CONTROLLER_ENABLE",
     "ATTR_VALUE_CAPABILITY_MASK_GENERIC_CONTROLLER_DISABLE"},
    {"ATTR_NAME_CAPABILITY_MASK_OFFLINE", "ATTR_VALUE_CAPABILITY_MASK_OFFLINE_ENABLE",
     "ATTR_VALUE_CAPABILITY_MASK_OFFLINE_DISABLE"},
    {"ATTR_NAME_CAPABILITY_MASK_QUARVEL_DEBUG", "ATTR_VALUE_CAPABILITY_MASK_QUARVEL_DEBUG_ENABLE",
     "ATTR_VALUE_CAPABILITY_MASK_QUARVEL_DEBUG_DISABLE"},
    {"ATTR_NAME_CAPABILITY_MASK_FLINDARO_DEBUG", "ATTR_VALUE_CAPABILITY_MASK_FLINDARO_DEBUG_ENABLE",
     "ATTR_VALUE_CAPABILITY_MASK_FLINDARO_DEBUG_DISABLE"},
    {"ATTR_NAME_CAPABILITY_MASK_ZRN_SCRIPTING", "ATTR_VALUE_CAPABILITY_MASK_ZRN_SCRIPTING_ENABLE",
     "ATTR_VALUE_CAPABILITY_MASK_ZRN_SCRIPTING_DISABLE"},
};

// Static storage starts every slot at false. The generic-controller slot stays false, since both
// accessors turn to the catalogue before they reach the array.
bool g_switches[CAPABILITY_MASK_COUNT] = {};

// Expects an index already matched to a row; the array write has no range test of its own.
void SetSwitch(int which, bool on)
{
    if (which == CAPABILITY_MASK_GENERIC_CONTROLLER) {
        SetGenericControllerSwitch(on);
        return;
    }
    g_switches[which] = on;
}

// Refuses no device: the result it returns carries no unavailable reason.
class WriteSetCapabilityMaskFilter : public Core::Filter {
private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device>) override { return Core::FilterReturn(); }
};

} // namespace

// The range test comes before the array access, so CAPABILITY_MASK_COUNT or a negative value reads
// as off.
bool IsCapabilityMaskOn(CapabilityMaskSwitch which)
{
    if (which == CAPABILITY_MASK_GENERIC_CONTROLLER) {
        return GenericControllerSwitch();
    }
    return which >= 0 && which < CAPABILITY_MASK_COUNT && g_switches[which];
}

namespace Operations {

WriteSetCapabilityMask::WriteSetCapabilityMask() : Core::DeviceOperation(7) {}

Common::string WriteSetCapabilityMask::GetName() const
{
    return "OPERATION_WRITE_SET_CAPABILITY_MASK";
}

std::int32_t WriteSetCapabilityMask::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Filter> WriteSetCapabilityMask::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new WriteSetCapabilityMaskFilter());
}

// For each switch the off value is the default and exactly one of the two values is current, read
// live through IsCapabilityMaskOn.
Common::shared_ptr<Core::Capability> WriteSetCapabilityMask::GetCapability(Common::shared_ptr<Core::Device>)
{
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    for (int i = 0; i < CAPABILITY_MASK_COUNT; ++i) {
        Common::shared_ptr<Core::Capability> argument(new CapabilityClass(
            Core::AttributeValue(kRows[i].argument), Core::AttributeValue("ATTR_VALUE_INSTANCE_TYPE_STRING"),
            Core::AttributeValue("ATTR_VALUE_CARDINALITY_SINGLE"), Core::AttributeValue("ATTR_VALUE_ACTION_ABSOLUTE"),
            Core::AttributeValue("ATTR_VALUE_INSTANCE_RANGE_CLOSED")));
        root->AddChild(argument);
        const bool on = IsCapabilityMaskOn(static_cast<CapabilityMaskSwitch>(i));
        argument->AddChild(Common::shared_ptr<Core::Capability>(
            new CapabilityInstance(Core::AttributeValue(kRows[i].onValue), false, on)));
        argument->AddChild(Common::shared_ptr<Core::Capability>(
            new CapabilityInstance(Core::AttributeValue(kRows[i].offValue), true, !on)));
    }
    return root;
}

// Arguments are applied one by one in list order, and an empty list succeeds without changing
// anything.
Core::OperationReturn WriteSetCapabilityMask::Visit(Schema::ModRoot&)
{
    for (ArgumentList::iterator it = ArgumentsBegin(); it != ArgumentsEnd(); ++it) {
        // Stays -1 when the action is not an absolute set or no row has the name, and both cases
        // end in the failure below. The OFFLINE name, for example, gives 3, which is also its enum
        // value.
        int which = -1;
        if (it->first == ACTION_ABSOLUTE_SET) {
            for (int i = 0; i < CAPABILITY_MASK_COUNT && which < 0; ++i) {
                if (it->second.first == kRows[i].argument) {
                    which = i;
                }
            }
        }
        if (which < 0) {
            // Switches changed by earlier arguments keep their new values.
            return Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
        }
        const Common::string value = it->second.second.AsString();
        if (value == kRows[which].onValue) {
            SetSwitch(which, true);
        } else if (value == kRows[which].offValue) {
            SetSwitch(which, false);
        }
    }
    return Core::OperationReturn("ATTR_VALUE_STATUS_SUCCESS");
}

} // namespace Operations
