/*
 * Writes a caller's image to one of a controller's NVRAM devices, or reads 256 bytes from one into
 * a file. Both operations use the same pass-through command, with NvramWord setting device and
 * direction, and the same capability builder, which probes the controller's two buses for usable
 * ids. NVRAMFilter calls back into the operation's GetCapability, so a probe that finds nothing
 * also makes the operation unavailable. Each Visit checks its arguments before anything is sent
 * and returns the first stage that fails as its result.
 */
#include "operations/write/firmware/nvram.h"

#include <cstdio>
#include <cstring>

#include "command/bmic/controller_commands.h"
#include "command/bmic/traits.h"
#include "operations/common/operation_helpers.h"
#include "operations/write/firmware/image_arguments.h"
#include "schema/command/command_sender.h"
#include "schema/filters/controller_filters.h"

namespace {

// Serves both as the capability class offered to the caller and as the argument Visit reads back,
// so the two cannot drift apart.
const char* const kI2cId = "ATTR_NAME_BMIC_I2C_ID";
const char* const kOutputFile = "ATTR_NAME_OUTPUT_FILE_NAME";
// Links NvramCapability, which publishes this attribute on the root when no device is found, to
// NVRAMFilter, which looks for it there.
const char* const kReason = "ATTR_NAME_UNAVAILABLE_REASON";
// Fixes the length of a read and of the file it produces; a write takes its length from the
// caller's buffer instead.
const std::uint32_t kNvramSize = 256;

Common::shared_ptr<Core::Capability> Class(const char* name, const char* type, const char* range)
{
    return Common::shared_ptr<Core::Capability>(
        new CapabilityClass(name, type, "ATTR_VALUE_CARDINALITY_SINGLE", "ATTR_VALUE_ACTION_ABSOLUTE", range));
}

// The ids whose bus reports bays; every call probes again.
Common::shared_ptr<Core::Capability> NvramCapability(Common::shared_ptr<Core::Device> device, bool write)
{
    // The root ends up with either both classes as children or the reason attribute alone, never a
    // mixture, which lets the filter decide by the attribute.
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    Common::shared_ptr<Core::Capability> first =
        write ? Class("ATTR_NAME_FIRMWARE_FILE_NAME", "ATTR_VALUE_INSTANCE_TYPE_FILE", "ATTR_VALUE_INSTANCE_RANGE_OPEN")
              : Class(kOutputFile, "ATTR_VALUE_INSTANCE_TYPE_STRING", "ATTR_VALUE_INSTANCE_RANGE_OPEN");
    first->AddChild(Common::shared_ptr<Core::Capability>(new CapabilityInstance("", true, false)));
    Common::shared_ptr<Core::Capability> ids =
        Class(kI2cId, "ATTR_VALUE_INSTANCE_TYPE_STRING", "ATTR_VALUE_INSTANCE_RANGE_CLOSED");
    bool found = false;
    BMICDevice* bmic = device ? CommandSender::Adapter<BMICDevice>(*device) : nullptr;
    // A null device, or one with no BMIC adapter, skips the loop and so ends as not found.
    for (std::uint32_t bus = 0; bus < 2 && bmic != nullptr; ++bus) {
        SenseControllerCommand<SenseBusParametersTrait> probe(bus);
        static const std::uint32_t bays = BmicLayout::FieldOffset("SENSE_BUS_PARAMETERS", "bBayCount");
        // The tests run in this order so that the byte is read only from an answer that arrived
        // and is long enough to contain it. A bay count of 0 leaves the bus out.
        if (probe.execute(*bmic) && probe.getBuffer().get() != nullptr && probe.getBuffer().byteSize > bays &&
            probe.getBuffer().get()->bytes[bays] != 0) {
            // The id is the bus number plus 4: bus 0 offers 4 and bus 1 offers 5.
            ids->AddChild(Common::shared_ptr<Core::Capability>(
                new CapabilityInstance(Core::AttributeValue(static_cast<int>(bus + 4)), false, false)));
            found = true;
        }
    }
    if (found) {
        root->AddChild(first);
        root->AddChild(ids);
    } else {
        Core::AttributePublisher::PublishAttributeAlways(
            *root, Core::AttributePair(kReason, Core::AttributeValue("ATTR_VALUE_UNAVAILABLE_REASON_NVRAM_NOT_FOUND")));
    }
    return root;
}

// The file gets exactly the 256 bytes; any step that fails fails the read.
bool WriteNvramFile(const Common::string& path, const unsigned char* bytes)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written = std::fwrite(bytes, 1, kNvramSize, file) == kNvramSize;
    // The file is closed even after a short write, so the handle is not leaked. The close counts
    // towards success because buffered bytes may reach the disk only then, and a full disk may
    // first show here.
    const bool closed = std::fclose(file) == 0;
    return written && closed;
}

} // namespace

namespace Operations {

// For id 5 a write gives 0x05010000 and a read 0x05000000. The id is widened before the shift so
// that a high id cannot run into the sign bit of an int.
std::uint32_t NvramWord(std::uint8_t i2cId, bool write)
{
    return (static_cast<std::uint32_t>(i2cId) << 24) | (write ? 0x00010000u : 0u);
}

WriteFlashNVRAM::WriteFlashNVRAM() : Core::DeviceOperation(7) {}

Common::string WriteFlashNVRAM::GetName() const
{
    return "OPERATION_WRITE_FLASH_NVRAM";
}

std::int32_t WriteFlashNVRAM::GetKind() const
{
    return KIND_WRITE;
}

// The filter needs a non-const operation because GetCapability is not const. It keeps the bare
// pointer, so the operation must outlive the filter.
Common::shared_ptr<Core::Filter> WriteFlashNVRAM::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new NVRAMFilter(const_cast<WriteFlashNVRAM*>(this)));
}

