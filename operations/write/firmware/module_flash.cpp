/*
 * Sends a caller's firmware image to an array controller in one command, either for its cache
 * module or for the carrier of one of its drives. Each operation's filter decides from device
 * attributes whether it is offered; its Visit then takes the image through CallerBuffer, which
 * hands back null when the error is already in the result. Only an accepted image reaches
 * SendImage, which copies it, sends it and publishes the command's status. The carrier path must
 * also find the controller behind the drive and turn the drive's number into the command's two
 * addressing values.
 */
#include "operations/write/firmware/module_flash.h"

#include <cstring>

#include "command/bmic/controller_commands.h"
#include "command/bmic/traits.h"
#include "common/convert.h"
#include "operations/common/operation_helpers.h"
#include "operations/write/firmware/image_arguments.h"
#include "schema/command/command_sender.h"
#include "schema/filters/controller_filters.h"

namespace {

const char* const kFamily = "ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY";

// Both filters share this test, so a family added here opens both operations at once.
bool CacheModuleFamily(const Core::Device& controller)
{
    return controller.HasPrivateAttributeValue(kFamily, "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_QUORVEL") ||
           controller.HasPrivateAttributeValue(kFamily, "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_VELTOSK");
}

// The number is held as attribute text; its 16 bits are what CarrierWord and CarrierAddressingByte
// split between them.
std::uint16_t DeviceNumber(const Core::Device& drive)
{
    unsigned short number = 0;
    StringToUInt16(number, drive.GetAttributeString("ATTR_NAME_DEVICE_NUMBER"));
    return number;
}

// The caller's image copied into a command's own buffer and sent.
template <class Trait>
void SendImage(Schema::ArrayController& controller, std::uint32_t parameter, std::uint8_t addressingByte,
               const std::uint8_t* image, std::uint32_t size, Core::OperationReturn* result)
{
    Common::copy_ptr<typename Trait::Structure> data;
    // The buffer is sized by the image and not by the trait's structure, and must be allocated
    // before the copy. Both callers pass a size that CallerBuffer has accepted, 1 to 65,535 bytes.
    data.allocateBytes(size);
    std::memcpy(data.get(), image, size);
    SetControllerCommand<Trait> flash(parameter, addressingByte, data);
    // Must equal the allocated size, since the image's length varies from call to call.
    flash.setTransferLength(size);
    SendCommandAndPublishStatus(flash, controller, result);
}

} // namespace

namespace Operations {

// Puts the low byte of the number in bits 24-31 and a fixed 1 in bits 16-23: 0x0102 gives
// 0x02010000. The widening comes before the shift because a low byte of 0x80 or more would
// otherwise reach the sign bit of an int.
std::uint32_t CarrierWord(std::uint16_t deviceNumber)
{
    return (static_cast<std::uint32_t>(deviceNumber & 0xFF) << 24) | 0x00010000u;
}

// Carries the high byte that CarrierWord drops: 0x0102 gives 0x01, and a number below 256 gives 0.
// Without it drives 0x0002 and 0x0102 would be addressed alike.
std::uint8_t CarrierAddressingByte(std::uint16_t deviceNumber)
{
    return static_cast<std::uint8_t>(deviceNumber >> 8);
}

// Builds a new tree on each call: root, file class, instance. It only describes the argument to a
// caller; the Visit methods take the image from the buffer arguments and read no file name.
Common::shared_ptr<Core::Capability> FirmwareFileCapability()
{
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    Common::shared_ptr<Core::Capability> file(new CapabilityClass(
        "ATTR_NAME_FIRMWARE_FILE_NAME", "ATTR_VALUE_INSTANCE_TYPE_FILE", "ATTR_VALUE_CARDINALITY_SINGLE",
        "ATTR_VALUE_ACTION_ABSOLUTE", "ATTR_VALUE_INSTANCE_RANGE_OPEN"));
    file->AddChild(Common::shared_ptr<Core::Capability>(new CapabilityInstance("", true, false)));
    root->AddChild(file);
    return root;
}

WriteFlashFBWC::WriteFlashFBWC() : Core::DeviceOperation(7) {}

Common::string WriteFlashFBWC::GetName() const
{
    return "OPERATION_WRITE_FLASH_FBWC";
}

std::int32_t WriteFlashFBWC::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Filter> WriteFlashFBWC::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new WriteFlashFBWCFilter());
}

