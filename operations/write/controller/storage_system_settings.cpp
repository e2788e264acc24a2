/*
 * Changes settings the controller stores: the active/active submode, the box name and the table of
 * connection names. Submode and box name are edited inside a block that was sensed first and is
 * sent back whole, so a failed sense ends the operation before any write. The name table is
 * replaced as a whole: renaming builds it from the initiators in the device tree, creating an
 * initiator builds it from the controller's own copy, and both lay it out with PutRecord and
 * PutCount. The capabilities describe the arguments with their bounds, and the filters settle
 * where each operation is offered.
 */
#include "operations/write/controller/storage_system_settings.h"

#include <cctype>
#include <cstring>

#include "command/bmic/controller_commands.h"
#include "command/bmic/structures.h"
#include "command/bmic/traits.h"
#include "common/convert.h"
#include "common/map.h"
#include "core/device/device_finder.h"
#include "operations/common/operation_helpers.h"
#include "operations/common/text_conversion.h"
#include "operations/filters/configuration_filters.h"
#include "operations/write/controller/host_access_exchange.h"
#include "schema/command/command_sender.h"
#include "schema/filters/controller_filters.h"

namespace Operations {

namespace {

const char* const kSuccess = "ATTR_VALUE_STATUS_SUCCESS";
const char* const kFailure = "ATTR_VALUE_STATUS_FAILURE";
const char* const kArgumentMissing = "ATTR_VALUE_STATUS_ARGUMENT_MISSING";
const char* const kArgumentInvalid = "ATTR_VALUE_STATUS_ARGUMENT_INVALID";
const char* const kArrayController = "ATTR_VALUE_TYPE_ARRAY_CONTROLLER";
const char* const kSubmode = "ATTR_NAME_ASYMMETRICAL_ACTIVE_ACTIVE_SUBMODE";
const char* const kImplicit = "ATTR_VALUE_ASYMMETRICAL_ACTIVE_ACTIVE_SUBMODE_IMPLICIT";
const char* const kExplicit = "ATTR_VALUE_ASYMMETRICAL_ACTIVE_ACTIVE_SUBMODE_EXPLICIT";

typedef SenseControllerCommand<SenseRedundantParameterTrait> SenseRedundantParameter;
typedef SetControllerCommand<SetRedundantParameterTrait> SetRedundantParameter;
typedef SenseControllerCommand<SenseControllerParametersTrait> SenseControllerParameters;
typedef SetControllerCommand<SetControllerParametersTrait> SetControllerParameters;
typedef SenseControllerCommand<ReadServerNameTrait> ReadServerName;
typedef SetControllerCommand<WriteServerNameTrait> WriteServerName;

// The blocks are edited as raw bytes, so the offsets are looked up by field name at compile time.
// The asserts below stop the build if a field would run past the end of its block.
constexpr std::uint32_t kSlotControlFlags = BmicLayout::FieldOffset("REDUNDANT_CONTROLLER_PARAMETERS", "bSlotControlFlags");
constexpr std::uint32_t kMoreSlotControlFlags =
    BmicLayout::FieldOffset("REDUNDANT_CONTROLLER_PARAMETERS", "wMoreSlotControlFlags");
constexpr std::uint32_t kHardwareName = BmicLayout::FieldOffset("CONTROLLER_PARAMETERS", "sHardwareName");
constexpr std::uint32_t kHardwareNameSize = 32;
// Shorter than the 32-byte field on purpose of the copy in Visit: a name fills at most 20 bytes
// and the other 12 stay zero.
constexpr std::size_t kLongestBoxName = 20;
static_assert(kMoreSlotControlFlags + 2 <= sizeof(_REDUNDANT_CONTROLLER_PARAMETERS), "submode flags inside the block");
static_assert(kHardwareName + kHardwareNameSize <= sizeof(_CONTROLLER_PARAMETERS), "box name inside the block");

// The connection-name table: a little-endian count, then 32-byte records of
// name and identifier.
constexpr std::size_t kTableBytes = 2048;
constexpr std::size_t kRecordBytes = 32;
// The count takes 2 bytes and 63 records take 2016, which makes 2018 of the 2048 bytes. A 64th
// record would end at 2050, past the block.
constexpr std::size_t kMostRecords = 63;

// Applies the filters in order and stops at the first refusal, so the reason returned is that of
// the earliest filter that failed. An empty list leaves the device available. The filters are
// borrowed and must outlive the call.
Core::FilterReturn Chain(const Common::shared_ptr<Core::Device>& device, Core::Filter* const* filters, std::size_t count)
{
    Core::FilterReturn answer;
    for (std::size_t i = 0; i < count && answer.IsAvailable(); ++i) {
        answer = filters[i]->Apply(device);
    }
    return answer;
}

// The status check comes first, so its reason wins when the controller is also not configured.
Core::FilterReturn StatusAndConfigured(const Common::shared_ptr<Core::Device>& device)
{
    FilterControllerStatus status;
    FilterConfiguredController configured;
    Core::Filter* const filters[] = {&status, &configured};
    return Chain(device, filters, 2);
}

// Gives byte access to a typed block for use with the field offsets above. The pointer is borrowed
// and is valid only as long as the block is.
unsigned char* BlockBytes(void* block)
{
    return static_cast<unsigned char*>(block);
}

// The bounds count characters and are published as text. They only inform the caller: each Visit
// applies its own limits, and these have to be kept in step with them.
void Bounds(Core::Capability& node, const char* minimum, const char* maximum)
{
    Core::AttributePublisher::PublishAttribute(node, Core::AttributePair("ATTR_NAME_MINIMUM_VALUE", Core::AttributeValue(minimum)));
    Core::AttributePublisher::PublishAttribute(node, Core::AttributePair("ATTR_NAME_MAXIMUM_VALUE", Core::AttributeValue(maximum)));
}

// The range is open, so the instances added below it are suggestions and the caller may supply
// another text. The submode, by contrast, uses a closed range.
Common::shared_ptr<Core::Capability> TextClass(const char* name)
{
    return Common::shared_ptr<Core::Capability>(new CapabilityClass(name, "ATTR_VALUE_INSTANCE_TYPE_STRING",
                                                                    "ATTR_VALUE_CARDINALITY_SINGLE",
                                                                    "ATTR_VALUE_ACTION_ABSOLUTE",
                                                                    "ATTR_VALUE_INSTANCE_RANGE_OPEN"));
}

// The current text, and a proposed one beside it when it differs.
void CurrentAndProposed(Core::Capability& node, const Common::string& current, const Common::string& proposed)
{
    // The second flag marks the proposed value and the third the current one. With current "A" and
    // proposed "B", A gets (false, true) and B gets (true, false); when both are "A", a single
    // instance carries both flags.
    if (current == proposed) {
        Common::shared_ptr<Core::Capability> only(new CapabilityInstance(current, true, true));
        if (only) {
            node.AddChild(only);
        }
        return;
    }
    Common::shared_ptr<Core::Capability> first(new CapabilityInstance(current, false, true));
    Common::shared_ptr<Core::Capability> second(new CapabilityInstance(proposed, true, false));
    if (first) {
        node.AddChild(first);
    }
    if (second) {
        node.AddChild(second);
    }
}

// Identifiers go in the table as 8 bytes on Fibre Channel and where the
// storage system has SAS features, else as text.
bool ByteForm(const Common::shared_ptr<Core::Device>& domain)
{
    const Common::shared_ptr<Core::Device> controller = HostAccess::FirstOfTypeBelow(domain, kArrayController);
    FilterSASControllerFeatures sas;
    return (domain && sas.Apply(domain).IsAvailable()) ||
           (controller && controller->HasAttributeValue("ATTR_NAME_BUS_TYPE", "ATTR_VALUE_BUS_TYPE_FIBRE"));
}

// Narrower than ByteForm, which also holds for SAS features. It governs only the length and
// character rules for a new identifier, not the way the identifier is stored.
bool Fibre(const Common::shared_ptr<Core::Device>& domain)
{
    const Common::shared_ptr<Core::Device> controller = HostAccess::FirstOfTypeBelow(domain, kArrayController);
    return controller && controller->HasAttributeValue("ATTR_NAME_BUS_TYPE", "ATTR_VALUE_BUS_TYPE_FIBRE");
}

// One record of the table: the name's first 16 characters, then the
// identifier, decoded to 8 bytes in the byte form or its first 16 characters.
void PutRecord(unsigned char* table, std::size_t index, const Common::string& name, const Common::string& id,
               bool byteForm)
{
    // Record 0 starts at byte 2, record 1 at byte 34, and record 62, the last, at byte 1986.
    unsigned char* record = table + 2 + kRecordBytes * index;
    // A name of 16 characters fills its half of the record with no terminating zero, so a reader
    // has to stop by length.
    std::memcpy(record, name.c_str(), name.length() < 16 ? name.length() : 16);
    if (byteForm) {
        // Sixteen hex digits become 8 bytes, which take the first half of the 16-byte identifier
        // area; the rest stays zero.
        const Common::string bytes = HexStringToBytes(id);
        std::memcpy(record + 16, bytes.c_str(), bytes.length() < 8 ? bytes.length() : 8);
    } else {
        std::memcpy(record + 16, id.c_str(), id.length() < 16 ? id.length() : 16);
    }
}

// The low byte goes first: 63 is stored as 3F 00, and 300 would be 2C 01.
void PutCount(unsigned char* table, std::size_t count)
{
    table[0] = static_cast<unsigned char>(count);
    table[1] = static_cast<unsigned char>(count >> 8);
}

} // namespace

// ---------------------------------------------------------------- submode

namespace {

// The presence of the submode attribute, whatever its value, is taken as the sign that the
// redundancy mode has submodes at all. It is looked at only after the status and configuration
// checks have passed, so their reasons come first.
class WriteSetAsymmetricalActiveActiveSubmodeFilter : public Core::Filter {
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override
    {
        Core::FilterReturn answer = StatusAndConfigured(device);
        if (answer.IsAvailable() && !device->HasAttribute(kSubmode)) {
            answer.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_REDUNDANCY_MODE_NOT_ASYMMETRICAL_ACTIVE_ACTIVE");
        }
        return answer;
    }
};

} // namespace

WriteSetAsymmetricalActiveActiveSubmode::WriteSetAsymmetricalActiveActiveSubmode() : Core::DeviceOperation(7) {}

Common::string WriteSetAsymmetricalActiveActiveSubmode::GetName() const
{
    return "OPERATION_WRITE_SET_ASYMMETRICAL_ACTIVE_ACTIVE_SUBMODE";
}

std::int32_t WriteSetAsymmetricalActiveActiveSubmode::GetKind() const
{
    return KIND_WRITE;
}

// Implicit is the proposed value whichever submode is active; the last flag shows the active one
// separately. Without a device, or with another attribute value, neither instance is marked as
// current.
Common::shared_ptr<Core::Capability> WriteSetAsymmetricalActiveActiveSubmode::GetCapability(
    Common::shared_ptr<Core::Device> device)
{
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    Common::shared_ptr<Core::Capability> submode(
        new CapabilityClass(kSubmode, "ATTR_VALUE_INSTANCE_TYPE_STRING", "ATTR_VALUE_CARDINALITY_SINGLE",
                            "ATTR_VALUE_ACTION_ABSOLUTE", "ATTR_VALUE_INSTANCE_RANGE_CLOSED"));
    if (!root || !submode) {
        return root;
    }
    Common::shared_ptr<Core::Capability> explicitMode(
        new CapabilityInstance(kExplicit, false, device && device->HasAttributeValue(kSubmode, kExplicit)));
    Common::shared_ptr<Core::Capability> implicitMode(
        new CapabilityInstance(kImplicit, true, device && device->HasAttributeValue(kSubmode, kImplicit)));
    if (explicitMode) {
        submode->AddChild(explicitMode);
    }
    if (implicitMode) {
        submode->AddChild(implicitMode);
    }
    root->AddChild(submode);
    return root;
}

Core::OperationReturn WriteSetAsymmetricalActiveActiveSubmode::Visit(Schema::StorageSystem& storageSystem)
{
    Core::OperationReturn result(kSuccess);
    // Checked before anything is sent, so a call without the argument never reaches the
    // controller.
    if (!HasArgument(kSubmode)) {
        PublishArgumentStatus(kArgumentMissing, kSubmode, &result);
        return result;
    }
    SenseRedundantParameter sense;
    if (!SendCommandAndPublishStatus(sense, storageSystem, &result) || !result.Succeeded()) {
        return result;
    }
    // The sensed block is the base of the write, so the settings not touched here go back as the
    // controller reported them.
    Common::copy_ptr<_REDUNDANT_CONTROLLER_PARAMETERS> block = sense.getBuffer();
    unsigned char* bytes = BlockBytes(block.get());
    // Set for both submodes, before the bit that tells them apart.
    bytes[kSlotControlFlags] |= 0x80;
    // Bit 0 of the field's first byte is cleared for implicit and set for explicit, and its other
    // bits are kept: 0x05 becomes 0x04 for implicit and stays 0x05 for explicit. Any text other
    // than the implicit value selects explicit.
    if (GetArgumentString(kSubmode) == Common::string(kImplicit)) {
        bytes[kMoreSlotControlFlags] &= 0xFE;
    } else {
        bytes[kMoreSlotControlFlags] |= 0x01;
    }
    SetRedundantParameter set(0, 0, block);
    // The return value is not needed because the outcome of the write is published into the
    // result.
    SendCommandAndPublishStatus(set, storageSystem, &result);
    return result;
}

Common::shared_ptr<Core::Filter> WriteSetAsymmetricalActiveActiveSubmode::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new WriteSetAsymmetricalActiveActiveSubmodeFilter());
}