Common::shared_ptr<Core::Capability> WriteFlashNVRAM::GetCapability(Common::shared_ptr<Core::Device> device)
{
    return NvramCapability(device, true);
}

Core::OperationReturn WriteFlashNVRAM::Visit(Schema::ArrayController& controller)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    // The id is checked even when a buffer argument is missing, so its absence is published too,
    // after the buffer's. Only then does the method return.
    const bool buffer = HasBufferArguments(*this, &result);
    if (!HasArgument(kI2cId)) {
        PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_MISSING", kI2cId, &result);
    }
    if (!buffer || !result.Succeeded()) {
        return result;
    }
    std::uint32_t size = 0;
    const std::uint8_t* image = CallerBuffer(*this, kLargestBmicImage, &size, &result);
    if (image == nullptr) {
        return result;
    }
    Common::copy_ptr<_NVRAM_PASS_THROUGH_PAYLOAD> data;
    // Sized by the caller's image, which may be up to 65,535 bytes, and not by the 256 bytes of a
    // read.
    data.allocateBytes(size);
    std::memcpy(data.get(), image, size);
    SetControllerCommand<NVRAMPassThroughTrait> write(NvramWord(StringToUInt8Value(GetArgumentString(kI2cId)), true),
                                                      0, data);
    write.setTransferLength(size);
    SendCommandAndPublishStatus(write, controller, &result);
    return result;
}

ReadNVRAM::ReadNVRAM() : Core::DeviceOperation(7) {}

Common::string ReadNVRAM::GetName() const
{
    return "OPERATION_READ_NVRAM";
}

std::int32_t ReadNVRAM::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Filter> ReadNVRAM::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new NVRAMFilter(const_cast<ReadNVRAM*>(this)));
}

Common::shared_ptr<Core::Capability> ReadNVRAM::GetCapability(Common::shared_ptr<Core::Device> device)
{
    return NvramCapability(device, false);
}

// Reads the device first and opens the output file only once a complete answer is in hand.
Core::OperationReturn ReadNVRAM::Visit(Schema::ArrayController& controller)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    // Both names are checked before returning, so a call lacking both has the two reports
    // published, the id last.
    for (const char* name : {kOutputFile, kI2cId}) {
        if (!HasArgument(name)) {
            PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_MISSING", name, &result);
        }
    }
    if (!result.Succeeded()) {
        return result;
    }
    SenseControllerCommand<NVRAMPassThroughTrait> read(NvramWord(StringToUInt8Value(GetArgumentString(kI2cId)), false),
                                                       0, kNvramSize);
    // Sending must succeed and the published status must be a success as well before the answer is
    // looked at.
    if (SendCommandAndPublishStatus(read, controller, &result) && result.Succeeded()) {
        const Common::copy_ptr<_NVRAM_PASS_THROUGH_PAYLOAD>& answer = read.getBuffer();
        // An answer that is absent or shorter than 256 bytes fails before WriteNvramFile runs, so
        // an existing output file is not truncated for it.
        if (answer.get() == nullptr || answer.byteSize < kNvramSize ||
            !WriteNvramFile(GetArgumentString(kOutputFile), answer.get()->bytes)) {
            result = Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
        }
    }
    return result;
}

} // namespace Operations

// Runs the checks from attributes first and the bus probe last, since the probe sends commands to
// the controller each time. The first check that fails supplies the reason.
Core::FilterReturn NVRAMFilter::pApplyImpl(Common::shared_ptr<Core::Device> device)
{
    FilterSASControllerFeatures ports;
    Core::FilterReturn result = ports.Apply(device);
    if (!result.IsAvailable()) {
        return result;
    }
    FilterControllerStatus status;
    result = status.Apply(device);
    if (!result.IsAvailable() || !device) {
        return result;
    }
    const char* const family = "ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY";
    if (!device->HasPrivateAttributeValue(family, "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_TASKELIN") &&
        !device->HasPrivateAttributeValue(family, "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_KIRTHOLM") &&
        !device->HasPrivateAttributeValue(family, "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_DENTRAVA")) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_OPERATION_NOT_SUPPORTED");
        return result;
    }
    // A controller that publishes no version passes this check. One reporting 0.01 is told to
    // upgrade, while 1.20 goes on to the probe.
    if (device->HasAttribute("ATTR_NAME_FIRMWARE_VERSION") &&
        LeadingDecimalNumber(device->GetAttributeString("ATTR_NAME_FIRMWARE_VERSION")) < 0.02f) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_REQUIRE_CONTROLLER_FIRMWARE_UPGRADE");
        return result;
    }
    // The virtual call reaches whichever operation created this filter, and the reason its probe
    // left on the root is passed on unchanged.
    Common::shared_ptr<Core::Capability> capability = m_operation->GetCapability(device);
    if (capability && capability->HasAttribute(kReason)) {
        result.SetUnavailableReason(capability->GetAttributeString(kReason));
    }
    return result;
}
