/*
 * Changes one logical drive at a time through BMIC commands: it clears a disabled state, swaps
 * drive numbers, or writes a label. Each operation pairs a filter, which decides whether the drive
 * qualifies and gives the reason if not, with a Visit that sends the command. The two operations
 * that take an argument check it in Visit and also publish a capability that marks the present
 * value. Visit does not run the filter itself, and command outcomes come back through the result
 * handed to SendCommandAndPublishStatus.
 */
#include "operations/write/maintain/logical_drive_maintenance.h"

#include <cstring>

#include "command/bmic/bmic_device.h"
#include "command/bmic/controller_commands.h"
#include "command/bmic/structures.h"
#include "command/bmic/traits.h"
#include "common/convert.h"
#include "core/device/device_finder.h"
#include "operations/common/operation_helpers.h"
#include "operations/filters/configuration_filters.h"
#include "operations/filters/controller_state_filters.h"
#include "operations/filters/logical_drive_filters.h"
#include "operations/write/create/logical_drive_record.h"
#include "schema/command/command_sender.h"
#include "schema/filters/controller_filters.h"

namespace Operations {

namespace {

typedef Common::shared_ptr<Core::Device> DevicePtr;

const char* const kSuccess = "ATTR_VALUE_STATUS_SUCCESS";
const char* const kDriveNumber = "ATTR_NAME_DRIVE_NUMBER";
const char* const kName = "ATTR_NAME_LOGICAL_DRIVE_NAME";

// The reorder block holds at most this many two-byte entries after its
// 44-byte head.
const std::uint16_t kMostReorderEntries = 234;
// With this head, 44 + 2 * 234 = 512 bytes, exactly the block that the renumber Visit allocates.
const std::uint32_t kReorderHead = 44;

// Shared by the re-enable filter and its Visit, so both judge the same condition; the same holds
// for MediaExchanged.
bool ExpandFailed(const Core::Device& drive)
{
    return drive.HasAttributeValue("ATTR_NAME_EXPAND_FAILURE", "ATTR_VALUE_EXPAND_FAILURE_TRUE");
}

bool MediaExchanged(const Core::Device& drive)
{
    return drive.HasAttributeValue("ATTR_NAME_MEDIA_EXCHANGE_READY", "ATTR_VALUE_MEDIA_EXCHANGE_READY_TRUE");
}

// A shared filter's answer taken over whole while the answer is still available.
void Take(Core::FilterReturn& answer, Core::Filter&& filter, const DevicePtr& device)
{
    // The first refusal stands: later filters in a chain are not applied, so their order decides
    // which reason is reported.
    if (answer.IsAvailable()) {
        answer = filter.Apply(device);
    }
}

void RefuseUnconfiguredOrInitializing(Core::FilterReturn& answer, const DevicePtr& device)
{
    // An earlier refusal keeps its reason; otherwise unconfigured is tested before initializing.
    if (!answer.IsAvailable()) {
        return;
    }
    if (device->HasAttributeValue("ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_NOT_CONFIGURED")) {
        answer.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_LOGICAL_DRIVE_NOT_CONFIGURED");
    } else if (device->HasAttributeValue("ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_RPI_IN_PROGRESS")) {
        answer.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_LOGICAL_DRIVE_STATUS_INITIALIZING");
    }
}

class WriteReenableLogicalDriveFilter : public Core::Filter {
    Core::FilterReturn pApplyImpl(DevicePtr device) override
    {
        Core::FilterReturn answer;
        if (!device) {
            return answer;
        }
        Take(answer, FilterIsNotBackupLogicalDevice(), device);
        if (!answer.IsAvailable()) {
            return answer;
        }
        Core::DeviceFinder finder(device);
        finder.AddAttribute(Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_ARRAY")));
        const DevicePtr array = finder.Find(1);
        // A missing array is refused like one in a bad state. An undersized spare is the one
        // departure from OK that is let through.
        if (!array || (!array->HasAttributeValue("ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK") &&
                       !array->HasAttributeValue("ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_SPARE_DRIVE_SIZE_TOO_SMALL"))) {
            answer.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_STATUS_NOT_OK");
        }
        // This test comes after the general one so that its more exact reason replaces
        // ARRAY_STATUS_NOT_OK; in the other order it would be overwritten.
        if (array && array->HasAttributeValue("ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_HAS_INITIALIZING_LOGICAL_DRIVE")) {
            answer.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_HAS_INITIALIZING_LOGICAL_DRIVE");
        }
        // With neither condition present, Visit would have no command to send, so the drive is
        // refused.
        if (answer.IsAvailable() && !ExpandFailed(*device) && !MediaExchanged(*device)) {
            answer.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_LOGICAL_DRIVE_NOT_DISABLED");
        }
        return answer;
    }
};

class WriteRenumberLogicalDriveFilter : public Core::Filter {
    Core::FilterReturn pApplyImpl(DevicePtr device) override
    {
        Core::FilterReturn answer;
        if (!device) {
            return answer;
        }
        Take(answer, FilterIsDataLogicalDevice(false), device);
        Take(answer, FilterIsNotCaching(), device);
        Take(answer, FilterIsVirtualStateCacheEmpty(), device);
        Take(answer, FilterControllerStatus(), device);
        Take(answer, FilterConfiguredController(), device);
        if (answer.IsAvailable()) {
            const DevicePtr controller = FirstArrayControllerAtOrBelow(FindStorageSystem(device));
            // Not finding a controller gives the same reason as firmware without the reorder
            // command, which Visit depends on.
            if (!controller || !controller->HasPrivateAttributeValue("ATTR_NAME_FIRMWARE_SUPPORTS_REORDER_COMMAND",
                                                                     "ATTR_VALUE_FIRMWARE_SUPPORTS_REORDER_COMMAND_TRUE")) {
                answer.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_REQUIRE_CONTROLLER_FIRMWARE_UPGRADE");
            }
        }
        RefuseUnconfiguredOrInitializing(answer, device);
        return answer;
    }
};

// Naming has the lightest conditions of the three: the controller status check, and a drive that
// is neither unconfigured nor initializing. Caching or backup drives are not singled out here.
class WriteSetLogicalDriveNameFilter : public Core::Filter {
    Core::FilterReturn pApplyImpl(DevicePtr device) override
    {
        Core::FilterReturn answer;
        if (!device) {
            return answer;
        }
        Take(answer, FilterControllerStatus(), device);
        RefuseUnconfiguredOrInitializing(answer, device);
        return answer;
    }
};

// A number written only with decimal digits (no sign, no blanks), below the
// limit; false for anything else.
bool StrictNumberBelow(const Common::string& text, std::uint32_t limit, std::uint16_t& number)
{
    const char* digits = text.c_str();
    const std::size_t length = text.length();
    // Five digits are enough for any 16-bit number and, at 99999 at most, cannot overflow the
    // 32-bit sum. Leading zeros pass, so 00012 reads as 12.
    if (length == 0 || length > 5) {
        return false;
    }
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (digits[i] < '0' || digits[i] > '9') {
            return false;
        }
        value = value * 10 + static_cast<std::uint32_t>(digits[i] - '0');
    }
    // The limit itself is refused: with a limit of 64, 63 passes and 64 does not. The output
    // number is written only on success, and since Visit passes a 16-bit limit, the narrowing
    // below loses nothing.
    if (value >= limit) {
        return false;
    }
    number = static_cast<std::uint16_t>(value);
    return true;
}

// Writes the low bytes of value, least significant first, whatever the host's byte order: 300
// (0x012C) at width 2 becomes 2C 01. The width must not exceed 4, the size of value, and bytes
// must have room for it.
void PutLE(unsigned char* bytes, std::uint32_t value, int width)
{
    for (int i = 0; i < width; ++i) {
        bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

} // namespace

// ---- re-enable -----------------------------------------------------------------

WriteReenableLogicalDrive::WriteReenableLogicalDrive() : Core::DeviceOperation(7) {}

Common::string WriteReenableLogicalDrive::GetName() const
{
    return "OPERATION_WRITE_REENABLE_LOGICAL_DRIVE";
}

std::int32_t WriteReenableLogicalDrive::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Filter> WriteReenableLogicalDrive::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new WriteReenableLogicalDriveFilter());
}

Core::OperationReturn WriteReenableLogicalDrive::Visit(Schema::LogicalDrive& drive)
{
    Core::OperationReturn result(kSuccess);
    const std::uint16_t number = Schema::LogicalDrive::GetDriveNumber(drive);
    // At most one command goes out per call. A drive with both conditions gets the bypass only, so
    // its media exchange is left for another call; a drive with neither returns success with
    // nothing sent.
    if (ExpandFailed(drive)) {
        NoTransferLogicalDriveCommand<BypassVolumeStateTrait> bypass(number);
        SendCommandAndPublishStatus(bypass, drive, &result);
    } else if (MediaExchanged(drive)) {
        NoTransferLogicalDriveCommand<AcceptMediaExchangeTrait> accept(number);
        SendCommandAndPublishStatus(accept, drive, &result);
    }
    return result;
}

// ---- renumber ------------------------------------------------------------------

WriteRenumberLogicalDrive::WriteRenumberLogicalDrive() : Core::DeviceOperation(7) {}

Common::string WriteRenumberLogicalDrive::GetName() const
{
    return "OPERATION_WRITE_REORDER_LOGICAL_DRIVE";
}

std::int32_t WriteRenumberLogicalDrive::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Filter> WriteRenumberLogicalDrive::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new WriteRenumberLogicalDriveFilter());
}

