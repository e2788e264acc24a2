/*
 * Offers and writes a controller's tunable settings: cache ratio, priorities, prompt timeout,
 * drive write cache, right phys and surface analysis. The capability builder reads device
 * attributes to decide which arguments to offer and which values are current. The write reads the
 * controller's blocks, patches the requested fields in place and sends the blocks back, in the
 * order cache, parameters, surface analysis. A shared result links these stages, and each set
 * command needs a success so far. Numbers in the blocks are little-endian and are reached through
 * byte offsets, with lengths tested against what the controller returned.
 */
#include "operations/write/controller/controller_parameters.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "command/bmic/controller_commands.h"
#include "command/bmic/traits.h"
#include "common/convert.h"
#include "core/device/device_finder.h"
#include "operations/common/operation_helpers.h"
#include "operations/filters/configuration_filters.h"
#include "operations/write/controller/controller_settings_shared.h"
#include "schema/command/command_sender.h"
#include "schema/filters/controller_filters.h"

namespace {

const char* const kSuccess = "ATTR_VALUE_STATUS_SUCCESS";
const char* const kReadPercent = "ATTR_NAME_CACHE_RATIO_READ_PERCENT";
const char* const kRatio = "ATTR_NAME_CACHE_RATIO";
const char* const kPostTimeout = "ATTR_NAME_POST_PROMPT_TIMEOUT";
const char* const kExpand = "ATTR_NAME_EXPAND_PRIORITY";
const char* const kRebuild = "ATTR_NAME_REBUILD_PRIORITY";
const char* const kDriveWriteCache = "ATTR_NAME_DRIVE_WRITE_CACHE";
const char* const kRightPhys = "ATTR_NAME_RIGHT_PHYS_ENABLED";
const char* const kSurfacePriority = "ATTR_NAME_SURFACE_ANALYSIS_PRIORITY";
const char* const kSurfaceDelay = "ATTR_NAME_SURFACE_ANALYSIS_DELAY";
const char* const kSurfaceDelayExtended = "ATTR_NAME_SURFACE_ANALYSIS_DELAY_EXTENDED";
const char* const kRightPhysSupported = "ATTR_NAME_ENABLE_DISABLE_RIGHT_PHYS_SUPPORTED";
const char* const kRightPhysSupportedTrue = "ATTR_VALUE_ENABLE_DISABLE_RIGHT_PHYS_SUPPORTED_TRUE";

// Sunday first, as the controller keeps the week.
const char* const kDays[] = {"SUNDAY", "MONDAY", "TUESDAY", "WEDNESDAY", "THURSDAY", "FRIDAY", "SATURDAY"};
// The order the capability offers the days in.
const int kOfferedDays[] = {1, 2, 3, 4, 5, 6, 0};

// Controller parameters.
constexpr std::uint32_t kRebuildPriority = BmicLayout::FieldOffset("CONTROLLER_PARAMETERS", "bRebuildPriority");
constexpr std::uint32_t kExpandPriority = BmicLayout::FieldOffset("CONTROLLER_PARAMETERS", "bExpandPriority");
constexpr std::uint32_t kPostPromptTimeout = BmicLayout::FieldOffset("CONTROLLER_PARAMETERS", "bPOSTPromptTimeout");
constexpr std::uint32_t kDriveConfigurationFlags = BmicLayout::FieldOffset("CONTROLLER_PARAMETERS", "bDriveConfigurationFlags");
constexpr std::uint32_t kMoreNvramFlags = BmicLayout::FieldOffset("CONTROLLER_PARAMETERS", "dwMoreNVRAMFlags");
// Surface analysis.
constexpr std::uint32_t kStatusSurfaceDelay = BmicLayout::FieldOffset("SURFACE_STATUS", "wSurfaceDelay");
constexpr std::uint32_t kSettingsOffset = BmicLayout::FieldOffset("SURFACE_STATUS", "dwOffsetToControllerSurfaceAnalysis");
// This offset and those below count from the start of the settings block, whose place in the
// surface status is read at run time. The seven start bytes take 9 to 15 and the seven duration
// bytes 16 to 22, which makes 23 bytes in all.
constexpr std::uint32_t kOptions = 0;
constexpr std::uint32_t kPriority = 4;
constexpr std::uint32_t kIdleDelay = 6;
constexpr std::uint32_t kScanFrequency = 8;
constexpr std::uint32_t kIdleStart = 9;
constexpr std::uint32_t kIdleDuration = 16;
constexpr std::uint32_t kSettingsWritten = 23;
// Identify controller.
constexpr std::uint32_t kEvenMoreControllerFlags = BmicLayout::FieldOffset("IDENTIFY_CONTROLLER", "dwEvenMoreControllerFlags");

// The parameter writes below rely on this together with a run-time test that the answer is at
// least as long as the structure.
static_assert(kMoreNvramFlags + 4 <= sizeof(_CONTROLLER_PARAMETERS), "parameter fields inside the structure");
static_assert(kSettingsOffset + 4 <= sizeof(_SURFACE_STATUS), "surface fields inside the structure");
static_assert(kEvenMoreControllerFlags + 4 <= sizeof(_IDENTIFY_CONTROLLER), "identify fields inside the structure");

// Gives writable bytes even from a const buffer reference: the constness covers the pointer
// object, not the block behind it.
template <class T>
unsigned char* Bytes(const Common::copy_ptr<T>& buffer)
{
    return reinterpret_cast<unsigned char*>(buffer.get());
}

// Starts at the highest byte and shifts down, so 34 12 with width 2 gives 0x1234. The width must
// not exceed 4, the size of the result.
std::uint32_t Little(const unsigned char* bytes, std::size_t width)
{
    std::uint32_t value = 0;
    for (std::size_t i = width; i > 0; --i) {
        value = (value << 8) | bytes[i - 1];
    }
    return value;
}

// The counterpart of Little: 300 with width 2 is stored as 2C 01. Bits above the width are
// dropped.
void PutLittle(unsigned char* bytes, std::size_t width, std::uint32_t value)
{
    for (std::size_t i = 0; i < width; ++i) {
        bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

// Subtracts instead of adding, so a huge offset from the controller cannot wrap round and pass.
// For offset 500, length 23 and size 512, only 12 bytes remain and the answer is false.
bool Inside(std::size_t offset, std::size_t length, std::size_t size)
{
    return offset <= size && length <= size - offset;
}

// Builds a fresh result, so a caller that returns it drops whatever was published on its own
// result before.
Core::OperationReturn Failed(const char* reason)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_FAILED");
    Core::AttributePublisher::PublishAttribute(
        result, Core::AttributePair("ATTR_NAME_OPERATION_FAILURE_REASON", Core::AttributeValue(reason)));
    return result;
}

// A decimal floating-point number at the start of the text, 0 when none.
double Decimal(const Common::string& text)
{
    return std::strtod(text.c_str(), nullptr);
}

// Written as two positive comparisons so that a NaN, which strtod accepts as text, fails both and
// is refused along with infinities.
bool Percentage(double value)
{
    return value >= 0.0 && value <= 100.0;
}

// Starts at 0, which is therefore the result whenever the conversion stores nothing.
std::uint16_t UInt16(const Common::string& text)
{
    unsigned short value = 0;
    StringToUInt16(value, text);
    return value;
}

// High gives 118, medium 64, and any other text, low included, gives 0.
std::uint8_t ExpandCode(const Common::string& value)
{
    if (value == "ATTR_VALUE_EXPAND_PRIORITY_HIGH") {
        return 118;
    }
    return value == "ATTR_VALUE_EXPAND_PRIORITY_MEDIUM" ? 64 : 0;
}

// The same word can give different codes: MEDIUM is 64 without rapid rebuild and 72 with it. HIGH
// and LOW are settled first and do not depend on support.
std::uint8_t RebuildCode(const Common::string& value, bool rapid)
{
    if (value == "ATTR_VALUE_REBUILD_PRIORITY_HIGH") {
        return 118;
    }
    if (value == "ATTR_VALUE_REBUILD_PRIORITY_LOW") {
        return 0;
    }
    // Without rapid support, everything that is neither HIGH nor LOW ends here as medium.
    if (!rapid) {
        return 64;
    }
    if (value == "ATTR_VALUE_REBUILD_PRIORITY_RAPID_MEDIUM_HIGH") {
        return 76;
    }
    if (value == "ATTR_VALUE_REBUILD_PRIORITY_RAPID_MEDIUM" || value == "ATTR_VALUE_REBUILD_PRIORITY_MEDIUM") {
        return 72;
    }
    // RAPID_HIGH has no test of its own: it falls through to 118, the same code as HIGH, as does
    // any unknown text.
    return value == "ATTR_VALUE_REBUILD_PRIORITY_RAPID_LOW" ? 64 : 118;
}

// The day is an index into kDays and must lie in 0 to 6. Day 1 with "_SCHEDULE_START" gives
// ATTR_NAME_MONDAY_SCHEDULE_START. The capability and the write both build names here, so the two
// agree.
Common::string DayName(int day, const char* what)
{
    return Common::string("ATTR_NAME_") + kDays[day] + what;
}

// Closed classes list all their permitted values; open ones take other values too and are given
// limits by their callers.
Common::shared_ptr<Core::Capability> Class(const char* name, const char* type, bool closed)
{
    return Common::shared_ptr<Core::Capability>(
        new CapabilityClass(name, type, "ATTR_VALUE_CARDINALITY_SINGLE", "ATTR_VALUE_ACTION_ABSOLUTE",
                            closed ? "ATTR_VALUE_INSTANCE_RANGE_CLOSED" : "ATTR_VALUE_INSTANCE_RANGE_OPEN"));
}

void Limits(Core::Capability& node, const Common::string& minimum, const Common::string& maximum)
{
    Core::AttributePublisher::PublishAttribute(node, Core::AttributePair("ATTR_NAME_MAXIMUM_VALUE", maximum));
    Core::AttributePublisher::PublishAttribute(node, Core::AttributePair("ATTR_NAME_MINIMUM_VALUE", minimum));
}

void Instance(Core::Capability& node, const Core::AttributeValue& value, bool isDefault, bool isCurrent)
{
    node.AddChild(Common::shared_ptr<Core::Capability>(new CapabilityInstance(value, isDefault, isCurrent)));
}

// A closed string class of the values, each current when the device's
// attribute of the class's name holds it.
Common::shared_ptr<Core::Capability> Choices(Core::Device& device, const char* name, const char* const* values,
                                             std::size_t count, std::size_t defaultIndex)
{
    // The name serves twice, as the argument's name and as the attribute holding the present
    // value. If the device lacks that attribute, no instance is current.
    Common::shared_ptr<Core::Capability> node = Class(name, "ATTR_VALUE_INSTANCE_TYPE_STRING", true);
    for (std::size_t i = 0; i < count; ++i) {
        Instance(*node, values[i], i == defaultIndex, device.HasAttributeValue(name, values[i]));
    }
    return node;
}

// The delay class: its current value beside its default.
Common::shared_ptr<Core::Capability> DelayClass(Core::Device& device, const char* name, bool extended, bool underPriority)
{
    // This attribute raises the default fivefold, from 3 to 15, or from 30 to 150 in the extended
    // form.
    const bool needsUpdate = device.HasPrivateAttributeValue("ATTR_NAME_SURFACE_ANALYSIS_REQUIRES_FW_UPDATE",
                                                             "ATTR_VALUE_SURFACE_ANALYSIS_REQUIRES_FW_UPDATE_TRUE");
    // The extended form counts in units ten times finer, so its defaults and its limit of 300 are
    // ten times the plain ones.
    const Common::string defaultText = extended ? (needsUpdate ? "150" : "30") : (needsUpdate ? "15" : "3");
    Common::shared_ptr<Core::Capability> node = Class(name, "ATTR_VALUE_INSTANCE_TYPE_TIME", false);
    Limits(*node, "0", extended ? "300" : "30");
    const Common::string current = device.GetAttributeString(name);
    // Under a priority, a device without a delay attribute has no current value to show, so only
    // the default is listed.
    if (underPriority && !device.HasAttribute(kSurfaceDelay)) {
        Instance(*node, defaultText, true, false);
    } else if (current == defaultText) {
        // One instance carries both marks when the current value is the default. A current 5 with
        // a default of 3 gives two instances instead, the current one first.
        Instance(*node, defaultText, true, true);
    } else {
        Instance(*node, current, false, true);
        Instance(*node, defaultText, true, false);
    }
    return node;
}

} // namespace

namespace Operations {

// Adds one start class and one duration class for a single day. The names come from DayName, and
// the same names are looked up as device attributes and later as write arguments.
void AddDayScheduleCapabilities(Core::Capability& parent, Core::Device& device, const char* startName,
                                const char* durationName)
{
    // The value 255 marks an absent attribute. It lies outside the offered range of 0 to 24, so it
    // cannot be confused with a real hour.
    const std::uint8_t start = device.HasAttribute(startName) ? StringToUInt8Value(device.GetAttributeString(startName)) : 255;
    const std::uint8_t duration =
        device.HasAttribute(durationName) ? StringToUInt8Value(device.GetAttributeString(durationName)) : 255;
    Common::shared_ptr<Core::Capability> startClass = Class(startName, "ATTR_VALUE_INSTANCE_TYPE_NUMERIC", false);
    Limits(*startClass, "0", "24");
    if (start == 255) {
        // An unknown start counts as 0, which is also the default, so one instance is both.
        Instance(*startClass, static_cast<unsigned char>(0), true, true);
    } else {
        Instance(*startClass, start, start == 0, true);
    }
    parent.AddChild(startClass);
    Common::shared_ptr<Core::Capability> durationClass = Class(durationName, "ATTR_VALUE_INSTANCE_TYPE_TIME", false);
    Limits(*durationClass, "0", "24");
    if (duration == 255) {
        // Unlike the start, an absent duration is shown as a current 0 that is not the default,
        // because the default duration is 24.
        Instance(*durationClass, static_cast<unsigned char>(0), false, true);
    } else {
        Instance(*durationClass, duration, duration == 24, true);
    }
    parent.AddChild(durationClass);
}

WriteManageControllerParameters::WriteManageControllerParameters() : Core::DeviceOperation(7) {}

Common::string WriteManageControllerParameters::GetName() const
{
    return "OPERATION_WRITE_MANAGE_CONTROLLER_PARAMETERS";
}

std::int32_t WriteManageControllerParameters::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Filter> WriteManageControllerParameters::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new WriteManageControllerParametersFilter());
}

