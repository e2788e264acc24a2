/*
 * Downloads new microcode to a physical drive and fetches the controller's deferred-update record
 * for a drive, both by way of a buffer the caller registered. Each Visit checks that its arguments
 * are present, has CallerBuffer turn address and size into a usable pointer, then sends one
 * command object and publishes its status. The flash reads from that buffer, while the sense
 * writes into it. Both filters start from the controller status; the sense filter also weighs the
 * controller's features and its DDFF version against the drive's interface.
 */
#include "operations/write/firmware/drive_firmware.h"

#include <cstring>

#include "command/bmic/controller_commands.h"
#include "command/bmic/traits.h"
#include "command/firmware/firmware_commands.h"
#include "common/convert.h"
#include "core/device/device_finder.h"
#include "core/operation/buffer_registry.h"
#include "operations/common/operation_helpers.h"
#include "operations/write/firmware/image_arguments.h"
#include "schema/command/command_sender.h"
#include "schema/filters/controller_filters.h"

namespace {

const char* const kFlashType = "ATTR_NAME_FLASH_TYPE";
const char* const kWriteBuffer = "ATTR_VALUE_FLASH_TYPE_SCSI_WRITE_BUFFER";
const char* const kAta = "ATTR_VALUE_FLASH_TYPE_ATA_PASSTHRU_DOWNLOAD_MICROCODE";
const char* const kInterface = "ATTR_NAME_INTERFACE";

// WRITE BUFFER carries offsets and lengths in 24 bits.
const std::uint64_t kLargestDriveImage = 0xFFFFFF;

Common::shared_ptr<Core::Capability> Class(const char* name, const char* type, const char* range)
{
    return Common::shared_ptr<Core::Capability>(
        new CapabilityClass(name, type, "ATTR_VALUE_CARDINALITY_SINGLE", "ATTR_VALUE_ACTION_ABSOLUTE", range));
}

// The match is exact, so "SATA" does not cover "SATA_SSD"; callers that mean the whole family have
// to test both names.
bool InterfaceIs(const Common::string& interface, const char* name)
{
    return interface == Common::string("ATTR_VALUE_INTERFACE_") + name;
}

std::uint16_t DeviceNumber(const Core::Device& drive)
{
    // Preset so that the number is defined even if the conversion stores nothing.
    unsigned short number = 0;
    StringToUInt16(number, drive.GetAttributeString("ATTR_NAME_DEVICE_NUMBER"));
    return number;
}

} // namespace

namespace Operations {

WriteFlashPhysicalDrive::WriteFlashPhysicalDrive() : Core::DeviceOperation(7) {}

Common::string WriteFlashPhysicalDrive::GetName() const
{
    return "OPERATION_WRITE_FLASH_PHYSICAL_DRIVE";
}

std::int32_t WriteFlashPhysicalDrive::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Filter> WriteFlashPhysicalDrive::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new WriteFlashPhysicalDriveFilter());
}

Common::shared_ptr<Core::Capability> WriteFlashPhysicalDrive::GetCapability(Common::shared_ptr<Core::Device> device)
{
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    Common::shared_ptr<Core::Capability> file =
        Class("ATTR_NAME_FIRMWARE_FILE_NAME", "ATTR_VALUE_INSTANCE_TYPE_FILE", "ATTR_VALUE_INSTANCE_RANGE_OPEN");
    file->AddChild(Common::shared_ptr<Core::Capability>(new CapabilityInstance("", true, false)));
    root->AddChild(file);
    Common::shared_ptr<Core::Capability> type =
        Class(kFlashType, "ATTR_VALUE_INSTANCE_TYPE_STRING", "ATTR_VALUE_INSTANCE_RANGE_CLOSED");
    // Without a device the interface stays empty, matches neither SATA name, and only the
    // write-buffer choice is offered.
    const Common::string interface = device ? device->GetAttributeString(kInterface) : Common::string();
    if (InterfaceIs(interface, "SATA") || InterfaceIs(interface, "SATA_SSD")) {
        type->AddChild(Common::shared_ptr<Core::Capability>(new CapabilityInstance(kAta, false, false)));
    }
    type->AddChild(Common::shared_ptr<Core::Capability>(new CapabilityInstance(kWriteBuffer, true, true)));
    root->AddChild(type);
    return root;
}

Core::OperationReturn WriteFlashPhysicalDrive::Visit(Schema::PhysicalDrive& drive)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    // The outcome is kept rather than returned at once, so that a missing flash type is published
    // in the same run as a missing address or size.
    const bool buffer = HasBufferArguments(*this, &result);
    if (!HasArgument(kFlashType)) {
        PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_MISSING", kFlashType, &result);
    }
    if (!buffer || !result.Succeeded()) {
        return result;
    }
    std::uint32_t size = 0;
    // The limit is 16,777,215 bytes, the highest 24-bit value, so an image of exactly 16 MiB is
    // already refused. Null means the reason is in the result.
    const std::uint8_t* image = CallerBuffer(*this, kLargestDriveImage, &size, &result);
    if (image == nullptr) {
        return result;
    }
    // Only this exact value selects WRITE BUFFER, which has no block-size condition; every other
    // value falls through to the ATA download.
    if (HasArgumentValue(kFlashType, kWriteBuffer)) {
        FlashPhysicalDriveFirmware flash(1, image, size, kPieceSize);
        SendCommandAndPublishStatus(flash, drive, &result);
        return result;
    }
    // The ATA download counts 512-byte blocks: a remainder would go out short.
    if (size % 512 != 0) {
        // For example, 100,000 bytes are 195 blocks and 160 bytes over, so that image is refused
        // before any command is sent.
        PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_INVALID", "ATTR_NAME_BUFFER_SIZE", &result);
        return result;
    }
    SCSIATADownloadMicrocode flash(image, size, kPieceSize);
    SendCommandAndPublishStatus(flash, drive, &result);
    return result;
}