Common::shared_ptr<Core::Capability> WriteRenumberLogicalDrive::GetCapability(Common::shared_ptr<Core::Device> device)
{
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    BMICDevice* bmic = device ? dynamic_cast<BMICDevice*>(device.get()) : nullptr;
    if (!root || bmic == nullptr || !device->HasAttribute(kDriveNumber)) {
        return root;
    }
    Common::shared_ptr<Core::Capability> numbers(new CapabilityClass(kDriveNumber, "ATTR_VALUE_INSTANCE_TYPE_NUMERIC",
                                                                     "ATTR_VALUE_CARDINALITY_SINGLE",
                                                                     "ATTR_VALUE_ACTION_ABSOLUTE",
                                                                     "ATTR_VALUE_INSTANCE_RANGE_CLOSED"));
    const Common::string present = device->GetAttributeString(kDriveNumber);
    const std::uint16_t limit = bmic->getMaxLogicalDrives();
    for (std::uint16_t n = 0; n < limit; ++n) {
        const unsigned short value = n;
        const Common::string text = UInt16ToString(value);
        // Only the number the drive holds now is flagged, in both flag arguments; numbers held by
        // other drives are offered like free ones because Visit swaps.
        const bool current = text == present;
        numbers->AddChild(Common::shared_ptr<Core::Capability>(new CapabilityInstance(text, current, current)));
    }
    root->AddChild(numbers);
    return root;
}

