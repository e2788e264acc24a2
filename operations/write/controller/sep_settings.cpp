/*
 * Reads and sets an enclosure processor's configuration mode and its zoning, each operation
 * sending at most one command. The reads turn the answer bytes into attributes on the device, and
 * the capabilities of the writes take their current value from those attributes, so they show the
 * processor's real state only after a read has run. The writes check their argument first and send
 * nothing when it is missing or names no known value. A zoning write publishes the new value
 * itself; after a mode write it takes a new read to refresh the two mode attributes.
 */
#include "operations/write/controller/sep_settings.h"

#include "command/enclosure/enclosure_commands.h"
#include "core/device/attribute_source.h"
#include "operations/common/operation_helpers.h"
#include "schema/command/command_sender.h"

namespace {

const char* const kType = "ATTR_NAME_TYPE";
const char* const kSep = "ATTR_VALUE_TYPE_SEP";
const char* const kNvramMode = "ATTR_NAME_NVRAM_CONFIGURATION_MODE";
const char* const kCurrentMode = "ATTR_NAME_CURRENT_CONFIGURATION_MODE";
const char* const kMode = "ATTR_NAME_CONFIGURATION_MODE";
const char* const kZoning = "ATTR_NAME_ENABLE_SEP_ZONING";
const char* const kZoningOn = "ATTR_VALUE_ENABLE_SEP_ZONING_TRUE";
const char* const kZoningOff = "ATTR_VALUE_ENABLE_SEP_ZONING_FALSE";
// Modes run from 0 to 7. The count itself is no valid mode, which lets the mode write use it as
// the mark for "nothing matched".
constexpr unsigned kModes = 8;

// Appends one decimal digit, so 3 gives a text ending in "_3". The sum with '0' yields a digit
// only for 0 to 9; a count of modes above ten would need another conversion.
Common::string Numbered(const char* prefix, unsigned n)
{
    return Common::string(prefix) + Common::string(static_cast<char>('0' + n));
}

// An empty value publishes nothing, which leaves the attribute on the device as it was.
void Publish(Core::Device& device, const char* name, const Common::string& value)
{
    if (!value.empty()) {
        Core::AttributePublisher::PublishAttribute(device, Core::AttributePair(name, Core::AttributeValue(value)));
    }
}

// The processors of the models and firmware that have the setting; devices
// of other types are not the filter's business.
class SepSupportFilter : public Core::Filter {
public:
    explicit SepSupportFilter(bool (Schema::SEP::*test)()) : m_test(test) {}

private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override
    {
        Core::FilterReturn answer;
        // A null device also leaves here with no reason set, which counts as available; the
        // operations' capability code therefore checks the device for null itself.
        if (!device || !device->HasAttributeValue(kType, kSep)) {
            return answer;
        }
        // A device may carry the type attribute without being a Schema::SEP object; it is then
        // refused like a processor that fails the test.
        Schema::SEP* processor = dynamic_cast<Schema::SEP*>(device.get());
        if (processor == nullptr || !(processor->*m_test)()) {
            answer.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
        }
        return answer;
    }

    // Which support question to ask, held as a pointer to member so that one filter class serves
    // both the mode and the zoning operations.
    bool (Schema::SEP::*m_test)();
};

Common::shared_ptr<Core::Filter> ModeFilter()
{
    return Common::shared_ptr<Core::Filter>(new SepSupportFilter(&Schema::SEP::SupportsConfigurationMode));
}

Common::shared_ptr<Core::Filter> ZoningFilter()
{
    return Common::shared_ptr<Core::Filter>(new SepSupportFilter(&Schema::SEP::SupportsZoning));
}

// Describes an argument that takes exactly one string out of a fixed list. The list starts empty,
// and the caller must add each permitted value with AddInstance.
Common::shared_ptr<Core::Capability> ClosedClass(const char* name)
{
    return Common::shared_ptr<Core::Capability>(new CapabilityClass(name, "ATTR_VALUE_INSTANCE_TYPE_STRING",
                                                                    "ATTR_VALUE_CARDINALITY_SINGLE",
                                                                    "ATTR_VALUE_ACTION_ABSOLUTE",
                                                                    "ATTR_VALUE_INSTANCE_RANGE_CLOSED"));
}

void AddInstance(Core::Capability& node, const Common::string& value, bool isDefault, bool isCurrent)
{
    node.AddChild(Common::shared_ptr<Core::Capability>(new CapabilityInstance(value, isDefault, isCurrent)));
}

// Sends the processor's vendor setting command with the byte; false when it failed.
bool SendSetting(std::uint8_t value, Schema::SEP& processor, Core::OperationReturn& result)
{
    WriteSEPConfigurationMode command(value);
    // Failure is told twice, by the return value and by the status left in the result, so a caller
    // that returns the result may ignore the bool.
    return SendCommandAndPublishStatus(command, processor, &result) && result.Succeeded();
}

} // namespace

