/*
 * Checks a firmware image held in a registered buffer, sends it to an array controller in numbered
 * chunks and then orders the flash. The filter decides whether the operation is offered, and the
 * capability tree shows its choices. Visit validates size and address before the first command,
 * pauses background activity, frees the collected buffer, downloads, flashes only after a complete
 * download, and resumes. One result object carries the status of the download and the flash; the
 * pause, free and resume commands never touch it.
 */
#include "operations/write/firmware/controller_firmware_flash.h"

#include <cstring>

#include "command/bmic/controller_commands.h"
#include "command/bmic/traits.h"
#include "core/operation/buffer_registry.h"
#include "operations/common/operation_helpers.h"
#include "operations/filters/controller_state_filters.h"
#include "schema/command/command_sender.h"

namespace {

const char* const kAddress = "ATTR_NAME_BUFFER_ADDRESS";
const char* const kSize = "ATTR_NAME_BUFFER_SIZE";
const char* const kTofu = "ATTR_NAME_TOFU";
const char* const kTofuEnable = "ATTR_VALUE_TOFU_ENABLE";

// All three conditions must hold: the firmware family, a name other than the one excluded, and the
// support flag. The answer only shapes the capability tree; Visit reads the argument itself.
bool OffersTofu(const Core::Device& controller)
{
    return controller.HasPrivateAttributeValue("ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY",
                                               "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_KVT_GILDRAN") &&
           !controller.HasAttributeValue("ATTR_NAME_CONTROLLER_NAME", "ATTR_VALUE_CONTROLLER_NAME_CHALVORN_SAS") &&
           controller.HasPrivateAttributeValue("ATTR_NAME_IS_TOFU_SUPPORTED", "ATTR_VALUE_IS_TOFU_SUPPORTED_TRUE");
}

// A no-data command whose outcome the flash does not look at.
template <class Trait>
void SendUnchecked(Schema::ArrayController& controller)
{
    NoTransferControllerCommand<Trait> command(0);
    BMICDevice* bmic = CommandSender::Adapter<BMICDevice>(controller);
    // Without a BMIC adapter the command is skipped and the caller learns nothing of it, so use
    // this only for steps the flash can do without.
    if (bmic != nullptr) {
        command.execute(*bmic);
    }
}

} // namespace

namespace Operations {

WriteFlashArrayControllerFirmware::WriteFlashArrayControllerFirmware() : Core::DeviceOperation(7) {}

Common::string WriteFlashArrayControllerFirmware::GetName() const
{
    return "OPERATION_WRITE_FLASH_ARRAY_CONTROLLER_FIRMWARE";
}

std::int32_t WriteFlashArrayControllerFirmware::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Filter> WriteFlashArrayControllerFirmware::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new WriteFlashArrayControllerFirmwareFilter());
}

// The low bytes of i and n fill the lower half of the word and their high bytes the upper half, so
// this is not two adjacent 16-bit fields. Chunk 1 of 300 (0x012C) gives 0x01002C01; chunk 0x0102
// of 0x0304 gives 0x03010402.
std::uint32_t WriteFlashArrayControllerFirmware::ChunkWord(std::uint16_t i, std::uint16_t n)
{
    return static_cast<std::uint32_t>(i & 0xFF) | (static_cast<std::uint32_t>(n & 0xFF) << 8) |
           (static_cast<std::uint32_t>(i >> 8) << 16) | (static_cast<std::uint32_t>(n >> 8) << 24);
}

Common::shared_ptr<Core::Capability> WriteFlashArrayControllerFirmware::GetCapability(
    Common::shared_ptr<Core::Device> device)
{
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    // The tree asks for a file name, but Visit reads only a buffer address and size: whoever runs
    // the operation has to load the file, register the buffer and pass those two arguments.
    Common::shared_ptr<Core::Capability> file(new CapabilityClass(
        "ATTR_NAME_FIRMWARE_FILE_NAME", "ATTR_VALUE_INSTANCE_TYPE_FILE", "ATTR_VALUE_CARDINALITY_SINGLE",
        "ATTR_VALUE_ACTION_ABSOLUTE", "ATTR_VALUE_INSTANCE_RANGE_OPEN"));
    file->AddChild(Common::shared_ptr<Core::Capability>(new CapabilityInstance("", true, false)));
    root->AddChild(file);
    // A null device still gets the file entry; only this choice depends on the controller.
    if (device && OffersTofu(*device)) {
        Common::shared_ptr<Core::Capability> tofu(new CapabilityClass(kTofu, "ATTR_VALUE_INSTANCE_TYPE_STRING",
                                                                      "ATTR_VALUE_CARDINALITY_SINGLE",
                                                                      "ATTR_VALUE_ACTION_ABSOLUTE",
                                                                      "ATTR_VALUE_INSTANCE_RANGE_CLOSED"));
        tofu->AddChild(Common::shared_ptr<Core::Capability>(new CapabilityInstance(kTofuEnable, false, false)));
        tofu->AddChild(
            Common::shared_ptr<Core::Capability>(new CapabilityInstance("ATTR_VALUE_TOFU_DISABLE", true, true)));
        root->AddChild(tofu);
    }
    return root;
}