// ---------------------------------------------------------------- box name

namespace {

class WriteManageBoxNameFilter : public Core::Filter {
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override
    {
        return StatusAndConfigured(device);
    }
};

} // namespace

WriteManageBoxName::WriteManageBoxName() : Core::DeviceOperation(7) {}

Common::string WriteManageBoxName::GetName() const
{
    return "OPERATION_WRITE_MANAGE_BOX_NAME";
}

std::int32_t WriteManageBoxName::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Capability> WriteManageBoxName::GetCapability(Common::shared_ptr<Core::Device> device)
{
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    Common::shared_ptr<Core::Capability> name = TextClass("ATTR_NAME_BOX_NAME");
    if (!root || !name || !device) {
        return root;
    }
    Bounds(*name, "0", "20");
    const Common::string current = device->GetAttributeString("ATTR_NAME_BOX_NAME");
    const Common::string serial = device->GetAttributeString("ATTR_NAME_CHASSIS_SERIAL_NUMBER");
    // The chassis serial number is suggested as the name. Without one the current name stands in
    // for it, and CurrentAndProposed then adds a single instance instead of an empty suggestion.
    CurrentAndProposed(*name, current, device->HasAttribute("ATTR_NAME_CHASSIS_SERIAL_NUMBER") ? serial : current);
    root->AddChild(name);
    return root;
}