// Offers only what the device can take. Most classes need a configured controller, but right phys
// stands outside that test; the filter below makes the same exception, so the two must change
// together.
Common::shared_ptr<Core::Capability> WriteManageControllerParameters::GetCapability(Common::shared_ptr<Core::Device> device)
{
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    if (!device) {
        return root;
    }
    Core::Device& self = *device;
    if (FilterConfiguredController().Apply(device).IsAvailable()) {
        Common::shared_ptr<Core::Device> controller = FirstArrayControllerAtOrBelow(device);
        // The device may be a storage system, so the controller at or below it is looked up for
        // the cache questions. The helper can return nothing, and then no read percentage is
        // offered.
        Common::shared_ptr<Core::Capability> readPercent = CacheReadPercentClass(*this, self, controller);
        if (readPercent) {
            root->AddChild(readPercent);
        }
        if (controller) {
            // Expand priority is offered only if one of these sizes is present and is not the text
            // "0".
            const char* const sizes[] = {"ATTR_NAME_TRANSFORMATION_CACHE_SIZE", "ATTR_NAME_CACHE_SIZE_TOTAL_BBBWC"};
            bool cache = false;
            for (const char* size : sizes) {
                cache = cache || (controller->HasAttribute(size) && !(controller->GetAttributeString(size) == "0"));
            }
            if (cache) {
                static const char* const values[] = {"ATTR_VALUE_EXPAND_PRIORITY_HIGH", "ATTR_VALUE_EXPAND_PRIORITY_MEDIUM",
                                                     "ATTR_VALUE_EXPAND_PRIORITY_LOW"};
                root->AddChild(Choices(self, kExpand, values, 3, 1));
            }
        }
        // The same private attribute decides in Apply whether RebuildCode takes the rapid names,
        // so the values offered here match the codes written there. The default is RAPID_HIGH with
        // support and MEDIUM without.
        if (self.HasPrivateAttributeValue("ATTR_NAME_RAPID_REBUILD_SUPPORTED", "ATTR_VALUE_RAPID_REBUILD_SUPPORTED_TRUE")) {
            static const char* const values[] = {
                "ATTR_VALUE_REBUILD_PRIORITY_RAPID_HIGH", "ATTR_VALUE_REBUILD_PRIORITY_RAPID_MEDIUM_HIGH",
                "ATTR_VALUE_REBUILD_PRIORITY_RAPID_MEDIUM", "ATTR_VALUE_REBUILD_PRIORITY_RAPID_LOW"};
            root->AddChild(Choices(self, kRebuild, values, 4, 0));
        } else {
            static const char* const values[] = {"ATTR_VALUE_REBUILD_PRIORITY_HIGH", "ATTR_VALUE_REBUILD_PRIORITY_MEDIUM",
                                                 "ATTR_VALUE_REBUILD_PRIORITY_LOW"};
            root->AddChild(Choices(self, kRebuild, values, 3, 1));
        }
        Common::shared_ptr<Core::Capability> post = Class(kPostTimeout, "ATTR_VALUE_INSTANCE_TYPE_TIME", false);
        Limits(*post, "0", "255");
        Instance(*post, self.GetAttributeString(kPostTimeout), false, true);
        Instance(*post, "15", true, false);
        root->AddChild(post);
        // A device that reports a priority gets the priority class with delay and schedules nested
        // below it. One that reports only a delay gets the two delay classes directly under the
        // root.
        if (self.HasAttribute(kSurfacePriority)) {
            static const char* const values[] = {
                "ATTR_VALUE_SURFACE_ANALYSIS_PRIORITY_HIGH", "ATTR_VALUE_SURFACE_ANALYSIS_PRIORITY_MEDIUM",
                "ATTR_VALUE_SURFACE_ANALYSIS_PRIORITY_LOW", "ATTR_VALUE_SURFACE_ANALYSIS_PRIORITY_IDLE",
                "ATTR_VALUE_SURFACE_ANALYSIS_PRIORITY_DISABLED"};
            Common::shared_ptr<Core::Capability> priority = Choices(self, kSurfacePriority, values, 5, 3);
            // A single delay node, added below as a child of four priorities.
            Common::shared_ptr<Core::Capability> delay = DelayClass(self, kSurfaceDelay, false, true);
            // Tracks the position in the values array, so the limits below depend on its order: 0
            // to 2 are HIGH, MEDIUM and LOW, 3 is IDLE and 4 is DISABLED.
            int index = 0;
            for (Core::CapabilityList::iterator it = priority->ChildrenBegin(); it != priority->ChildrenEnd(); ++it, ++index) {
                // Day schedules belong to the three priorities that WriteSurfaceAnalysis stores as
                // a nonzero code; for the others it clears the schedule.
                if (index < 3) {
                    for (int day : kOfferedDays) {
                        AddDayScheduleCapabilities(**it, self, DayName(day, "_SCHEDULE_START").c_str(),
                                                   DayName(day, "_SCHEDULE_DURATION").c_str());
                    }
                }
                // DISABLED is left without a delay, because the write ignores the delay argument
                // for it.
                if (index < 4) {
                    (*it)->AddChild(delay);
                }
            }
            root->AddChild(priority);
        } else if (self.HasAttribute(kSurfaceDelay)) {
            root->AddChild(DelayClass(self, kSurfaceDelay, false, false));
            root->AddChild(DelayClass(self, kSurfaceDelayExtended, true, false));
        }
        if (self.HasAttribute(kDriveWriteCache)) {
            const bool enabled = self.HasAttributeValue(kDriveWriteCache, "ATTR_VALUE_DRIVE_WRITE_CACHE_ENABLED");
            Common::shared_ptr<Core::Capability> node = Class(kDriveWriteCache, "ATTR_VALUE_INSTANCE_TYPE_STRING", true);
            Instance(*node, "ATTR_VALUE_DRIVE_WRITE_CACHE_ENABLED", false, enabled);
            Instance(*node, "ATTR_VALUE_DRIVE_WRITE_CACHE_DISABLED", true, !enabled);
            root->AddChild(node);
        }
    }
    if (self.HasPrivateAttributeValue(kRightPhysSupported, kRightPhysSupportedTrue)) {
        const bool enabled = self.HasAttributeValue(kRightPhys, "ATTR_VALUE_RIGHT_PHYS_ENABLED_TRUE");
        Common::shared_ptr<Core::Capability> node = Class(kRightPhys, "ATTR_VALUE_INSTANCE_TYPE_STRING", true);
        Instance(*node, "ATTR_VALUE_RIGHT_PHYS_ENABLED_TRUE", false, enabled);
        Instance(*node, "ATTR_VALUE_RIGHT_PHYS_ENABLED_FALSE", true, !enabled);
        root->AddChild(node);
    }
    return root;
}

