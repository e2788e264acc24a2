/*
 * Sends a sense-maintenance command to the controller and turns its answer into identify
 * attributes on the operation's result. Visit copies the answer and hands it, with its length, to
 * Read for the single fields and to CountIdentifyingDrives for the per-drive bytes. Both check
 * each offset against that length, so a short answer gives zeros instead of a read past its end.
 */
#include "operations/read/controller/read_device_led_info.h"

#include <cstring>
#include <vector>

#include "command/bmic/controller_commands.h"
#include "command/bmic/structures.h"
#include "schema/command/command_sender.h"
#include "schema/filters/controller_filters.h"
#include "schema/frame/device_class.h"

namespace Operations {

namespace {

constexpr std::uint32_t kDuration = BmicLayout::FieldOffset("MAINTENANCE_OPERATION", "dwDuration");
constexpr std::uint32_t kElapsed = BmicLayout::FieldOffset("MAINTENANCE_OPERATION", "dwElapsed");
constexpr std::uint32_t kFlags = BmicLayout::FieldOffset("MAINTENANCE_OPERATION", "pbMaintenanceFlags");
constexpr std::uint32_t kExtendedOffset =
    BmicLayout::FieldOffset("MAINTENANCE_OPERATION", "wOffsetToExtendedMaintenanceFlags");
constexpr std::uint16_t kBaseDrives = 128;

typedef SenseControllerCommand<SenseMaintenanceTrait> SenseMaintenance;

// A field counts only when it lies wholly inside the answer: with length 10, four bytes at offset
// 6 are read, while four at offset 8 would end at 12 and give 0.
std::uint32_t Read(const unsigned char* bytes, std::uint32_t length, std::uint32_t offset, std::uint32_t width)
{
    return offset + width <= length ? static_cast<std::uint32_t>(BmicLayout::ReadLittleEndian(bytes + offset, width))
                                    : 0;
}

void Publish(Core::OperationReturn& result, const char* name, std::uint32_t value)
{
    Core::AttributePublisher::PublishAttribute(result, Core::AttributePair(name, Core::AttributeValue(Schema::DecimalText(value))));
}

} // namespace

std::uint32_t CountIdentifyingDrives(const unsigned char* answer, std::uint32_t length, std::uint16_t maxDrives,
                                     std::uint16_t first)
{
    // Above 128 drives the per-drive bytes start at an offset that the answer itself carries. With
    // maxDrives 256 and a carried offset of 600, drive 130 is the byte at 730. Up to 128 drives
    // the fixed field is used.
    const std::uint32_t base = maxDrives > kBaseDrives ? Read(answer, length, kExtendedOffset, 2) : kFlags;
    std::uint32_t count = 0;
    for (std::uint32_t drive = first; drive < maxDrives; ++drive) {
        if (base + drive < length && answer[base + drive] != 0) {
            ++count;
        }
    }
    return count;
}

ReadDeviceLEDInfo::ReadDeviceLEDInfo() : Core::DeviceOperation(7) {}

Common::string ReadDeviceLEDInfo::GetName() const
{
    return "OPERATION_READ_DEVICE_LED_INFO";
}

std::int32_t ReadDeviceLEDInfo::GetKind() const
{
    return KIND_WRITE;
}

Core::OperationReturn ReadDeviceLEDInfo::Visit(Schema::ArrayController& controller)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    FilterSASControllerFeatures sasFeatures;
    const bool sas = sasFeatures.Apply(controller.GetSelf()).IsAvailable();

    SenseMaintenance command;
    // The identify period runs on: every read asks the controller.
    command.setBypassCache(true);
    command.setNoCacheStore(true);
    // On either failure the result goes back without any of the identify attributes below.
    if (!SendCommandAndPublishStatus(command, controller, &result) || !result.Succeeded()) {
        return result;
    }
    const std::uint32_t length = static_cast<std::uint32_t>(command.getBuffer().byteSize);
    // The answer may be longer than the structure's declared bytes: the
    // buffer was allocated to the length the controller gave.
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(command.getBuffer().get());
    const std::vector<unsigned char> answer(bytes, bytes + length);
    const std::uint16_t maxDrives = static_cast<BMICDevice&>(controller).getMaxPhysicalDrives();
    const std::uint32_t duration = Read(answer.data(), length, kDuration, 4);
    // Without the SAS features drive indexes start at 128, the same shift ReadDriveStatistics adds
    // to its device number, so lower bytes are not counted.
    const std::uint32_t identifying = CountIdentifyingDrives(answer.data(), length, maxDrives, sas ? 0 : kBaseDrives);

    Publish(result, "ATTR_NAME_IDENTIFY_ORIGINAL_DURATION", duration);
    // A duration of 0 leaves the elapsed time out, while the drive count is published either way.
    if (duration != 0) {
        Publish(result, "ATTR_NAME_IDENTIFY_ELAPSED_DURATION", Read(answer.data(), length, kElapsed, 4));
    }
    Publish(result, "ATTR_NAME_NUM_DEVICES_IDENTIFYING", identifying);
    return result;
}

} // namespace Operations