Core::OperationReturn WriteManageBoxName::Visit(Schema::StorageSystem& storageSystem)
{
    Core::OperationReturn result(kSuccess);
    SenseControllerParameters sense;
    // Without a sensed block there is nothing valid to write back, and the rest of the controller
    // parameters would be lost.
    if (!SendCommandAndPublishStatus(sense, storageSystem, &result) || !result.Succeeded()) {
        return result;
    }
    Common::copy_ptr<_CONTROLLER_PARAMETERS> block = sense.getBuffer();
    unsigned char* field = BlockBytes(block.get()) + kHardwareName;
    const Common::string name = GetArgumentString("ATTR_NAME_BOX_NAME");
    // The whole field is cleared first, or the end of a longer old name would remain: writing
    // "LAB" over "RACK" would otherwise leave "LABK". An empty name simply clears the field.
    std::memset(field, 0, kHardwareNameSize);
    // Longer names are cut, not refused: of 25 characters the first 20 are stored.
    std::memcpy(field, name.c_str(), name.length() < kLongestBoxName ? name.length() : kLongestBoxName);
    SetControllerParameters set(0, 0, block);
    SendCommandAndPublishStatus(set, storageSystem, &result);
    return result;
}

Common::shared_ptr<Core::Filter> WriteManageBoxName::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new WriteManageBoxNameFilter());
}