namespace Operations {

// ---- Reads -----------------------------------------------------------------------------

ReadSEPConfigurationMode::ReadSEPConfigurationMode() : Core::DeviceOperation(0) {}

Common::string ReadSEPConfigurationMode::GetName() const
{
    return "OPERATION_READ_SEP_CONFIGURATION_MODE";
}

std::int32_t ReadSEPConfigurationMode::GetKind() const
{
    return KIND_READ;
}

Common::shared_ptr<Core::Filter> ReadSEPConfigurationMode::pFilterImpl() const
{
    return ModeFilter();
}

Core::OperationReturn ReadSEPConfigurationMode::Visit(Schema::SEP& processor)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    // The command class has the same name as this operation, so the leading :: below is needed to
    // reach the global one. The buffer starts zeroed; byte 0 is the stored mode and byte 1 the one
    // in force.
    std::uint8_t answer[4] = {};
    ::ReadSEPConfigurationMode command(answer);
    // The send can fail as a call or come back with a failed status. Either way nothing is
    // published, and attributes from an earlier read stay.
    if (!SendCommandAndPublishStatus(command, processor, &result) || !result.Succeeded()) {
        return result;
    }
    // A mode outside 0 to 7 has no text and is not published.
    if (answer[0] < kModes) {
        Publish(processor, kNvramMode, Numbered("ATTR_VALUE_NVRAM_CONFIGURATION_MODE_", answer[0]));
    }
    // Judged apart from the stored mode: an answer of 3 and 9 publishes stored mode 3 and leaves
    // the current mode attribute alone.
    if (answer[1] < kModes) {
        Publish(processor, kCurrentMode, Numbered("ATTR_VALUE_CURRENT_CONFIGURATION_MODE_", answer[1]));
    }
    return result;
}

ReadSEPZoning::ReadSEPZoning() : Core::DeviceOperation(0) {}

Common::string ReadSEPZoning::GetName() const
{
    return "OPERATION_READ_SEP_ZONING";
}

std::int32_t ReadSEPZoning::GetKind() const
{
    return KIND_READ;
}

Common::shared_ptr<Core::Filter> ReadSEPZoning::pFilterImpl() const
{
    return ZoningFilter();
}

Core::OperationReturn ReadSEPZoning::Visit(Schema::SEP& processor)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    std::uint8_t answer[2] = {};
    ::ReadSEPZoning command(answer);
    if (!SendCommandAndPublishStatus(command, processor, &result) || !result.Succeeded()) {
        return result;
    }
    // Only the pair 2, 0 reads as on; 0, 0 or 2, 1, like any other pair, is published as off. The
    // 2 is the same setting the zoning write uses for on.
    Publish(processor, kZoning, answer[0] == 2 && answer[1] == 0 ? kZoningOn : kZoningOff);
    return result;
}

// ---- Writes ----------------------------------------------------------------------------

WriteSetSEPConfigurationMode::WriteSetSEPConfigurationMode() : Core::DeviceOperation(7) {}

Common::string WriteSetSEPConfigurationMode::GetName() const
{
    return "OPERATION_WRITE_SET_SEP_CONFIGURATION_MODE";
}