Core::OperationReturn WriteManageControllerParameters::Visit(Schema::StorageSystem& device)
{
    return Apply(device, device);
}

Core::OperationReturn WriteManageControllerParameters::Visit(Schema::ArrayController& device)
{
    return Apply(device, device);
}

// All checks on the ratio come first, so a refused ratio changes nothing on the controller. After
// that the stages write one by one, and a failure in a later one leaves the earlier writes in
// place. As in the clear operation, both parameters are the same device.
Core::OperationReturn WriteManageControllerParameters::Apply(Core::Device& device, BMICDevice& bmic)
{
    Core::OperationReturn result(kSuccess);
    // Either form of the ratio will do. When both are given, the read percentage wins and the
    // ratio text is not parsed.
    const bool ratio = HasArgument(kReadPercent) || HasArgument(kRatio);
    double read = 0.0;
    double write = 0.0;
    if (ratio) {
        // A percentage outside 0 to 100 would give sizes the controller
        // never had: refused before anything is sent.
        if (HasArgument(kReadPercent)) {
            read = Decimal(GetArgumentString(kReadPercent));
            // The write share is the remainder, so a read percentage of 25 gives 75. If the read
            // share lies in 0 to 100, so does this one, and only the read share needs testing.
            write = 100.0 - read;
            if (!Percentage(read)) {
                PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_INVALID", kReadPercent, &result);
                return result;
            }
        } else if (!ParseCacheRatio(GetArgumentString(kRatio), &read, &write) || !Percentage(read) ||
                   !Percentage(write)) {
            PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_INVALID", kRatio, &result);
            return result;
        }
        // The ratio is refused with a reason of its own when the helper finds a caching logical
        // drive, before any command has gone out.
        if (ControllerHasCachingLogicalDrive(*this, device.GetSelf())) {
            return Failed("ATTR_VALUE_OPERATION_FAILURE_REASON_NOT_AVAILABLE_WITH_ZXTESSEL");
        }
        SenseControllerCommand<IdentifyControllerTrait> identify;
        SendCommandAndPublishStatus(identify, bmic, &result);
        if (!result.Succeeded()) {
            return result;
        }
        const Common::copy_ptr<_IDENTIFY_CONTROLLER>& answer = identify.getBuffer();
        // Bit 13 of these flags means the cache is split, and the ratio cannot be changed then.
        // The length is tested first, since the field may lie beyond a short answer.
        if (Inside(kEvenMoreControllerFlags, 4, answer.byteSize) &&
            (Little(Bytes(answer) + kEvenMoreControllerFlags, 4) & 0x2000u) != 0) {
            return Failed("ATTR_VALUE_OPERATION_FAILURE_REASON_HAS_SPLIT_CACHE");
        }
    }

    // Both blocks start as 512 bytes of their own and are replaced by the controller's answer once
    // a read succeeds. The sizes tested later are therefore those of the answer.
    Common::copy_ptr<_CACHE_CONFIG_STATUS> cache;
    cache.allocateBytes(512);
    Common::copy_ptr<_CONTROLLER_PARAMETERS> parameters;
    parameters.allocateBytes(512);
    SenseControllerCommand<SenseControllerCacheConfigStatusTrait> senseCache;
    SendCommandAndPublishStatus(senseCache, bmic, &result);
    if (result.Succeeded()) {
        cache = senseCache.getBuffer();
    }
    SenseControllerCommand<SenseControllerParametersTrait> senseParameters;
    SendCommandAndPublishStatus(senseParameters, bmic, &result);
    if (result.Succeeded()) {
        parameters = senseParameters.getBuffer();
    }

    if (result.Succeeded() && ratio) {
        WriteCacheRatio(device, bmic, read, write, cache, result);
    }

    // All parameter arguments are patched into one block and sent with one command. Testing the
    // length here once covers each fixed offset used below.
    if (result.Succeeded() && parameters.byteSize >= sizeof(_CONTROLLER_PARAMETERS)) {
        unsigned char* bytes = Bytes(parameters);
        bool changed = false;
        if (HasArgument(kPostTimeout)) {
            bytes[kPostPromptTimeout] = StringToUInt8Value(GetArgumentString(kPostTimeout));
            changed = true;
        }
        if (HasArgument(kExpand)) {
            bytes[kExpandPriority] = ExpandCode(GetArgumentString(kExpand));
            changed = true;
        }
        if (HasArgument(kRebuild)) {
            // Support is read again here because RebuildCode maps the same text differently with
            // and without it.
            const bool rapid = device.HasPrivateAttributeValue("ATTR_NAME_RAPID_REBUILD_SUPPORTED",
                                                               "ATTR_VALUE_RAPID_REBUILD_SUPPORTED_TRUE");
            bytes[kRebuildPriority] = RebuildCode(GetArgumentString(kRebuild), rapid);
            changed = true;
        }
        if (HasArgument(kDriveWriteCache)) {
            const bool enabled = HasArgumentValue(kDriveWriteCache, "ATTR_VALUE_DRIVE_WRITE_CACHE_ENABLED");
            // Only bit 0 belongs to the write cache; the other flags must survive. Disabling turns
            // 0x05 into 0x04, and enabling turns 0x04 into 0x05.
            bytes[kDriveConfigurationFlags] =
                static_cast<unsigned char>(enabled ? (bytes[kDriveConfigurationFlags] | 0x01)
                                                   : (bytes[kDriveConfigurationFlags] & ~0x01));
            changed = true;
        }
        // The argument counts only on a device that reports support; otherwise the flags stay as
        // read.
        if (HasArgument(kRightPhys) && device.HasPrivateAttributeValue(kRightPhysSupported, kRightPhysSupportedTrue)) {
            const bool enabled = HasArgumentValue(kRightPhys, "ATTR_VALUE_RIGHT_PHYS_ENABLED_TRUE");
            const std::uint32_t flags = Little(bytes + kMoreNvramFlags, 4);
            // Changes bit 5 alone: flags of 0x40 become 0x60 when enabled and return to 0x40 when
            // disabled.
            PutLittle(bytes + kMoreNvramFlags, 4, enabled ? (flags | 0x20u) : (flags & ~0x20u));
            changed = true;
        }
        // With no parameter argument present nothing is sent back, so a call for the ratio or
        // surface analysis alone leaves this block untouched.
        if (changed) {
            SetControllerCommand<SetControllerParametersTrait> set(0, 0, parameters);
            SendCommandAndPublishStatus(set, bmic, &result);
        }
    }

    if (result.Succeeded()) {
        WriteSurfaceAnalysis(device, bmic, result);
    }
    return result;
}

