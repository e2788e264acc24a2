/*
 * Offers the tuning settings of an array controller as a tree of capabilities and writes the
 * chosen ones back. The filter at the end decides whether a device qualifies, GetCapability turns
 * the device's published attributes into settings with default and current marks, and both Visit
 * overloads hand the device to Apply. Apply reads the parameter block, changes the parts named by
 * arguments and sends the whole block back, then sends the MNP delay in a second command.
 * Publishing and applying are tied together by the attribute and value strings, so a string
 * changed on one side must change on the other.
 */
#include "operations/write/controller/advanced_parameters.h"

#include <cstring>

#include "command/bmic/controller_commands.h"
#include "command/bmic/traits.h"
#include "common/convert.h"
#include "common/map.h"
#include "core/device/device_finder.h"
#include "operations/common/operation_helpers.h"
#include "operations/filters/configuration_filters.h"
#include "schema/command/command_sender.h"
#include "schema/filters/controller_filters.h"

namespace {

const char* const kOptimization = "ATTR_NAME_DEGRADED_PERFORMANCE_OPTIMIZATION";
const char* const kElevator = "ATTR_NAME_ELEVATOR_SORT";
const char* const kRepair = "ATTR_NAME_INCONSISTENCY_REPAIR_POLICY";
const char* const kQueueDepth = "ATTR_NAME_QUEUE_DEPTH";
const char* const kMnpDelay = "ATTR_NAME_MNP_DELAY";
const char* const kRaid1Buffering = "ATTR_NAME_RAID1_WRITE_BUFFERING";
const char* const kEventNotification = "ATTR_NAME_SURFACE_ANALYSIS_INCONSISTENCY_EVENT_NOTIFICATION";
const char* const kSmart = "ATTR_NAME_FAIL_DRIVES_WITH_SMART_ERRORS";
const char* const kCoalescing = "ATTR_NAME_FIRMWARE_REQUEST_COALESCING";
const char* const kAutomatic = "ATTR_VALUE_QUEUE_DEPTH_AUTOMATIC";
const char* const kDefaultDelay = "60";
// Equal to the "1440" that ProfileInstance publishes as the maximum. The two have to change
// together, or Apply would cut down values that the capability offers.
const std::uint16_t kLongestDelay = 1440;

// Byte offsets into the parameter block, worked out at compile time from the field names. Apply
// indexes the raw block with them.
constexpr std::uint32_t kConfigurationFlags = BmicLayout::FieldOffset("CONTROLLER_PARAMETERS", "bControllerConfigurationFlags");
constexpr std::uint32_t kQueueDepthWord = BmicLayout::FieldOffset("CONTROLLER_PARAMETERS", "wQueueDepth");
constexpr std::uint32_t kElevatorState = BmicLayout::FieldOffset("CONTROLLER_PARAMETERS", "bElevatorState");
constexpr std::uint32_t kDriveFlags = BmicLayout::FieldOffset("CONTROLLER_PARAMETERS", "bDriveConfigurationFlags");
// Apply compares the returned block with this struct size before writing, so an offset beyond it
// would not be covered by that check.
static_assert(kDriveFlags < sizeof(_CONTROLLER_PARAMETERS), "fields inside the block");

// The values one profile stands for. GetCapability fills the members by position, so reordering
// the three bools would swap settings without a compile error.
struct Profile {
    bool optimization;
    bool elevator;
    bool repair;
    // Holds a full value string such as "ATTR_VALUE_QUEUE_DEPTH_16", whereas the delay below is a
    // bare decimal number such as "60".
    Common::string queueDepth;
    Common::string delay;
};

// Makes an empty single-value class node. With `time` set the range is open and the caller
// publishes limits; otherwise it is closed and the instances added to the node are the choices.
Common::shared_ptr<Core::Capability> Class(const char* name, bool time = false)
{
    return Common::shared_ptr<Core::Capability>(new CapabilityClass(
        name, time ? "ATTR_VALUE_INSTANCE_TYPE_TIME" : "ATTR_VALUE_INSTANCE_TYPE_STRING", "ATTR_VALUE_CARDINALITY_SINGLE",
        "ATTR_VALUE_ACTION_ABSOLUTE", time ? "ATTR_VALUE_INSTANCE_RANGE_OPEN" : "ATTR_VALUE_INSTANCE_RANGE_CLOSED"));
}

void Instance(Core::Capability& node, const Core::AttributeValue& value, bool isDefault, bool isCurrent)
{
    node.AddChild(Common::shared_ptr<Core::Capability>(new CapabilityInstance(value, isDefault, isCurrent)));
}

// A class of two values: the first current when `on`.
Common::shared_ptr<Core::Capability> Pair(const char* name, const Common::string& onValue, const Common::string& offValue,
                                          bool on, bool onIsDefault)
{
    // Both marks are negated for the second value, so exactly one of the two is the default and
    // exactly one is current. With `on` false and `onIsDefault` true, the off value is current
    // while the on value is the default.
    Common::shared_ptr<Core::Capability> node = Class(name);
    Instance(*node, onValue, onIsDefault, on);
    Instance(*node, offValue, !onIsDefault, !on);
    return node;
}

Common::string Value(const char* stem, const char* suffix)
{
    // "ELEVATOR_SORT" and "_ENABLED" give "ATTR_VALUE_ELEVATOR_SORT_ENABLED", the text Apply
    // compares the argument with.
    return Common::string("ATTR_VALUE_") + stem + suffix;
}

// Builds one selectable profile with its settings as children. A setting whose attribute the
// device lacks is left out, except elevator sort, which is added regardless. The default marks on
// the children are the same for each profile; the current marks follow the values in `profile`.
Common::shared_ptr<Core::Capability> ProfileInstance(Core::Device& device, const char* value, bool isDefault,
                                                     bool isCurrent, const Profile& profile)
{
    Common::shared_ptr<Core::Capability> instance(new CapabilityInstance(value, isDefault, isCurrent));
    if (device.HasAttribute(kOptimization)) {
        instance->AddChild(Pair(kOptimization, Value("DEGRADED_PERFORMANCE_OPTIMIZATION", "_ENABLED"),
                                Value("DEGRADED_PERFORMANCE_OPTIMIZATION", "_DISABLED"), profile.optimization, false));
    }
    instance->AddChild(Pair(kElevator, Value("ELEVATOR_SORT", "_ENABLED"), Value("ELEVATOR_SORT", "_DISABLED"),
                            profile.elevator, true));
    if (device.HasAttribute(kRepair)) {
        instance->AddChild(Pair(kRepair, Value("INCONSISTENCY_REPAIR_POLICY", "_ENABLED"),
                                Value("INCONSISTENCY_REPAIR_POLICY", "_DISABLED"), profile.repair, false));
    }
    if (device.HasAttribute(kQueueDepth)) {
        static const char* const depths[] = {"ATTR_VALUE_QUEUE_DEPTH_AUTOMATIC", "ATTR_VALUE_QUEUE_DEPTH_32",
                                             "ATTR_VALUE_QUEUE_DEPTH_16",        "ATTR_VALUE_QUEUE_DEPTH_8",
                                             "ATTR_VALUE_QUEUE_DEPTH_4",         "ATTR_VALUE_QUEUE_DEPTH_2"};
        Common::shared_ptr<Core::Capability> node = Class(kQueueDepth);
        for (std::size_t i = 0; i < 6; ++i) {
            // Automatic, at index 0, is the default in each profile. The current mark comes from a
            // text match, so a depth outside the table leaves no entry current.
            Instance(*node, depths[i], i == 0, profile.queueDepth == depths[i]);
        }
        instance->AddChild(node);
    }
    if (device.HasAttribute(kMnpDelay)) {
        Common::shared_ptr<Core::Capability> node = Class(kMnpDelay, true);
        // Limits for the open range. Apply enforces the upper one again by clamping.
        Core::AttributePublisher::PublishAttribute(*node, Core::AttributePair("ATTR_NAME_MAXIMUM_VALUE", "1440"));
        Core::AttributePublisher::PublishAttribute(*node, Core::AttributePair("ATTR_NAME_MINIMUM_VALUE", "0"));
        // One instance carries both marks when the profile uses the default delay, since two would
        // list 60 twice. Otherwise the profile's own delay is current and 60 is still shown as the
        // default; the VOD profile, for example, lists "0" as current and "60" as default.
        if (profile.delay == kDefaultDelay) {
            Instance(*node, kDefaultDelay, true, true);
        } else {
            Instance(*node, profile.delay, false, true);
            Instance(*node, kDefaultDelay, true, false);
        }
        instance->AddChild(node);
    }
    return instance;
}

void SetBit(unsigned char& byte, unsigned char bit, bool set)
{
    // The operands are promoted to int, hence the cast back to one byte. Clearing 0x08 in 0x4C
    // gives 0x44; the other bits keep their values.
    byte = static_cast<unsigned char>(set ? (byte | bit) : (byte & ~bit));
}

} // namespace