// ---------------------------------------------------------------- connection name

namespace {

// The operation acts on an initiator, but the conditions belong to its surroundings: the status is
// checked on the storage system, the controller type on the first controller below it.
class WriteManageConnectionNameFilter : public Core::Filter {
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override
    {
        const Common::shared_ptr<Core::Device> domain = device ? FindStorageSystem(device) : device;
        const Common::shared_ptr<Core::Device> controller = HostAccess::FirstOfTypeBelow(domain, kArrayController);
        FilterControllerStatus status;
        Core::FilterReturn answer = status.Apply(domain);
        if (answer.IsAvailable()) {
            // Tested before the controller filter is applied, so that an undiscovered controller
            // gets its own reason. A refusal by the status check still takes precedence.
            if (!controller) {
                return Core::FilterReturn("ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_NOT_YET_DISCOVERED");
            }
            FilterIsSSP2Controller ssp2;
            answer = ssp2.Apply(controller);
        }
        return answer;
    }
};

} // namespace

WriteManageConnectionName::WriteManageConnectionName() : Core::DeviceOperation(7) {}

Common::string WriteManageConnectionName::GetName() const
{
    return "OPERATION_WRITE_MANAGE_CONNECTION_NAME";
}

std::int32_t WriteManageConnectionName::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Capability> WriteManageConnectionName::GetCapability(Common::shared_ptr<Core::Device> device)
{
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    Common::shared_ptr<Core::Capability> name = TextClass("ATTR_NAME_CONNECTION_NAME");
    if (!root || !name || !device) {
        return root;
    }
    // The minimum is 0 because an empty name is meaningful here: Visit then leaves the initiator
    // out of the table. Creating an initiator asks for at least one character.
    Bounds(*name, "0", "16");
    const Common::string current = device->GetAttributeString("ATTR_NAME_CONNECTION_NAME");
    const Common::string id = device->GetAttributeString("ATTR_NAME_INITIATOR_ID");
    // The initiator's identifier is suggested as its name; without one the current name is used,
    // which yields a single instance.
    CurrentAndProposed(*name, current, device->HasAttribute("ATTR_NAME_INITIATOR_ID") ? id : current);
    root->AddChild(name);
    return root;
}