// Patches the cache block already read by Apply: the sizes are computed from it, the per-drive map
// is filled and stored, then the new sizes are put in and the whole block is sent. Any failure on
// the way returns before the command, so the controller never sees a half-changed block.
void WriteManageControllerParameters::WriteCacheRatio(Core::Device& device, BMICDevice& bmic, double read, double write,
                                                      Common::copy_ptr<_CACHE_CONFIG_STATUS>& cache,
                                                      Core::OperationReturn& result)
{
    unsigned char* bytes = Bytes(cache);
    const std::size_t size = cache.byteSize;
    // Must come before the size computation, which is handed only a bare pointer and cannot test
    // the length itself.
    if (size < sizeof(_CACHE_CONFIG_STATUS)) {
        result = Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
        return;
    }
    std::uint16_t readSize = 0;
    std::uint16_t writeSize = 0;
    SplitCacheSizes(bytes, read, write, &readSize, &writeSize);
    const std::uint16_t logicalDrives = bmic.getMaxLogicalDrives();
    const bool extended = logicalDrives > 32;
    // One bit per logical drive, rounded up to whole bytes. Up to 32 drives use a fixed 4 bytes;
    // 33 drives need 5 and 64 need 8. The extended flag must match this choice, as it is passed
    // along with the map when that is stored.
    std::vector<unsigned char> map(extended ? (logicalDrives + 7u) / 8u : 4u, 0);
    FillAcceleratorMap(device.GetSelf(), map.data(), map.size());
    if (!StoreCacheDisabledMap(bytes, size, map, extended)) {
        // The map would be written outside the block the controller sent.
        result = Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
        return;
    }
    PutCacheSizes(bytes, readSize, writeSize);
    SetControllerCommand<SetControllerCacheConfigStatusTrait> set(0, 0, cache);
    SendCommandAndPublishStatus(set, bmic, &result);
}