Core::OperationReturn WriteFlashArrayControllerFirmware::Visit(Schema::ArrayController& controller)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    // Checked before anything is sent: a missing, zero or oversized size, or a
    // buffer the caller did not register, would download nothing or read
    // memory that is not the image.
    if (!HasArgument(kSize)) {
        PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_MISSING", kSize, &result);
        return result;
    }
    const std::uint64_t size = StringToUInt64Value(GetArgumentString(kSize));
    // This bound keeps the 16-bit chunk count below exact. The largest image, 1,073,725,440 bytes,
    // makes 65,535 chunks; one byte more would make 65,536, which the cast would turn into 0.
    if (size == 0 || size > kLargestImage) {
        PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_INVALID", kSize, &result);
        return result;
    }
    if (!HasArgument(kAddress)) {
        PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_MISSING", kAddress, &result);
        return result;
    }
    const std::uint8_t* image = Core::RegisteredBufferAt(StringToUInt64Value(GetArgumentString(kAddress)), size);
    if (image == nullptr) {
        PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_INVALID", kAddress, &result);
        return result;
    }

    // From here on no path may return before the resume at the end, which is why a failed chunk
    // breaks out of the loop instead of returning.
    SendUnchecked<PauseBackgroundActivityTrait>(controller);
    SendUnchecked<FreeCollectedBufferTrait>(controller);
    // Rounds up so that a partial last chunk is counted: 40,000 bytes make 3 chunks of 16,384,
    // 16,384 and 7,232 bytes.
    const std::uint16_t count = static_cast<std::uint16_t>((size + kChunkSize - 1) / kChunkSize);
    std::uint64_t remaining = size;
    const std::uint8_t* position = image;
    // The counter is wider than the count on purpose: with 65,535 chunks a 16-bit counter would
    // wrap to 0 and the loop would never end.
    for (std::uint32_t i = 1; i <= count; ++i) {
        const std::uint32_t length = static_cast<std::uint32_t>(remaining < kChunkSize ? remaining : kChunkSize);
        Common::copy_ptr<_COLLECT_BUFFER_PAYLOAD> chunk;
        // The payload is sized to this chunk, so the last one carries no padding and the copy
        // never reads past the image.
        chunk.allocateBytes(length);
        std::memcpy(chunk.get(), position, length);
        position += length;
        remaining -= length;
        SetControllerCommand<CollectBufferTrait> collect(ChunkWord(static_cast<std::uint16_t>(i), count), 0, chunk);
        SendCommandAndPublishStatus(collect, controller, &result);
        if (!result.Succeeded()) {
            break;
        }
    }
    // A partly downloaded image must not be flashed. After a failed chunk the result still holds
    // that chunk's status, and this block is skipped.
    if (result.Succeeded()) {
        NoTransferControllerCommand<FlashControllerFirmwareTrait> flash(HasArgumentValue(kTofu, kTofuEnable) ? 2 : 0);
        SendCommandAndPublishStatus(flash, controller, &result);
    }
    // Once paused, background activity is resumed whatever failed: a failed
    // flash must not leave the controller without its rebuilds and scans.
    SendUnchecked<ResumeBackgroundActivityTrait>(controller);
    return result;
}

} // namespace Operations

Core::FilterReturn WriteFlashArrayControllerFirmwareFilter::pApplyImpl(Common::shared_ptr<Core::Device> device)
{
    FilterIsVirtualStateCacheEmpty virtualState;
    Core::FilterReturn result = virtualState.Apply(device);
    // A refusal by the virtual-state check is passed on unchanged. The null test has to come
    // before the attribute checks, which dereference the device.
    if (!result.IsAvailable() || !device) {
        return result;
    }
    if (device->HasAttributeValue("ATTR_NAME_ENCRYPTION_FW_LOCKED", "ATTR_VALUE_ENCRYPTION_FW_LOCKED_TRUE")) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_FW_LOCKED");
        return result;
    }
    // A controller that is not present becomes unavailable without a reason, unlike the firmware
    // lock above, which names one.
    if (device->HasAttributeValue("ATTR_NAME_CONTROLLER_STATE", "ATTR_VALUE_CONTROLLER_STATE_CONTROLLER_NOT_PRESENT")) {
        result.SetAvailable(false);
    }
    return result;
}