// The write replaces the whole table, so the names of the other initiators found in the storage
// system have to be sent along with the new one. Leaving one out would erase its name on the
// controller.
Core::OperationReturn WriteManageConnectionName::Visit(Schema::Initiator& initiator)
{
    const Common::shared_ptr<Core::Device> self = initiator.GetSelf();
    const Common::shared_ptr<Core::Device> domain = FindStorageSystem(self);
    // Determined once for the storage system, so that all records of the table have the same form.
    const bool byteForm = ByteForm(domain);
    Core::DeviceList initiators;
    if (domain) {
        Core::DeviceFinder finder(domain);
        finder.AddAttribute(Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_INITIATOR")));
        finder.FindAll(initiators, 2);
    }
    const Common::string newName = GetArgumentString("ATTR_NAME_CONNECTION_NAME");

    // The table as it will be with the new name; the initiator takes the
    // name only once the controller holds it.
    Common::copy_ptr<BmicRawBlock<kTableBytes>> table;
    table.allocate(1);
    // PutRecord copies only the characters it has, so the padding of short names and the unused
    // records depend on this.
    std::memset(table->bytes, 0, kTableBytes);
    std::size_t count = 0;
    for (Core::DeviceList::iterator it = initiators.begin(); it != initiators.end(); ++it) {
        const Common::string name =
            it->get() == self.get() ? newName : (*it)->GetAttributeString("ATTR_NAME_CONNECTION_NAME");
        // Initiators without a name take no record. The index is the count of records and not the
        // position in the list, so skipping one leaves no gap in the table.
        if (name.empty()) {
            continue;
        }
        if (count == kMostRecords) {
            // The table holds no more: dropping names would be a loss the
            // controller never reports.
            return Core::OperationReturn(kFailure);
        }
        PutRecord(table->bytes, count, name, (*it)->GetAttributeString("ATTR_NAME_INITIATOR_ID"), byteForm);
        ++count;
    }
    PutCount(table->bytes, count);

    Core::OperationReturn result(kSuccess);
    WriteServerName write(0, 0, table);
    if (SendCommandAndPublishStatus(write, initiator, &result) && result.Succeeded()) {
        Core::AttributePublisher::PublishAttributeAlways(
            initiator, Core::AttributePair("ATTR_NAME_CONNECTION_NAME", Core::AttributeValue(newName)));
    }
    return result;
}

Common::shared_ptr<Core::Filter> WriteManageConnectionName::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new WriteManageConnectionNameFilter());
}