Core::OperationReturn WriteRenumberLogicalDrive::Visit(Schema::LogicalDrive& drive)
{
    Core::OperationReturn result(kSuccess);
    BMICDevice& bmic = drive;
    const std::uint16_t limit = bmic.getMaxLogicalDrives();
    if (!HasArgument(kDriveNumber)) {
        PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_MISSING", kDriveNumber, &result);
        return result;
    }
    std::uint16_t target = 0;
    if (!StrictNumberBelow(GetArgumentString(kDriveNumber), limit, target)) {
        PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_INVALID", kDriveNumber, &result);
        return result;
    }
    const std::uint16_t present = Schema::LogicalDrive::GetDriveNumber(drive);
    // A table the block cannot hold, or a drive outside it, is no request at all.
    if (limit > kMostReorderEntries || present >= limit) {
        return Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
    }
    SetControllerCommand<ReorderLogicalDriveTrait> reorder(0, 0, Common::copy_ptr<_REORDER_LOGICAL_DRIVES>());
    // Bound by reference, so the bytes written through it are those the command sends.
    Common::copy_ptr<_REORDER_LOGICAL_DRIVES>& block = reorder.getBuffer();
    block.allocateBytes(512);
    unsigned char* bytes = reinterpret_cast<unsigned char*>(block.get());
    // Cleared first because neither layout fills the whole block: up to 32 drives use a byte each
    // at the start, while more drives leave those first 32 bytes zero and use the head and the
    // two-byte table.
    std::memset(bytes, 0, 512);
    // Byte entries for 32 drives end just before offset 32, where the extended head starts.
    const bool extended = limit > 32;
    for (std::uint16_t n = 0; n < limit; ++n) {
        // The whole table is sent, not just the two changed entries. Moving drive 2 to number 5
        // gives entry 2 the value 5 and entry 5 the value 2, with every other n mapped to itself;
        // if target equals present, the table is the identity and is still sent.
        const std::uint16_t entry = n == present ? target : n == target ? present : n;
        if (extended) {
            PutLE(bytes + kReorderHead + 2u * n, entry, 2);
        } else {
            bytes[n] = static_cast<unsigned char>(entry);
        }
    }
    if (extended) {
        // With 64 drives these become 44, 64, 172 and 44: the table's offset, its entry count, the
        // offset just past its last entry (44 + 2 * 64) and the table's offset again.
        PutLE(bytes + 32, kReorderHead, 2);
        PutLE(bytes + 34, limit, 2);
        PutLE(bytes + 36, kReorderHead + 2u * limit, 4);
        PutLE(bytes + 40, kReorderHead, 4);
    }
    SendCommandAndPublishStatus(reorder, drive, &result);
    return result;
}

