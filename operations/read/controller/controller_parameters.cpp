/*
 * Turns raw controller answers into named attributes on a device. Each of the three entry points
 * takes the identify answer, for the logical drive count or feature bits, plus one answer holding
 * the settings themselves. Feature bits and attributes already on the device decide what is
 * published, so capability attributes such as ATTR_NAME_VOD_SUPPORTED must be set before these
 * functions run. Where an attribute is published only under a condition, several are removed first
 * so that a repeated read does not keep an old value.
 */
#include "common/map.h"
#include "core/device/device_finder.h"
#include "operations/common/operation_helpers.h"
#include "operations/read/controller/controller_read_passes.h"

namespace Operations {

namespace {

// Byte offsets into the identify answer. The first is read as a single byte, the other two as
// 32-bit words, so bit numbers tested on those run from 0 to 31.
enum : std::size_t { kMoreControllerFlags = 145, kYetMoreFlags = 184, kEvenMoreFlags = 268 };

// Controller-parameters answer.
enum : std::size_t {
    kConfigurationFlags = 5,
    // Read as a 16-bit word, so it covers bytes 6 and 7.
    kQueueDepth = 6,
    kElevatorState = 10,
    kRebuildPriority = 14,
    kExpandPriority = 15,
    kPostPromptTimeout = 120,
    kDriveConfigurationFlags = 125,
    // Each boot entry is 16 bytes long, so the primary one ends at 171, just before the secondary.
    kPrimaryBootLun = 156,
    kSecondaryBootLun = 172,
    kMoreNvramFlags = 200
};

// Surface-status answer and its settings block.
enum : std::size_t { kSurfaceDelay = 100, kOffsetToSettings = 1446 };
// These offsets count from the start of the settings block, not of the answer. Start and duration
// hold one byte per day: 9 to 15, then 16 to 22, which gives the size of 23.
enum : std::size_t { kSettingsOptions = 0, kSettingsPriority = 4, kIdleStart = 9, kIdleDuration = 16, kSettingsSize = 23 };

// The order matters: the index selects the day's byte in the settings block, with Sunday at 0. The
// strings also become part of attribute names.
const char* const kDays[] = {"SUNDAY", "MONDAY", "TUESDAY", "WEDNESDAY", "THURSDAY", "FRIDAY", "SATURDAY"};

// Bit 0 is the least significant. The bit number must stay below 32, as a larger shift is
// undefined.
bool Bit(std::uint32_t value, unsigned bit)
{
    return ((value >> bit) & 1u) != 0;
}

Common::string EnabledValue(const char* stem, bool enabled)
{
    return Common::string("ATTR_VALUE_") + stem + (enabled ? "_ENABLED" : "_DISABLED");
}

// The caller supplies the leading underscore: "SUNDAY" and "_SCHEDULE_START" give
// ATTR_NAME_SUNDAY_SCHEDULE_START.
Common::string DayName(const char* day, const char* what)
{
    return Common::string("ATTR_NAME_") + day + what;
}

} // namespace

void ReadControllerParameters(Core::Device& device, const AnswerView& identify, const AnswerView& parameters,
                              const Common::string& productId)
{
    // With no logical drives, several settings below get a fixed value instead of what the answer
    // holds.
    const std::uint16_t count = ConfiguredLogicalDriveCount(identify);
    const std::uint8_t configFlags = parameters.Byte(kConfigurationFlags);
    const std::uint8_t driveFlags = parameters.Byte(kDriveConfigurationFlags);
    const std::uint32_t yetMore = identify.DWord(kYetMoreFlags);
    const std::uint32_t evenMore = identify.DWord(kEvenMoreFlags);

    PublishText(device, "ATTR_NAME_POST_PROMPT_TIMEOUT", Unsigned(parameters.Byte(kPostPromptTimeout)));
    PublishText(device, "ATTR_NAME_EXPAND_PRIORITY", ExpandPriorityValue(count, parameters.Byte(kExpandPriority)));
    const bool rapid = PrivateText(device, "ATTR_NAME_RAPID_REBUILD_SUPPORTED") == "ATTR_VALUE_RAPID_REBUILD_SUPPORTED_TRUE";
    PublishText(device, "ATTR_NAME_REBUILD_PRIORITY",
                RebuildPriorityValue(rapid, count, parameters.Byte(kRebuildPriority)));

    if (PrivateText(device, "ATTR_NAME_VOD_SUPPORTED") == "ATTR_VALUE_VOD_SUPPORTED_TRUE") {
        // The sense is inverted: a zero byte means enabled. Without logical drives it is reported
        // as enabled whatever the byte says.
        PublishText(device, "ATTR_NAME_ELEVATOR_SORT",
                    EnabledValue("ELEVATOR_SORT", count == 0 || parameters.Byte(kElevatorState) == 0));
        Common::map<std::uint16_t, Common::string> depths;
        depths[2] = "ATTR_VALUE_QUEUE_DEPTH_2";
        depths[4] = "ATTR_VALUE_QUEUE_DEPTH_4";
        depths[8] = "ATTR_VALUE_QUEUE_DEPTH_8";
        depths[16] = "ATTR_VALUE_QUEUE_DEPTH_16";
        depths[32] = "ATTR_VALUE_QUEUE_DEPTH_32";
        depths[0xFFFF] = "ATTR_VALUE_QUEUE_DEPTH_AUTOMATIC";
        Common::string depth = "ATTR_VALUE_QUEUE_DEPTH_AUTOMATIC";
        if (count != 0) {
            const std::uint16_t reported = parameters.Word(kQueueDepth);
            // A depth outside the table gives an empty text: 16 maps to ATTR_VALUE_QUEUE_DEPTH_16,
            // while 5 maps to nothing.
            depth = depths.find(reported) != depths.end() ? depths[reported] : Common::string();
        }
        PublishText(device, "ATTR_NAME_QUEUE_DEPTH", depth);
        // Unlike elevator sort, this and the repair policy fall back to disabled when there are no
        // logical drives.
        PublishText(device, "ATTR_NAME_DEGRADED_PERFORMANCE_OPTIMIZATION",
                    EnabledValue("DEGRADED_PERFORMANCE_OPTIMIZATION", count != 0 && (configFlags & 0x08) != 0));
        PublishText(device, "ATTR_NAME_INCONSISTENCY_REPAIR_POLICY",
                    EnabledValue("INCONSISTENCY_REPAIR_POLICY", count != 0 && (configFlags & 0x04) != 0));
    }

    const bool usesPorts = (identify.Byte(kMoreControllerFlags) & 0x20) != 0;
    const bool remote = device.HasAttributeValue("ATTR_NAME_LOCATION", "ATTR_VALUE_LOCATION_REMOTE");
    const Common::string bulk = BulkEnclosureProductId();
    // The emptiness test keeps an empty product id from matching when no bulk enclosure id is
    // available.
    const bool bulkEnclosure = !bulk.empty() && productId == bulk;
    // A remote device never gets this attribute here. A local one needs bit 14 clear together with
    // the 0x20 flag, or the bulk enclosure match alone.
    if (!remote && ((!Bit(yetMore, 14) && usesPorts) || bulkEnclosure)) {
        PublishText(device, "ATTR_NAME_DRIVE_WRITE_CACHE",
                    EnabledValue("DRIVE_WRITE_CACHE", count != 0 && (driveFlags & 0x01) != 0));
    }

    static const char* const kRemoved[] = {"ATTR_NAME_SURFACE_ANALYSIS_INCONSISTENCY_EVENT_NOTIFICATION",
                                           "ATTR_NAME_RAID1_WRITE_BUFFERING", "ATTR_NAME_FIRMWARE_REQUEST_COALESCING"};
    // Two of these return only if their firmware bit is set, so removal must come before the
    // publishing below. The count must match the array length.
    RemoveAttributes(device, kRemoved, 3);

    PublishPrivateFlag(device, "ATTR_NAME_FIRMWARE_SUPPORTS_INCONSISTENCY_EVENT_NOTIFICATION_CONTROL", Bit(evenMore, 4));
    if (Bit(evenMore, 4)) {
        PublishFlag(device, "ATTR_NAME_SURFACE_ANALYSIS_INCONSISTENCY_EVENT_NOTIFICATION", (configFlags & 0x10) != 0);
    }
    // Inverted bit: set means coalescing is off. With configFlags 0x90, coalescing is false, while
    // event notification, if supported, is true through 0x10.
    PublishFlag(device, "ATTR_NAME_FIRMWARE_REQUEST_COALESCING", (configFlags & 0x80) == 0);
    PublishPrivateFlag(device, "ATTR_NAME_FIRMWARE_SUPPORTS_RAID1_WRITE_BUFFERING", Bit(evenMore, 5));
    PublishPrivateFlag(device, "ATTR_NAME_FIRMWARE_SUPPORTS_CONFIGURING_RAID1_WRITE_BUFFERING", Bit(evenMore, 6));
    // Bit 5 alone gates the state. Bit 6 is only recorded, so the state can show even where
    // configuring is not supported.
    if (Bit(evenMore, 5)) {
        PublishFlag(device, "ATTR_NAME_RAID1_WRITE_BUFFERING", (configFlags & 0x40) != 0);
    }
    PublishPrivateFlag(device, "ATTR_NAME_GASGAUGE_SUPPORTED", Bit(evenMore, 12));
    PublishPrivateFlag(device, "ATTR_NAME_HAS_SPLITCACHE", Bit(evenMore, 13));
    PublishPrivateFlag(device, "ATTR_NAME_DRIVE_AND_CARRIER_AUTHENTICATION_SUPPORT", Bit(evenMore, 14));
    PublishPrivateFlag(device, "ATTR_NAME_PREDICTIVE_SPARE_REBUILD_SUPPORTED", Bit(evenMore, 15));
    PublishText(device, "ATTR_NAME_FAIL_DRIVES_WITH_SMART_ERRORS",
                EnabledValue("FAIL_DRIVES_WITH_SMART_ERRORS", (driveFlags & 0x40) != 0));
    if (Bit(evenMore, 15)) {
        PublishPrivateText(device, "ATTR_NAME_PREDICTIVE_SPARE_REBUILD",
                           EnabledValue("PREDICTIVE_SPARE_REBUILD", (driveFlags & 0x80) != 0));
    }
    if (Bit(yetMore, 28)) {
        const AnswerView primary = parameters.Sub(kPrimaryBootLun, 16);
        const AnswerView secondary = parameters.Sub(kSecondaryBootLun, 16);
        PublishText(device, "ATTR_NAME_BOOT_VOLUME_PRIMARY",
                    CharsToHexString(primary.Data(), static_cast<int>(primary.Size()), ""));
        PublishText(device, "ATTR_NAME_BOOT_VOLUME_SECONDARY",
                    CharsToHexString(secondary.Data(), static_cast<int>(secondary.Size()), ""));
    }
    if (PrivateText(device, "ATTR_NAME_ENABLE_DISABLE_RIGHT_PHYS_SUPPORTED") ==
        "ATTR_VALUE_ENABLE_DISABLE_RIGHT_PHYS_SUPPORTED_TRUE") {
        PublishFlag(device, "ATTR_NAME_RIGHT_PHYS_ENABLED", (parameters.Byte(kMoreNvramFlags) & 0x20) != 0);
    }
}

void ReadSurfaceAnalysisSettings(Core::Device& device, const AnswerView& identify, const AnswerView& surface)
{
    device.RemoveAttribute("ATTR_NAME_SURFACE_ANALYSIS_PRIORITY");
    device.RemoveAttribute("ATTR_NAME_SURFACE_ANALYSIS_DELAY");
    for (const char* day : kDays) {
        device.RemoveAttribute(DayName(day, "_SCHEDULE_START"));
        device.RemoveAttribute(DayName(day, "_SCHEDULE_DURATION"));
    }
    // Returning after the removals leaves priority, delay and the daily schedule absent when this
    // bit is set.
    if (Bit(identify.DWord(kYetMoreFlags), 11)) {
        return;
    }
    const std::uint16_t count = ConfiguredLogicalDriveCount(identify);
    // The SAE flag is tested on the array controller found from this device, not on the device
    // itself. If none is found, the short-circuit below skips the schedule.
    Core::DeviceFinder finder(device.GetSelf());
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_ARRAY_CONTROLLER")));
    Common::shared_ptr<Core::Device> controller = finder.Find(2);
    // The answer itself says where the block starts, and zero means there is none. An offset of
    // 1500 needs bytes 1500 to 1522 to be present.
    const std::uint32_t offset = surface.DWord(kOffsetToSettings);
    // The settings block must lie wholly inside the answer.
    const bool schedule = controller && offset != 0 &&
                          controller->HasPrivateAttributeValue("ATTR_NAME_SAE_ENABLED", "ATTR_VALUE_SAE_ENABLED_TRUE") &&
                          surface.Holds(offset, kSettingsSize);
    if (schedule) {
        const AnswerView settings = surface.Sub(offset, kSettingsSize);
        const std::uint16_t priority = settings.Word(kSettingsPriority);
        PublishText(device, "ATTR_NAME_SURFACE_ANALYSIS_PRIORITY",
                    SurfaceAnalysisPriorityValue(count, settings.DWord(kSettingsOptions), priority));
        // With priority zero, the daily attributes removed above stay absent.
        if (priority != 0) {
            for (std::size_t d = 0; d < 7; ++d) {
                // For Wednesday, d is 3, so start comes from byte 12 and duration from byte 19 of
                // the block.
                const unsigned char start = settings.Byte(kIdleStart + d);
                const unsigned char duration = settings.Byte(kIdleDuration + d);
                Core::AttributePublisher::PublishAttribute(
                    device, Core::AttributePair(DayName(kDays[d], "_SCHEDULE_START"), Core::AttributeValue(start)));
                Core::AttributePublisher::PublishAttribute(
                    device, Core::AttributePair(DayName(kDays[d], "_SCHEDULE_DURATION"), Core::AttributeValue(duration)));
            }
        }
    }
    // Only a priority published as disabled suppresses the delay. A missing priority, as when no
    // settings block was usable, still lets it through.
    if (!device.HasAttribute("ATTR_NAME_SURFACE_ANALYSIS_PRIORITY") ||
        !device.HasAttributeValue("ATTR_NAME_SURFACE_ANALYSIS_PRIORITY", "ATTR_VALUE_SURFACE_ANALYSIS_PRIORITY_DISABLED")) {
        const std::uint16_t delay = surface.Word(kSurfaceDelay);
        PublishText(device, "ATTR_NAME_SURFACE_ANALYSIS_DELAY_EXTENDED", Unsigned(delay));
        // Integer division drops the remainder: 35 gives 35 extended and 3 here. A raw delay of 1
        // gives 0 here and turns the aggressive flag on.
        PublishText(device, "ATTR_NAME_SURFACE_ANALYSIS_DELAY", Unsigned(delay / 10u));
        PublishFlag(device, "ATTR_NAME_SURFACE_ANALYSIS_MODE_AGGRESSIVE", delay == 1);
    }
}

void ReadMnpDelay(Core::Device& device, const AnswerView& identify, const AnswerView& mnp)
{
    // Removed before the support check, so a device without that support ends up with no delay
    // attribute.
    device.RemoveAttribute("ATTR_NAME_MNP_DELAY");
    if (PrivateText(device, "ATTR_NAME_VOD_SUPPORTED") == "ATTR_VALUE_VOD_SUPPORTED_TRUE") {
        // Without logical drives the answer is not consulted and 60 is published.
        const std::uint16_t delay = ConfiguredLogicalDriveCount(identify) == 0 ? 60 : mnp.Word(4);
        PublishText(device, "ATTR_NAME_MNP_DELAY", Unsigned(delay));
    }
}

} // namespace Operations