Common::shared_ptr<Core::Capability> WriteFlashFBWC::GetCapability(Common::shared_ptr<Core::Device>)
{
    return FirmwareFileCapability();
}

Core::OperationReturn WriteFlashFBWC::Visit(Schema::ArrayController& controller)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    std::uint32_t size = 0;
    // When this is null the result already holds the argument error, so it is returned as it is
    // and no command goes out.
    const std::uint8_t* image = CallerBuffer(*this, kLargestBmicImage, &size, &result);
    if (image != nullptr) {
        SendImage<FlashFBWCTrait>(controller, 0, 0, image, size, &result);
    }
    return result;
}

WriteFlashDriveFennolt::WriteFlashDriveFennolt() : Core::DeviceOperation(7) {}

Common::string WriteFlashDriveFennolt::GetName() const
{
    return "OPERATION_WRITE_FLASH_DRIVE_FENNOLT";
}

std::int32_t WriteFlashDriveFennolt::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Filter> WriteFlashDriveFennolt::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new WriteFlashDriveFennoltFilter());
}

Common::shared_ptr<Core::Capability> WriteFlashDriveFennolt::GetCapability(Common::shared_ptr<Core::Device>)
{
    return FirmwareFileCapability();
}

Core::OperationReturn WriteFlashDriveFennolt::Visit(Schema::PhysicalDrive& drive)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    // Missing arguments are reported before the controller is looked up, so they take precedence
    // over the failure below. Their values are checked later, by CallerBuffer.
    if (!HasBufferArguments(*this, &result)) {
        return result;
    }
    Common::shared_ptr<Core::Device> found = FindArrayController(drive.GetSelf());
    // Casting a null pointer gives null, so one test covers both no controller found and a device
    // of another type. The raw pointer relies on found staying in scope until the image is sent.
    Schema::ArrayController* controller = dynamic_cast<Schema::ArrayController*>(found.get());
    if (controller == nullptr) {
        return Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
    }
    std::uint32_t size = 0;
    const std::uint8_t* image = CallerBuffer(*this, kLargestBmicImage, &size, &result);
    if (image != nullptr) {
        const std::uint16_t number = DeviceNumber(drive);
        SendImage<FlashDriveFennoltTrait>(*controller, CarrierWord(number), CarrierAddressingByte(number), image, size,
                                          &result);
    }
    return result;
}

} // namespace Operations

// The controller status check comes first and its reason is kept. After that the first failing
// test names the reason, from family to cache support to cache installed, so a controller that
// cannot take a module is not reported as merely missing one.
Core::FilterReturn WriteFlashFBWCFilter::pApplyImpl(Common::shared_ptr<Core::Device> device)
{
    FilterControllerStatus status;
    Core::FilterReturn result = status.Apply(device);
    if (!result.IsAvailable() || !device) {
        return result;
    }
    if (!CacheModuleFamily(*device)) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_OPERATION_NOT_SUPPORTED");
    } else if (!device->HasPrivateAttributeValue("ATTR_NAME_QUORVEL_CACHE_SUPPORTED",
                                                 "ATTR_VALUE_QUORVEL_CACHE_SUPPORTED_TRUE")) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_WRITE_CACHE_NOT_SUPPORTED");
    } else if (!device->HasPrivateAttributeValue("ATTR_NAME_QUORVEL_CACHE_INSTALLED",
                                                 "ATTR_VALUE_QUORVEL_CACHE_INSTALLED_TRUE")) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_WRITE_CACHE_NOT_INSTALLED");
    }
    return result;
}

// The family is tested on the controller, the carrier's authentication on the drive itself. A null
// drive ends in the same branch as a drive without a controller, which is why the last test can
// use device without checking it.
Core::FilterReturn WriteFlashDriveFennoltFilter::pApplyImpl(Common::shared_ptr<Core::Device> device)
{
    Core::FilterReturn result;
    Common::shared_ptr<Core::Device> controller = device ? FindArrayController(device) : device;
    if (!controller) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
    } else if (!CacheModuleFamily(*controller)) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_OPERATION_NOT_SUPPORTED");
    } else if (!device->HasAttributeValue("ATTR_NAME_CARRIER_AUTHENTICATION_STATUS",
                                          "ATTR_VALUE_CARRIER_AUTHENTICATION_STATUS_OK")) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_CARRIER_AUTHENTICATION_STATUS_NOT_OK");
    }
    return result;
}