namespace Operations {

WriteManageAdvancedControllerParameters::WriteManageAdvancedControllerParameters() : Core::DeviceOperation(7) {}

Common::string WriteManageAdvancedControllerParameters::GetName() const
{
    return "OPERATION_WRITE_MANAGE_ADVANCED_CONTROLLER_PARAMETERS";
}

std::int32_t WriteManageAdvancedControllerParameters::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Filter> WriteManageAdvancedControllerParameters::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new WriteManageAdvancedControllerParametersFilter());
}

Common::shared_ptr<Core::Capability> WriteManageAdvancedControllerParameters::GetCapability(
    Common::shared_ptr<Core::Device> device)
{
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    if (!device) {
        // A null device yields a bare root without children, not a null pointer.
        return root;
    }
    Core::Device& d = *device;
    const bool hasOptimization = d.HasAttribute(kOptimization);
    const bool optimization = d.HasAttributeValue(kOptimization, "ATTR_VALUE_DEGRADED_PERFORMANCE_OPTIMIZATION_ENABLED");
    const bool elevator = d.HasAttributeValue(kElevator, "ATTR_VALUE_ELEVATOR_SORT_ENABLED");
    const bool hasRepair = d.HasAttribute(kRepair);
    const bool repair = d.HasAttributeValue(kRepair, "ATTR_VALUE_INCONSISTENCY_REPAIR_POLICY_ENABLED");
    const bool hasDepth = d.HasAttribute(kQueueDepth);
    const Common::string depth = d.GetAttributeString(kQueueDepth);
    const bool hasDelay = d.HasAttribute(kMnpDelay);
    const Common::string delay = d.GetAttributeString(kMnpDelay);

    // A setting the device does not publish cannot rule a profile out. Elevator sort has no such
    // exemption: it must be on here and off for VOD, so the two can never both match. If elevator
    // sort is the only one published, on means default and off means VOD; if a queue depth of 8 is
    // published as well, neither matches.
    const bool isDefault = (!hasOptimization || !optimization) && elevator && (!hasRepair || !repair) &&
                           (!hasDepth || depth == kAutomatic) && (!hasDelay || delay == kDefaultDelay);
    const bool isVod = (!hasOptimization || optimization) && !elevator && (!hasRepair || repair) &&
                       (!hasDepth || depth == "ATTR_VALUE_QUEUE_DEPTH_16") && (!hasDelay || delay == "0");
    Common::shared_ptr<Core::Capability> profiles = Class("ATTR_NAME_PERFORMANCE_PROFILE");
    profiles->AddChild(ProfileInstance(d, "ATTR_VALUE_PERFORMANCE_PROFILE_DEFAULT", true, isDefault,
                                       Profile{false, true, false, kAutomatic, kDefaultDelay}));
    profiles->AddChild(ProfileInstance(d, "ATTR_VALUE_PERFORMANCE_PROFILE_VOD", false, isVod,
                                       Profile{true, false, true, "ATTR_VALUE_QUEUE_DEPTH_16", "0"}));
    // Custom mirrors the device's own values and is current just when both fixed profiles fail to
    // match, so exactly one of the three profiles is current.
    profiles->AddChild(ProfileInstance(d, "ATTR_VALUE_PERFORMANCE_PROFILE_CUSTOM", false, !isDefault && !isVod,
                                       Profile{optimization, elevator, repair, depth, delay}));
    root->AddChild(profiles);
    // This flag and the next are offered only when a private attribute says the firmware can
    // change them. For both, the _FALSE value is the default.
    if (d.HasPrivateAttributeValue("ATTR_NAME_FIRMWARE_SUPPORTS_CONFIGURING_RAID1_WRITE_BUFFERING",
                                   "ATTR_VALUE_FIRMWARE_SUPPORTS_CONFIGURING_RAID1_WRITE_BUFFERING_TRUE")) {
        root->AddChild(Pair(kRaid1Buffering, Value("RAID1_WRITE_BUFFERING", "_TRUE"), Value("RAID1_WRITE_BUFFERING", "_FALSE"),
                            d.HasAttributeValue(kRaid1Buffering, "ATTR_VALUE_RAID1_WRITE_BUFFERING_TRUE"), false));
    }
    if (d.HasPrivateAttributeValue("ATTR_NAME_FIRMWARE_SUPPORTS_INCONSISTENCY_EVENT_NOTIFICATION_CONTROL",
                                   "ATTR_VALUE_FIRMWARE_SUPPORTS_INCONSISTENCY_EVENT_NOTIFICATION_CONTROL_TRUE")) {
        root->AddChild(Pair(kEventNotification, Value("SURFACE_ANALYSIS_INCONSISTENCY_EVENT_NOTIFICATION", "_TRUE"),
                            Value("SURFACE_ANALYSIS_INCONSISTENCY_EVENT_NOTIFICATION", "_FALSE"),
                            d.HasAttributeValue(kEventNotification,
                                                "ATTR_VALUE_SURFACE_ANALYSIS_INCONSISTENCY_EVENT_NOTIFICATION_TRUE"),
                            false));
    }
    // The last two settings have no support test, so they appear for each non-null device. Failing
    // drives on SMART errors defaults to disabled, request coalescing to on.
    root->AddChild(Pair(kSmart, Value("FAIL_DRIVES_WITH_SMART_ERRORS", "_ENABLED"),
                        Value("FAIL_DRIVES_WITH_SMART_ERRORS", "_DISABLED"),
                        d.HasAttributeValue(kSmart, "ATTR_VALUE_FAIL_DRIVES_WITH_SMART_ERRORS_ENABLED"), false));
    root->AddChild(Pair(kCoalescing, Value("FIRMWARE_REQUEST_COALESCING", "_TRUE"),
                        Value("FIRMWARE_REQUEST_COALESCING", "_FALSE"),
                        d.HasAttributeValue(kCoalescing, "ATTR_VALUE_FIRMWARE_REQUEST_COALESCING_TRUE"), true));
    return root;
}