SenseDeferredUpdate::SenseDeferredUpdate() : Core::DeviceOperation(7) {}

Common::string SenseDeferredUpdate::GetName() const
{
    return "OPERATION_SENSE_DEFERRED_UPDATE_STATUS";
}

std::int32_t SenseDeferredUpdate::GetKind() const
{
    // Counts as a read because the command only queries the record; what gets written is the
    // caller's memory.
    return KIND_READ;
}

Common::shared_ptr<Core::Filter> SenseDeferredUpdate::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new SenseDeferredUpdateFilter());
}

Common::shared_ptr<Core::Capability> SenseDeferredUpdate::GetCapability(Common::shared_ptr<Core::Device>)
{
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    // Unlike the flash, this operation advertises the two buffer arguments themselves, and the
    // same ones for any device.
    for (const char* name : {"ATTR_NAME_BUFFER_ADDRESS", "ATTR_NAME_BUFFER_SIZE"}) {
        Common::shared_ptr<Core::Capability> number =
            Class(name, "ATTR_VALUE_INSTANCE_TYPE_NUMERIC", "ATTR_VALUE_INSTANCE_RANGE_OPEN");
        number->AddChild(Common::shared_ptr<Core::Capability>(new CapabilityInstance("", false, false)));
        root->AddChild(number);
    }
    return root;
}

Core::OperationReturn SenseDeferredUpdate::Visit(Schema::PhysicalDrive& drive)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    if (!HasBufferArguments(*this, &result)) {
        return result;
    }
    // CallerBuffer only enforces an upper limit. Without this exact test a 100-byte buffer would
    // pass, and the 156-byte copy below would run over its end.
    if (StringToUInt64Value(GetArgumentString("ATTR_NAME_BUFFER_SIZE")) != kRecordSize) {
        PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_INVALID", "ATTR_NAME_BUFFER_SIZE", &result);
        return result;
    }
    std::uint32_t size = 0;
    const std::uint8_t* buffer = CallerBuffer(*this, kRecordSize, &size, &result);
    if (buffer == nullptr) {
        return result;
    }
    const std::uint16_t number = DeviceNumber(drive);
    // The parameter and the addressing byte must come from the same device number, since together
    // they tell the controller which drive's record is wanted.
    SenseControllerCommand<SenseDeferredUpdateStatusTrait> sense(BmicPhysicalDrive::Parameter(number),
                                                                 BmicPhysicalDrive::AddressingByte(number),
                                                                 kRecordSize);
    // The copy needs a command that was sent and succeeded, and a reply holding the whole record.
    // In any other case the caller's buffer keeps its old contents.
    if (SendCommandAndPublishStatus(sense, drive, &result) && result.Succeeded() &&
        sense.getBuffer().get() != nullptr && sense.getBuffer().byteSize >= kRecordSize) {
        // The registered buffer is the caller's to be written.
        std::memcpy(const_cast<std::uint8_t*>(buffer), sense.getBuffer().get(), kRecordSize);
    }
    return result;
}

} // namespace Operations

Core::FilterReturn WriteFlashPhysicalDriveFilter::pApplyImpl(Common::shared_ptr<Core::Device> device)
{
    // Controller status is the sole condition here; the drive's interface only affects which flash
    // types GetCapability lists.
    FilterControllerStatus status;
    return status.Apply(device);
}

Core::FilterReturn SenseDeferredUpdateFilter::pApplyImpl(Common::shared_ptr<Core::Device> device)
{
    FilterControllerStatus status;
    Core::FilterReturn result = status.Apply(device);
    if (!result.IsAvailable() || !device) {
        return result;
    }
    Common::shared_ptr<Core::Device> domain = FindStorageSystem(device);
    FilterSASControllerFeatures ports;
    // The feature check runs on the storage system found from the drive, not on the drive itself.
    // Overwriting the result loses nothing, because the status check has already passed.
    result = ports.Apply(domain);
    if (!result.IsAvailable()) {
        return result;
    }
    Common::shared_ptr<Core::Device> controller = FirstArrayControllerAtOrBelow(domain);
    const char* const version = "ATTR_NAME_DDFF_VERSION";
    const Common::string interface = device->GetAttributeString(kInterface);
    const bool sas = InterfaceIs(interface, "SAS") || InterfaceIs(interface, "SAS_SSD");
    const bool sata = InterfaceIs(interface, "SATA") || InterfaceIs(interface, "SATA_SSD");
    // The null test must come first, as the branches below dereference the controller. A SATA_SSD
    // drive is refused under SAS_ONLY but accepted under SAS_AND_SATA; a version with any other
    // value sets no reason, whatever the interface.
    if (!controller || !controller->HasPrivateAttribute(version)) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_DDFF_VERSION_NOT_AVAILABLE");
    } else if ((controller->HasPrivateAttributeValue(version, "ATTR_VALUE_DDFF_VERSION_SAS_ONLY") && !sas) ||
               (controller->HasPrivateAttributeValue(version, "ATTR_VALUE_DDFF_VERSION_SAS_AND_SATA") && !sas &&
                !sata)) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_DRIVE_TYPE_NOT_SUPPORTED_BY_DDFF");
    }
    return result;
}