std::int32_t WriteSetSEPConfigurationMode::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Filter> WriteSetSEPConfigurationMode::pFilterImpl() const
{
    return ModeFilter();
}

Common::shared_ptr<Core::Capability> WriteSetSEPConfigurationMode::GetCapability(Common::shared_ptr<Core::Device> device)
{
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    // The stored mode is the one a write changes; none read counts as mode 0.
    Common::string stored = Numbered("ATTR_VALUE_NVRAM_CONFIGURATION_MODE_", 0);
    if (device && device->HasAttribute(kNvramMode)) {
        // The text is compared whole with the eight names below, so a stored text that is none of
        // them leaves no mode marked as current.
        stored = device->GetAttributeString(kNvramMode);
    }
    Common::shared_ptr<Core::Capability> mode = ClosedClass(kMode);
    for (unsigned n = 0; n < kModes; ++n) {
        // Mode 0 is the default whatever is stored. With stored mode 3, the entry for 0 is marked
        // default and the entry for 3 current.
        AddInstance(*mode, Numbered("ATTR_VALUE_CONFIGURATION_MODE_", n), n == 0,
                    stored == Numbered("ATTR_VALUE_NVRAM_CONFIGURATION_MODE_", n));
    }
    root->AddChild(mode);
    return root;
}

Core::OperationReturn WriteSetSEPConfigurationMode::Visit(Schema::SEP& processor)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    if (!HasArgument(kMode)) {
        PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_MISSING", kMode, &result);
        return result;
    }
    const Common::string asked = GetArgumentString(kMode);
    // Starts at the out-of-range mark and changes only on an exact match, so a text ending in "_8"
    // leaves it at 8 and is refused below.
    unsigned mode = kModes;
    for (unsigned n = 0; n < kModes; ++n) {
        if (asked == Numbered("ATTR_VALUE_CONFIGURATION_MODE_", n)) {
            mode = n;
        }
    }
    // A text that names no mode would otherwise store mode 0 unasked.
    if (mode == kModes) {
        PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_INVALID", kMode, &result);
        return result;
    }
    SendSetting(static_cast<std::uint8_t>(mode), processor, result);
    return result;
}

WriteSetSEPZoning::WriteSetSEPZoning() : Core::DeviceOperation(7) {}

Common::string WriteSetSEPZoning::GetName() const
{
    return "OPERATION_WRITE_SET_SEP_ZONING";
}

std::int32_t WriteSetSEPZoning::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Filter> WriteSetSEPZoning::pFilterImpl() const
{
    return ZoningFilter();
}

Common::shared_ptr<Core::Capability> WriteSetSEPZoning::GetCapability(Common::shared_ptr<Core::Device> device)
{
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    // A null device or a zoning attribute not yet read counts as off, so exactly one of the two
    // entries is marked current. The default stays on in either case.
    const bool on = device && device->HasAttributeValue(kZoning, kZoningOn);
    Common::shared_ptr<Core::Capability> zoning = ClosedClass(kZoning);
    AddInstance(*zoning, kZoningOn, true, on);
    AddInstance(*zoning, kZoningOff, false, !on);
    root->AddChild(zoning);
    return root;
}

Core::OperationReturn WriteSetSEPZoning::Visit(Schema::SEP& processor)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    if (!HasArgument(kZoning)) {
        PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_MISSING", kZoning, &result);
        return result;
    }
    const bool on = HasArgumentValue(kZoning, kZoningOn);
    // Both texts are tested, so that an unknown value is refused and not taken for off.
    if (!on && !HasArgumentValue(kZoning, kZoningOff)) {
        PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_INVALID", kZoning, &result);
        return result;
    }
    // Zoning on is the processor's setting 2, off its setting 0. The device
    // shows the new value only once the processor has taken it.
    WriteSEPZoning command(on);
    if (SendCommandAndPublishStatus(command, processor, &result) && result.Succeeded()) {
        Publish(processor, kZoning, on ? kZoningOn : kZoningOff);
    }
    return result;
}

} // namespace Operations