// Both device types can be passed as a BMICDevice, so they share one write path.
Core::OperationReturn WriteManageAdvancedControllerParameters::Visit(Schema::StorageSystem& device)
{
    return Apply(device);
}

Core::OperationReturn WriteManageAdvancedControllerParameters::Visit(Schema::ArrayController& device)
{
    return Apply(device);
}

Core::OperationReturn WriteManageAdvancedControllerParameters::Apply(BMICDevice& bmic)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    Common::copy_ptr<_CONTROLLER_PARAMETERS> block;
    block.allocateBytes(512);
    // The block is read first because the set command sends it whole: settings without an argument
    // must go back with the values they had.
    SenseControllerCommand<SenseControllerParametersTrait> sense;
    SendCommandAndPublishStatus(sense, bmic, &result);
    if (!result.Succeeded()) {
        return result;
    }
    block = sense.getBuffer();
    // A command may succeed and still leave no buffer or a short one. The code below writes
    // through raw byte offsets, so either case ends as a failure before a byte is touched.
    if (block.get() == nullptr || block.byteSize < sizeof(_CONTROLLER_PARAMETERS)) {
        result = Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
        return result;
    }
    unsigned char* bytes = reinterpret_cast<unsigned char*>(block.get());
    bool changed = false;
    // For these three a set bit means enabled. They share one byte with the repair policy (0x04)
    // and coalescing (0x80), so each has to be changed through SetBit, not by assigning the byte.
    const struct {
        const char* name;
        const char* setting;
        unsigned char bit;
    } flags[] = {
        {kRaid1Buffering, "ATTR_VALUE_RAID1_WRITE_BUFFERING_TRUE", 0x40},
        {kEventNotification, "ATTR_VALUE_SURFACE_ANALYSIS_INCONSISTENCY_EVENT_NOTIFICATION_TRUE", 0x10},
        {kOptimization, "ATTR_VALUE_DEGRADED_PERFORMANCE_OPTIMIZATION_ENABLED", 0x08},
    };
    for (const auto& flag : flags) {
        // An absent argument leaves its bit as read. A present one sets the bit on an exact match
        // and clears it for any other text.
        if (HasArgument(flag.name)) {
            SetBit(bytes[kConfigurationFlags], flag.bit, GetArgumentString(flag.name) == flag.setting);
            changed = true;
        }
    }
    if (HasArgument(kElevator)) {
        // The sense is reversed here: 0 stands for enabled and 1 for disabled, and the whole byte
        // is assigned.
        bytes[kElevatorState] = GetArgumentString(kElevator) == "ATTR_VALUE_ELEVATOR_SORT_ENABLED" ? 0 : 1;
        changed = true;
    }
    if (HasArgument(kRepair)) {
        SetBit(bytes[kConfigurationFlags], 0x04,
               GetArgumentString(kRepair) == "ATTR_VALUE_INCONSISTENCY_REPAIR_POLICY_ENABLED");
        changed = true;
    }
    if (HasArgument(kQueueDepth)) {
        Common::map<Common::string, unsigned short> depths;
        depths[Common::string("ATTR_VALUE_QUEUE_DEPTH_2")] = 2;
        depths[Common::string("ATTR_VALUE_QUEUE_DEPTH_4")] = 4;
        depths[Common::string("ATTR_VALUE_QUEUE_DEPTH_8")] = 8;
        depths[Common::string("ATTR_VALUE_QUEUE_DEPTH_16")] = 16;
        depths[Common::string("ATTR_VALUE_QUEUE_DEPTH_32")] = 32;
        depths[Common::string(kAutomatic)] = 0xFFFF;
        // Looking up an unknown string adds it with the value 0, which no listed depth uses. The
        // test below turns that 0 into the automatic value, 0xFFFF.
        unsigned short depth = depths[GetArgumentString(kQueueDepth)];
        if (depth == 0) {
            depth = depths[Common::string(kAutomatic)];
        }
        // Stored low byte first whatever the host's byte order: depth 16 becomes 0x10, 0x00.
        bytes[kQueueDepthWord] = static_cast<unsigned char>(depth);
        bytes[kQueueDepthWord + 1] = static_cast<unsigned char>(depth >> 8);
        changed = true;
    }
    if (HasArgument(kCoalescing)) {
        // This bit switches coalescing off, hence the negation: _TRUE clears 0x80 and any other
        // text sets it.
        SetBit(bytes[kConfigurationFlags], 0x80, !(GetArgumentString(kCoalescing) == "ATTR_VALUE_FIRMWARE_REQUEST_COALESCING_TRUE"));
        changed = true;
    }
    if (HasArgument(kSmart)) {
        // This is the drive flags byte, so 0x40 does not collide with the 0x40 used for RAID 1
        // write buffering in the configuration flags.
        SetBit(bytes[kDriveFlags], 0x40, GetArgumentString(kSmart) == "ATTR_VALUE_FAIL_DRIVES_WITH_SMART_ERRORS_ENABLED");
        changed = true;
    }
    // A request that holds only the MNP delay does not resend the block; `result` is then still
    // the success of the read.
    if (changed) {
        SetControllerCommand<SetControllerParametersTrait> set(0, 0, block);
        SendCommandAndPublishStatus(set, bmic, &result);
    }
    // Skipped after a failed block write, so the caller gets that failure and not the status of
    // the delay command.
    if (result.Succeeded() && HasArgument(kMnpDelay)) {
        unsigned short delay = 0;
        StringToUInt16(delay, GetArgumentString(kMnpDelay));
        // A request for 2000 is sent as 1440, which is 0x05A0, so the bytes below become 0xA0 and
        // 0x05.
        delay = delay > kLongestDelay ? kLongestDelay : delay;
        Common::copy_ptr<_MNP_DELAY> mnp;
        mnp.allocate(1);
        unsigned char* field = reinterpret_cast<unsigned char*>(mnp.get());
        field[0] = static_cast<unsigned char>(delay);
        field[1] = static_cast<unsigned char>(delay >> 8);
        SetControllerCommand<SetMNPDelayTrait> set(0, 0, mnp);
        SendCommandAndPublishStatus(set, bmic, &result);
    }
    return result;
}

} // namespace Operations