// ---------------------------------------------------------------- create initiator

namespace {

// Adds to the usual checks that the storage system's first controller entry is active. Only that
// entry is looked at.
class WriteCreateInitiatorFilter : public Core::Filter {
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override
    {
        FilterControllerStatus status;
        FilterIsSSP2Controller ssp2;
        FilterConfiguredController configured;
        Core::Filter* const filters[] = {&status, &ssp2, &configured};
        Core::FilterReturn answer = Chain(device, filters, 3);
        // The cast gives null for a missing device or one of another class, and both end in the
        // active-controller reason below. The order of the tests there matters: the list must be
        // known not to be empty before its first entry is read.
        Schema::StorageSystem* storageSystem = dynamic_cast<Schema::StorageSystem*>(device.get());
        if (answer.IsAvailable() && (storageSystem == nullptr || storageSystem->GetControllerList().empty() ||
                                     storageSystem->GetControllerList().begin()->active == 0)) {
            answer.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_REQUIRES_ACTIVE_CONTROLLER");
        }
        return answer;
    }
};

// Fibre Channel needs exactly 16 hex digits, the 8 bytes that PutRecord stores; otherwise 1 to 16
// letters or digits will do. "AB12" is thus refused on Fibre Channel and accepted elsewhere, and
// an empty text fails in both cases.
bool ValidIdentifier(const Common::string& id, bool fibre)
{
    if (id.length() < (fibre ? 16u : 1u) || id.length() > 16) {
        return false;
    }
    for (std::size_t i = 0; i < id.length(); ++i) {
        // The character tests are undefined for negative values, which a plain char above 127 can
        // have, hence the unsigned type.
        const unsigned char c = static_cast<unsigned char>(id[i]);
        if (fibre ? std::isxdigit(c) == 0 : std::isalnum(c) == 0) {
            return false;
        }
    }
    return true;
}

} // namespace

WriteCreateInitiator::WriteCreateInitiator() : Core::DeviceOperation(7) {}

Common::string WriteCreateInitiator::GetName() const
{
    return "OPERATION_WRITE_CREATE_INITIATOR";
}

std::int32_t WriteCreateInitiator::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Capability> WriteCreateInitiator::GetCapability(Common::shared_ptr<Core::Device> device)
{
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    Common::shared_ptr<Core::Capability> id = TextClass("ATTR_NAME_INITIATOR_ID");
    Common::shared_ptr<Core::Capability> name = TextClass("ATTR_NAME_CONNECTION_NAME");
    if (!root || !id || !name) {
        return root;
    }
    // The same limits as in ValidIdentifier: exactly 16 characters on Fibre Channel, 1 to 16
    // elsewhere.
    Bounds(*id, Fibre(device) ? "16" : "1", "16");
    Bounds(*name, "1", "16");
    // Both arguments start out blank, neither proposed nor current, because the initiator does not
    // exist yet and has no values to show.
    Common::shared_ptr<Core::Capability> idValue(new CapabilityInstance(Common::string(), false, false));
    Common::shared_ptr<Core::Capability> nameValue(new CapabilityInstance(Common::string(), false, false));
    if (idValue) {
        id->AddChild(idValue);
    }
    if (nameValue) {
        name->AddChild(nameValue);
    }
    root->AddChild(id);
    root->AddChild(name);
    return root;
}