// ---- name ----------------------------------------------------------------------

WriteSetLogicalDriveName::WriteSetLogicalDriveName() : Core::DeviceOperation(7) {}

Common::string WriteSetLogicalDriveName::GetName() const
{
    return "OPERATION_WRITE_SET_LOGICAL_DRIVE_NAME";
}

std::int32_t WriteSetLogicalDriveName::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Filter> WriteSetLogicalDriveName::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new WriteSetLogicalDriveNameFilter());
}

Common::shared_ptr<Core::Capability> WriteSetLogicalDriveName::GetCapability(Common::shared_ptr<Core::Device> device)
{
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    Common::shared_ptr<Core::Capability> name(new CapabilityClass(kName, "ATTR_VALUE_INSTANCE_TYPE_STRING",
                                                                  "ATTR_VALUE_CARDINALITY_SINGLE",
                                                                  "ATTR_VALUE_ACTION_ABSOLUTE",
                                                                  "ATTR_VALUE_INSTANCE_RANGE_OPEN"));
    if (!root || !name) {
        return root;
    }
    // The upper bound matches the 64 characters Visit copies at most; a lower bound of 0 lets the
    // name be empty.
    Core::AttributePublisher::PublishAttribute(*name, Core::AttributePair("ATTR_NAME_MAXIMUM_VALUE", Core::AttributeValue("64")));
    Core::AttributePublisher::PublishAttribute(*name, Core::AttributePair("ATTR_NAME_MINIMUM_VALUE", Core::AttributeValue("0")));
    const Common::string present = device ? device->GetAttributeString(kName) : Common::string();
    name->AddChild(Common::shared_ptr<Core::Capability>(new CapabilityInstance(present, true, true)));
    root->AddChild(name);
    return root;
}

Core::OperationReturn WriteSetLogicalDriveName::Visit(Schema::LogicalDrive& drive)
{
    Core::OperationReturn result(kSuccess);
    if (!HasArgument(kName)) {
        PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_MISSING", kName, &result);
        return result;
    }
    const std::uint16_t number = Schema::LogicalDrive::GetDriveNumber(drive);
    // The label block must carry the volume identifier, which is read from the drive first; if
    // that command fails, no label is written.
    SenseLogicalDriveCommand<IdentifyLogicalDriveTrait> identify(number);
    if (!SendCommandAndPublishStatus(identify, drive, &result) || !result.Succeeded()) {
        return result;
    }
    const std::uint64_t identifier =
        LogicalDriveRecord::GetField(identify.getBuffer(), "IDENTIFY_LOGICAL_DRIVE", "dwVolumeIdentifier");
    Common::copy_ptr<_LABEL_LOGICAL_DRIVE> block;
    block.allocateBytes(512);
    unsigned char* bytes = reinterpret_cast<unsigned char*>(block.get());
    std::memset(bytes, 0, 512);
    LogicalDriveRecord::PutField(block, "LABEL_LOGICAL_DRIVE", "dwLogicalDriveIdentifier", identifier);
    const Common::string name = GetArgumentString(kName);
    const unsigned char* text = reinterpret_cast<const unsigned char*>(name.c_str());
    // A longer name is cut without an error: of 70 characters the first 64 are sent. A shorter one
    // is followed by the zero bytes from the clearing above, so Data fills bytes 4 to 7 and the
    // rest of the name's space stays zero.
    const std::size_t length = name.length() < 64 ? name.length() : 64;
    for (std::size_t i = 0; i < length; ++i) {
        // Only printable ASCII reaches the label; the rest shows as blanks.
        bytes[4 + i] = text[i] >= 0x20 && text[i] <= 0x7E ? text[i] : 0x20;
    }
    SetLogicalDriveCommand<LabelLogicalDriveTrait> label(number, block);
    SendCommandAndPublishStatus(label, drive, &result);
    return result;
}

} // namespace Operations