// The first failing test returns its own reason, so the order of the tests decides which reason is
// reported. The controller found under the storage system serves the discovery and VOD tests;
// location, status and configuration are tested on the device passed in.
Core::FilterReturn WriteManageAdvancedControllerParametersFilter::pApplyImpl(Common::shared_ptr<Core::Device> device)
{
    Core::FilterReturn result;
    // A null device stays null, so no controller is found and the function returns before `device`
    // is dereferenced.
    Common::shared_ptr<Core::Device> domain = device ? FindStorageSystem(device) : device;
    Common::shared_ptr<Core::Device> controller;
    if (domain) {
        Core::DeviceFinder finder(domain);
        finder.AddAttribute(Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_ARRAY_CONTROLLER")));
        controller = finder.Find(2);
    }
    if (!controller) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_NOT_YET_DISCOVERED");
        return result;
    }
    if (device->HasAttributeValue("ATTR_NAME_LOCATION", "ATTR_VALUE_LOCATION_REMOTE")) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
        return result;
    }
    FilterControllerStatus status;
    // Assigning the whole result passes on the reason given by the nested filter when it refuses.
    result = status.Apply(device);
    if (!result.IsAvailable()) {
        return result;
    }
    FilterConfiguredController configured;
    result = configured.Apply(device);
    if (!result.IsAvailable()) {
        return result;
    }
    // The last test only adds a reason; if it passes, the available result of the configuration
    // filter is returned as it stands.
    if (!controller->HasPrivateAttributeValue("ATTR_NAME_VOD_SUPPORTED", "ATTR_VALUE_VOD_SUPPORTED_TRUE")) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_VOD_NOT_SUPPORTED");
    }
    return result;
}