// Takes one of two routes. A priority argument patches the full surface status; without one, a
// delay argument sends just a small delay block. With neither argument nothing is sent and the
// result stays as it was.
void WriteManageControllerParameters::WriteSurfaceAnalysis(Core::Device&, BMICDevice& bmic, Core::OperationReturn& result)
{
    if (HasArgument(kSurfacePriority)) {
        SenseControllerCommand<SenseSurfaceStatusTrait> sense;
        const bool sensed = sense.execute(bmic);
        Common::copy_ptr<_SURFACE_STATUS> status = sense.getBuffer();
        if (!sensed) {
            status.allocateBytes(status.byteSize);
        }
        unsigned char* bytes = Bytes(status);
        const std::size_t size = status.byteSize;
        // The settings block has no fixed place: the controller reports its offset in the status.
        // An offset of 0, or a status too short to hold the field, ends the step without a write.
        const std::uint32_t at = Inside(kSettingsOffset, 4, size) ? Little(bytes + kSettingsOffset, 4) : 0;
        if (at == 0) {
            return;
        }
        // The offset comes from the controller, so the whole 23-byte range is tested before
        // anything is written there.
        if (!Inside(at, kSettingsWritten, size)) {
            // The settings block would reach past the status the controller sent.
            result = Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
            return;
        }
        unsigned char* settings = bytes + at;
        // Every field is first set to a base state with options 3 and priority 0, and the branches
        // below change only what differs. DISABLED needs no branch of its own, since it keeps
        // these two values.
        PutLittle(bytes + kStatusSurfaceDelay, 2, 0);
        PutLittle(settings + kOptions, 4, 3);
        PutLittle(settings + kPriority, 2, 0);
        PutLittle(settings + kIdleDelay, 2, 0);
        settings[kScanFrequency] = 1;
        const Common::string value = GetArgumentString(kSurfacePriority);
        const bool disabled = value == "ATTR_VALUE_SURFACE_ANALYSIS_PRIORITY_DISABLED";
        if (value == "ATTR_VALUE_SURFACE_ANALYSIS_PRIORITY_HIGH") {
            PutLittle(settings + kPriority, 2, 118);
        } else if (value == "ATTR_VALUE_SURFACE_ANALYSIS_PRIORITY_MEDIUM") {
            PutLittle(settings + kPriority, 2, 64);
        } else if (value == "ATTR_VALUE_SURFACE_ANALYSIS_PRIORITY_LOW") {
            PutLittle(settings + kPriority, 2, 1);
        } else if (value == "ATTR_VALUE_SURFACE_ANALYSIS_PRIORITY_IDLE") {
            // IDLE and DISABLED both keep priority 0; the options field, 0 against 3, tells them
            // apart.
            PutLittle(settings + kOptions, 4, 0);
        }
        if (!disabled) {
            // The argument is in seconds, capped at 30, and is stored in tenths in both delay
            // fields. A 12 becomes 120, and a 45 becomes 30 and then 300. Capping first keeps the
            // product well inside 16 bits.
            std::uint16_t seconds = UInt16(GetArgumentString(kSurfaceDelay));
            seconds = seconds > 30 ? 30 : seconds;
            PutLittle(bytes + kStatusSurfaceDelay, 2, seconds * 10u);
            PutLittle(settings + kIdleDelay, 2, seconds * 10u);
        } else {
            PutLittle(bytes + kStatusSurfaceDelay, 2, 30);
            PutLittle(settings + kIdleDelay, 2, 0);
        }
        // True for HIGH, MEDIUM and LOW, whose codes are 118, 64 and 1. Only these carry a weekly
        // schedule, as the capability offers it.
        if (Little(settings + kPriority, 2) != 0) {
            PutLittle(settings + kOptions, 4, 3);
            for (int day = 0; day < 7; ++day) {
                const Common::string start = DayName(day, "_SCHEDULE_START");
                const Common::string duration = DayName(day, "_SCHEDULE_DURATION");
                // A day without an argument keeps the byte read from the controller, so a caller
                // may change a single day. The index runs from Sunday, so Monday's start goes to
                // byte 10 and its duration to byte 17.
                if (HasArgument(start)) {
                    settings[kIdleStart + day] = StringToUInt8Value(GetArgumentString(start));
                }
                if (HasArgument(duration)) {
                    settings[kIdleDuration + day] = StringToUInt8Value(GetArgumentString(duration));
                }
            }
        } else {
            // Clears the seven start bytes and the seven duration bytes together, which works
            // because the two ranges adjoin. No old schedule is left behind under IDLE or
            // DISABLED.
            std::memset(settings + kIdleStart, 0, 14);
        }
        // The whole status goes back, so fields not patched above return as they were read.
        SetControllerCommand<SetSurfaceStatusTrait> set(1, 0, status);
        SendCommandAndPublishStatus(set, bmic, &result);
        return;
    }
    std::uint16_t delay = 0;
    // The extended delay wins when both are given. It is already in tenths, so it is capped at 300
    // but not multiplied.
    if (HasArgument(kSurfaceDelayExtended)) {
        delay = UInt16(GetArgumentString(kSurfaceDelayExtended));
        delay = delay > 300 ? 300 : delay;
    } else if (HasArgument(kSurfaceDelay)) {
        delay = UInt16(GetArgumentString(kSurfaceDelay));
        // Brings plain seconds to the same unit as the extended form: 3 is sent as 30, and
        // anything above 30 as 300.
        delay = static_cast<std::uint16_t>((delay > 30 ? 30 : delay) * 10);
    } else {
        return;
    }
    Common::copy_ptr<_SURFACE_DELAY> block;
    block.allocate(1);
    PutLittle(Bytes(block), 2, delay);
    SetControllerCommand<SetSurfaceAnalysisDelayTrait> set(0, 0, block);
    SendCommandAndPublishStatus(set, bmic, &result);
}

} // namespace Operations

// The tests go from the cheapest to the most specific, and the first refusal gives the reason. A
// null device is answered here, so the attribute tests below can rely on a device.
Core::FilterReturn WriteManageControllerParametersFilter::pApplyImpl(Common::shared_ptr<Core::Device> device)
{
    Core::FilterReturn result;
    if (!device) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_NOT_YET_DISCOVERED");
        return result;
    }
    if (device->HasAttributeValue("ATTR_NAME_LOCATION", "ATTR_VALUE_LOCATION_REMOTE")) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
        return result;
    }
    FilterControllerStatus status;
    result = status.Apply(device);
    if (!result.IsAvailable()) {
        return result;
    }
    // Right phys can be set on a controller without a configuration, so a device that supports it
    // passes on its status alone. All others must also be configured, since nothing else would be
    // offered to them.
    if (!device->HasPrivateAttributeValue(kRightPhysSupported, kRightPhysSupportedTrue)) {
        FilterConfiguredController configured;
        result = configured.Apply(device);
    }
    return result;
}