// Starts from the table the controller holds and not from the device tree, so records of
// initiators that the tree does not know survive the rewrite.
Core::OperationReturn WriteCreateInitiator::Visit(Schema::StorageSystem& storageSystem)
{
    Core::OperationReturn result(kSuccess);
    // Both arguments are tested before returning, so a call that lacks the two has both published.
    if (!HasArgument("ATTR_NAME_INITIATOR_ID")) {
        PublishArgumentStatus(kArgumentMissing, "ATTR_NAME_INITIATOR_ID", &result);
    }
    if (!HasArgument("ATTR_NAME_CONNECTION_NAME")) {
        PublishArgumentStatus(kArgumentMissing, "ATTR_NAME_CONNECTION_NAME", &result);
    }
    if (!result.Succeeded()) {
        return result;
    }
    const Common::shared_ptr<Core::Device> self = storageSystem.GetSelf();
    const bool fibre = Fibre(self);
    const bool byteForm = ByteForm(self);

    ReadServerName read;
    if (!SendCommandAndPublishStatus(read, storageSystem, &result) || !result.Succeeded()) {
        return result;
    }
    Common::map<Common::string, Common::string> names;
    const unsigned char* bytes = read.getBuffer()->bytes;
    std::size_t count = static_cast<std::size_t>(bytes[0] | (bytes[1] << 8));
    // A larger count from the controller is held to 63, which keeps the loop inside the 2048 bytes
    // read.
    count = count < kMostRecords ? count : kMostRecords;
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char* record = bytes + 2 + kRecordBytes * i;
        // Mirrors PutRecord: the identifier sits 16 bytes into the record, as 8 raw bytes shown in
        // hex or as up to 16 characters. The map is keyed by it, so records with the same
        // identifier become one entry.
        const Common::string id = byteForm ? BytesToHexString(record + 16, 8, Common::string())
                                           : CharsToString(record + 16, 16);
        names.insert(Common::map<Common::string, Common::string>::value_type(id, CharsToString(record, 16)));
    }

    // Converted before the check and the lookup, so that spellings differing only in case give one
    // key.
    const Common::string id = GetArgumentString("ATTR_NAME_INITIATOR_ID").toUpper();
    const Common::string name = GetArgumentString("ATTR_NAME_CONNECTION_NAME");
    if (!ValidIdentifier(id, fibre)) {
        PublishArgumentStatus(kArgumentInvalid, "ATTR_NAME_INITIATOR_ID", &result);
        return result;
    }
    // Unlike a box name, a name that is too long is refused here and not cut.
    if (name.empty() || name.length() > 16) {
        PublishArgumentStatus(kArgumentInvalid, "ATTR_NAME_CONNECTION_NAME", &result);
        return result;
    }
    // With 63 entries only an identifier not yet in the table is turned away, since a known one
    // needs no further record.
    if (names.find(id) == names.end() && names.size() >= kMostRecords) {
        // No room for another record: nothing is written.
        return Core::OperationReturn(kFailure);
    }
    names.insert(Common::map<Common::string, Common::string>::value_type(id, name));

    Common::copy_ptr<BmicRawBlock<kTableBytes>> table;
    table.allocate(1);
    std::memset(table->bytes, 0, kTableBytes);
    std::size_t written = 0;
    // Records are written in the order of the map, which need not be the order they were read in.
    // The check above keeps the number of entries within 63, so the index stays in range.
    for (Common::map<Common::string, Common::string>::iterator it = names.begin(); it != names.end(); ++it, ++written) {
        PutRecord(table->bytes, written, it->second, it->first, byteForm);
    }
    PutCount(table->bytes, written);
    WriteServerName write(0, 0, table);
    // Only the controller's table changes; this method adds no initiator to the device tree.
    SendCommandAndPublishStatus(write, storageSystem, &result);
    return result;
}

Common::shared_ptr<Core::Filter> WriteCreateInitiator::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new WriteCreateInitiatorFilter());
}

} // namespace Operations
