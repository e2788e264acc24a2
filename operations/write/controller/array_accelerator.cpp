/*
 * Publishes what can be changed in a controller's cache configuration, decides whether the change
 * may be offered, and carries it out. Both Visit overloads hand over to Apply, which senses one
 * configuration block, edits its bytes in place and sends the same block back, so fields it does
 * not touch return as the controller reported them. Argument checks and refusals of a new split
 * come before the first command. The battery check comes last, because it judges the flags and
 * sizes the earlier steps left in the block. The filter is a separate class that looks at cache
 * board, battery, location, status and drives.
 */
#include "operations/write/controller/array_accelerator.h"

#include <cmath>
#include <cstdlib>
#include <vector>

#include "command/bmic/controller_commands.h"
#include "command/bmic/traits.h"
#include "common/convert.h"
#include "core/device/device_finder.h"
#include "operations/common/operation_helpers.h"
#include "operations/filters/configuration_filters.h"
#include "operations/write/controller/capability_mask.h"
#include "operations/write/controller/controller_settings_shared.h"
#include "schema/command/command_sender.h"
#include "schema/filters/controller_filters.h"

namespace {

const char* const kReadPercent = "ATTR_NAME_CACHE_RATIO_READ_PERCENT";
const char* const kRatio = "ATTR_NAME_CACHE_RATIO";
const char* const kNoBattery = "ATTR_NAME_NO_BATTERY_WRITE_CACHE";
const char* const kWaitForRoom = "ATTR_NAME_WAIT_FOR_CACHE_ROOM";
const char* const kUniqueId = "ATTR_NAME_UNIQUE_ID";
const char* const kAccelerator = "ATTR_NAME_ARRAY_ACCELERATOR";
const char* const kBoardPresent = "ATTR_NAME_CACHE_BOARD_PRESENT";
const char* const kBoardPresentTrue = "ATTR_VALUE_CACHE_BOARD_PRESENT_TRUE";

// Byte offsets into the sensed block, worked out at compile time from the layout tables, so the
// block can be edited as plain bytes.
constexpr std::uint32_t kConfigurationFlags = BmicLayout::FieldOffset("CACHE_CONFIG_STATUS", "bCacheConfigurationFlags");
constexpr std::uint32_t kWriteSize = BmicLayout::FieldOffset("CACHE_CONFIG_STATUS", "wWriteCacheSize");
constexpr std::uint32_t kTotalSize = BmicLayout::FieldOffset("CACHE_CONFIG_STATUS", "wTotalMemorySize");
// The total size is read as a two-byte word, hence the 2: the offset alone would not prove that
// the second byte lies inside the structure.
static_assert(kTotalSize + 2 <= sizeof(_CACHE_CONFIG_STATUS), "cache fields inside the block");

// A closed range means the instances listed under the class are the full choice; an open one is
// published when the flag is false.
Common::shared_ptr<Core::Capability> Class(const char* name, const char* type, const char* cardinality,
                                           const char* action, bool closed)
{
    return Common::shared_ptr<Core::Capability>(new CapabilityClass(
        name, type, cardinality, action, closed ? "ATTR_VALUE_INSTANCE_RANGE_CLOSED" : "ATTR_VALUE_INSTANCE_RANGE_OPEN"));
}

void Instance(Core::Capability& node, const Core::AttributeValue& value, bool isDefault, bool isCurrent)
{
    node.AddChild(Common::shared_ptr<Core::Capability>(new CapabilityInstance(value, isDefault, isCurrent)));
}

// Joins two bytes with the low byte first, so 0x34 followed by 0x12 gives 0x1234. Working bytewise
// keeps the result independent of the host's byte order and of the field's alignment.
std::uint16_t Word(const unsigned char* bytes)
{
    return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

// The other bits of the byte survive: clearing 0x04 in 0x06 leaves 0x02. The configuration flags
// and the drive map both rely on this.
void PutBit(unsigned char& byte, unsigned char bit, bool set)
{
    byte = static_cast<unsigned char>(set ? (byte | bit) : (byte & ~bit));
}

// The number of the logical drive of that identifier at or below the controller.
bool FindLogicalDriveNumber(Common::shared_ptr<Core::Device> controller, const Core::AttributeValue& id,
                            std::uint16_t* number)
{
    Core::DeviceFinder finder(controller);
    finder.AddAttribute(Core::AttributePair(kUniqueId, id));
    Common::shared_ptr<Core::Device> drive = finder.Find(2);
    // A drive without a number has no place in the map, so it is reported as not found and the
    // output stays untouched.
    if (!drive || !drive->HasAttribute("ATTR_NAME_DRIVE_NUMBER")) {
        return false;
    }
    unsigned short value = 0;
    StringToUInt16(value, drive->GetAttributeString("ATTR_NAME_DRIVE_NUMBER"));
    *number = value;
    return true;
}

// Each drive owns one bit, lowest bit first: number 10 falls in byte 1 as 0x04. A number past the
// end is ignored, so drive 32 changes nothing in a four-byte map.
void SetMapBit(std::vector<unsigned char>& map, std::uint32_t number, bool set)
{
    if (number / 8 < map.size()) {
        PutBit(map[number / 8], static_cast<unsigned char>(1u << (number % 8)), set);
    }
}

} // namespace

namespace Operations {

WriteManageArrayAccelerator::WriteManageArrayAccelerator() : Core::DeviceOperation(7) {}

Common::string WriteManageArrayAccelerator::GetName() const
{
    return "OPERATION_WRITE_MANAGE_ARRAY_ACCELERATOR";
}

std::int32_t WriteManageArrayAccelerator::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Filter> WriteManageArrayAccelerator::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new WriteManageArrayAcceleratorFilter());
}

Common::shared_ptr<Core::Capability> WriteManageArrayAccelerator::GetCapability(Common::shared_ptr<Core::Device> device)
{
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    // Without a device the caller still gets a node, just one with no children.
    if (!device) {
        return root;
    }
    Common::shared_ptr<Core::Device> controller = FindArrayController(device);
    // The read percentage depends on an array controller being found, and the helper's result is
    // tested as well, so the class may be missing from the tree.
    Common::shared_ptr<Core::Capability> readPercent =
        controller ? CacheReadPercentClass(*this, *device, controller) : Common::shared_ptr<Core::Capability>();
    if (readPercent) {
        root->AddChild(readPercent);
    }
    Common::shared_ptr<Core::Capability> drives = Class(kUniqueId, "ATTR_VALUE_INSTANCE_TYPE_DEVICE",
                                                        "ATTR_VALUE_CARDINALITY_MULTIPLE", "ATTR_VALUE_ACTION_BOTH", true);
    Core::DeviceList logical = FindLogicalDrivesBelow(device);
    for (Core::DeviceList::iterator it = logical.begin(); it != logical.end(); ++it) {
        // Drives are listed only if they are eligible and report an accelerator state. The present
        // state serves as both default and current, so taking the defaults leaves each drive as it
        // is.
        if (IsAcceleratorEligible(**it) && (*it)->HasAttribute(kAccelerator)) {
            const bool enabled = (*it)->HasAttributeValue(kAccelerator, "ATTR_VALUE_ARRAY_ACCELERATOR_ENABLED");
            Instance(*drives, (*it)->GetAttribute(kUniqueId), enabled, enabled);
        }
    }
    // Added even when no drive qualified, so the class is present with an empty list.
    root->AddChild(drives);
    // Firmware support alone is not enough: the cache board must be present too. Disabled is
    // published as the default whatever the current setting is.
    if (device->HasPrivateAttributeValue("ATTR_NAME_FIRMWARE_SUPPORTS_NOBATTERY_WRITE_CACHE",
                                         "ATTR_VALUE_FIRMWARE_SUPPORTS_NOBATTERY_WRITE_CACHE_TRUE") &&
        device->HasAttributeValue(kBoardPresent, kBoardPresentTrue)) {
        const bool enabled = device->HasAttributeValue(kNoBattery, "ATTR_VALUE_NO_BATTERY_WRITE_CACHE_ENABLED");
        Common::shared_ptr<Core::Capability> node = Class(kNoBattery, "ATTR_VALUE_INSTANCE_TYPE_STRING",
                                                          "ATTR_VALUE_CARDINALITY_SINGLE", "ATTR_VALUE_ACTION_ABSOLUTE", true);
        Instance(*node, "ATTR_VALUE_NO_BATTERY_WRITE_CACHE_DISABLED", true, !enabled);
        Instance(*node, "ATTR_VALUE_NO_BATTERY_WRITE_CACHE_ENABLED", false, enabled);
        root->AddChild(node);
    }
    // Offered only while this capability mask is off and the device reports the setting at all.
    // Not waiting is the default.
    if (!IsCapabilityMaskOn(CAPABILITY_MASK_DRL) && device->HasAttribute(kWaitForRoom)) {
        const bool waits = device->HasAttributeValue(kWaitForRoom, "ATTR_VALUE_WAIT_FOR_CACHE_ROOM_TRUE");
        Common::shared_ptr<Core::Capability> node = Class(kWaitForRoom, "ATTR_VALUE_INSTANCE_TYPE_STRING",
                                                          "ATTR_VALUE_CARDINALITY_SINGLE", "ATTR_VALUE_ACTION_ABSOLUTE", true);
        Instance(*node, "ATTR_VALUE_WAIT_FOR_CACHE_ROOM_TRUE", false, waits);
        Instance(*node, "ATTR_VALUE_WAIT_FOR_CACHE_ROOM_FALSE", true, !waits);
        root->AddChild(node);
    }
    return root;
}

Core::OperationReturn WriteManageArrayAccelerator::Visit(Schema::StorageSystem& device)
{
    return Apply(device, device);
}

Core::OperationReturn WriteManageArrayAccelerator::Visit(Schema::ArrayController& device)
{
    return Apply(device, device);
}

// The two parameters are the same object seen through two interfaces: device answers attribute
// queries and bmic takes the commands.
Core::OperationReturn WriteManageArrayAccelerator::Apply(Core::Device& device, BMICDevice& bmic)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    Common::shared_ptr<Core::Device> self = device.GetSelf();
    // Either argument asks for a new split. If both are given, the read percentage is used and the
    // ratio is never parsed.
    const bool split = HasArgument(kRatio) || HasArgument(kReadPercent);
    double read = 0.0;
    double write = 0.0;
    if (split) {
        // A percentage outside 0 to 100 gives sizes the controller never
        // had: refused before anything is sent.
        if (HasArgument(kReadPercent)) {
            read = std::strtod(GetArgumentString(kReadPercent).c_str(), nullptr);
            write = 100.0 - read;
            // Written as a negated range test so that a NaN, which strtod can return, is refused
            // as well: every comparison with NaN is false. A read share of 25 leaves 75 for
            // writes.
            if (!(read >= 0.0 && read <= 100.0)) {
                PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_INVALID", kReadPercent, &result);
                return result;
            }
        } else if (!ParseCacheRatio(GetArgumentString(kRatio), &read, &write) || !(read >= 0.0 && read <= 100.0) ||
                   !(write >= 0.0 && write <= 100.0)) {
            PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_INVALID", kRatio, &result);
            return result;
        }
        // A new split is refused while the controller has a caching logical drive. Other changes,
        // such as the drive list or the flags, do not pass through this check.
        if (ControllerHasCachingLogicalDrive(*this, self)) {
            result = Core::OperationReturn("ATTR_VALUE_STATUS_FAILED");
            Core::AttributePublisher::PublishAttribute(
                result, Core::AttributePair("ATTR_NAME_OPERATION_FAILURE_REASON",
                                            "ATTR_VALUE_OPERATION_FAILURE_REASON_NOT_AVAILABLE_WITH_ZXTESSEL"));
            return result;
        }
        if (device.HasPrivateAttributeValue("ATTR_NAME_HAS_SPLITCACHE", "ATTR_VALUE_HAS_SPLITCACHE_TRUE")) {
            result = Core::OperationReturn("ATTR_VALUE_STATUS_FAILED");
            Core::AttributePublisher::PublishAttribute(
                result, Core::AttributePair("ATTR_NAME_OPERATION_FAILURE_REASON",
                                            "ATTR_VALUE_OPERATION_FAILURE_REASON_HAS_SPLIT_CACHE"));
            return result;
        }
    }
    // The sense must succeed before anything is edited, since the whole block is written back
    // later and has to start from the controller's present values.
    SenseControllerCommand<SenseControllerCacheConfigStatusTrait> sense;
    SendCommandAndPublishStatus(sense, bmic, &result);
    if (!result.Succeeded()) {
        return result;
    }
    Common::copy_ptr<_CACHE_CONFIG_STATUS> cache = sense.getBuffer();
    // The offsets above are proved only against the structure's size, so a shorter answer is
    // rejected before any byte is touched.
    if (cache.get() == nullptr || cache.byteSize < sizeof(_CACHE_CONFIG_STATUS)) {
        return Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
    }
    unsigned char* bytes = reinterpret_cast<unsigned char*>(cache.get());
    // Without a split request the sensed sizes stay as they are, unless the battery check further
    // down moves the write share to reads.
    if (split) {
        std::uint16_t readSize = 0;
        std::uint16_t writeSize = 0;
        SplitCacheSizes(bytes, read, write, &readSize, &writeSize);
        PutCacheSizes(bytes, readSize, writeSize);
    }
    const bool noBatterySupported = device.HasPrivateAttributeValue("ATTR_NAME_FIRMWARE_SUPPORTS_NOBATTERY_WRITE_CACHE",
                                                                   "ATTR_VALUE_FIRMWARE_SUPPORTS_NOBATTERY_WRITE_CACHE_TRUE");
    const std::uint16_t logicalDrives = bmic.getMaxLogicalDrives();
    // Up to 32 logical drives use a fixed four-byte map. Above that the size is rounded up to
    // whole bytes: 33 drives need (33 + 7) / 8 = 5 bytes, and 64 need 8.
    const bool extended = logicalDrives > 32;
    std::vector<unsigned char> map(extended ? (logicalDrives + 7u) / 8u : 4u, 0);
    FillAcceleratorMap(self, map.data(), map.size(), false);
    // These two outlive a single argument: one records that any drive was named, the other that
    // the map was already refilled for relative changes.
    bool drivesNamed = false;
    bool filled = false;
    // Arguments are applied in list order, so when two of them name the same drive the later one
    // decides its bit, subject to the drive rules applied after the loop.
    for (ArgumentList::iterator it = ArgumentsBegin(); it != ArgumentsEnd(); ++it) {
        const Common::string& name = it->second.first;
        const Common::string value = it->second.second.AsString();
        if (it->first == ACTION_ABSOLUTE_SET && name == kWaitForRoom && device.HasAttribute(kWaitForRoom)) {
            // Any other value leaves the flag as sensed; the same holds for the no-battery setting
            // below.
            if (value == "ATTR_VALUE_WAIT_FOR_CACHE_ROOM_TRUE" || value == "ATTR_VALUE_WAIT_FOR_CACHE_ROOM_FALSE") {
                PutBit(bytes[kConfigurationFlags], 0x04, value == "ATTR_VALUE_WAIT_FOR_CACHE_ROOM_TRUE");
            }
        } else if (it->first == ACTION_ABSOLUTE_SET && name == kNoBattery && noBatterySupported) {
            if (value == "ATTR_VALUE_NO_BATTERY_WRITE_CACHE_ENABLED" || value == "ATTR_VALUE_NO_BATTERY_WRITE_CACHE_DISABLED") {
                PutBit(bytes[kConfigurationFlags], 0x02, value == "ATTR_VALUE_NO_BATTERY_WRITE_CACHE_ENABLED");
            }
        } else if (name == kUniqueId) {
            // Set before the drive is looked up, so an identifier that matches nothing still
            // causes the map to be stored.
            drivesNamed = true;
            const bool adds = it->first == ACTION_RELATIVE_ADD;
            const bool removes = it->first == ACTION_RELATIVE_REMOVE;
            // Only the first add or remove refills the map. Refilling on each one would wipe out
            // the bits changed by the relative arguments before it.
            if ((adds || removes) && !filled) {
                FillAcceleratorMap(self, map.data(), map.size(), true);
                filled = true;
            }
            std::uint16_t number = 0;
            if (!FindLogicalDriveNumber(self, it->second.second, &number)) {
                continue;
            }
            if (it->first == ACTION_ABSOLUTE_SET || adds) {
                SetMapBit(map, number, true);
            } else if (removes || it->first == ACTION_ABSOLUTE_CLEAR) {
                SetMapBit(map, number, false);
            }
        }
    }
    // When only flags were changed, the map inside the sensed block is left alone.
    const bool storeMap = drivesNamed || split;
    // This pass runs after the arguments so that it overrides them, and the first matching rule
    // wins. A cache-type drive that was just added ends up cleared, a primary LUN of a caching
    // association ends up set even if it was removed, and a drive in I/O bypass is cleared.
    if (drivesNamed) {
        Core::DeviceList logical = FindLogicalDrivesBelow(self);
        for (Core::DeviceList::iterator it = logical.begin(); it != logical.end(); ++it) {
            if (!(*it)->HasAttribute("ATTR_NAME_DRIVE_NUMBER")) {
                continue;
            }
            const std::uint32_t number = StringToUInt32Value((*it)->GetAttributeString("ATTR_NAME_DRIVE_NUMBER"));
            if ((*it)->HasAttributeValue("ATTR_NAME_LOGICAL_DRIVE_TYPE", "ATTR_VALUE_LOGICAL_DRIVE_TYPE_CACHE")) {
                SetMapBit(map, number, false);
            } else if ((*it)->HasAttributeValue("ATTR_NAME_CACHING_ASSOCIATION", "ATTR_VALUE_CACHING_ASSOCIATION_PRIMARY_LUN")) {
                SetMapBit(map, number, true);
            } else if ((*it)->HasAttribute(kAccelerator) &&
                       (*it)->HasAttributeValue("ATTR_NAME_LOGICAL_DRIVE_ACCELERATOR",
                                                "ATTR_VALUE_LOGICAL_DRIVE_ACCELERATOR_IO_BYPASS")) {
                SetMapBit(map, number, false);
            }
        }
    } else if (split) {
        FillAcceleratorMap(self, map.data(), map.size(), true);
    }
    // Failing here returns before the set command, so the controller keeps its old configuration.
    if (storeMap && !StoreCacheDisabledMap(bytes, cache.byteSize, map, extended)) {
        // The map would be written outside the block the controller sent.
        return Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
    }
    // All three conditions must hold; a missing pack count is treated like no battery.
    const bool batteryGood = device.HasAttribute("ATTR_NAME_BATTERY_PACK_COUNT") &&
                             !(device.GetAttributeString("ATTR_NAME_BATTERY_PACK_COUNT") == "0") &&
                             device.HasAttributeValue("ATTR_NAME_BATTERY_STATUS", "ATTR_VALUE_BATTERY_STATUS_OK");
    // Read from the edited block rather than the device's attributes, so turning the no-battery
    // write cache on or off in this same run already counts.
    const bool noBatteryOn = noBatterySupported && (bytes[kConfigurationFlags] & 0x02) != 0;
    // Applies even when no split was requested. With a total of 512, a split of 128 for reads and
    // 384 for writes becomes 512 and 0; a write size already at 0 needs no change.
    if (!batteryGood && !noBatteryOn && Word(bytes + kWriteSize) != 0) {
        // Without a battery the write cache could lose data: all of it reads.
        PutCacheSizes(bytes, Word(bytes + kTotalSize), 0);
    }
    // Sent even if no argument altered the block. From here on the result reflects the set
    // command, not the sense.
    SetControllerCommand<SetControllerCacheConfigStatusTrait> set(0, 0, cache);
    SendCommandAndPublishStatus(set, bmic, &result);
    return result;
}

} // namespace Operations

Core::FilterReturn WriteManageArrayAcceleratorFilter::pApplyImpl(Common::shared_ptr<Core::Device> device)
{
    Core::FilterReturn result;
    // The board and battery checks look at the first array controller found from the storage
    // system, while the later checks look at the device that was passed in.
    Common::shared_ptr<Core::Device> domain = device ? FindStorageSystem(device) : device;
    Common::shared_ptr<Core::Device> controller = FirstArrayControllerAtOrBelow(domain);
    if (!controller) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_NOT_YET_DISCOVERED");
        return result;
    }
    // Two firmware families can have cache without a board. For them a non-battery-backed cache
    // size other than "0" stands in for the board.
    const bool boardless =
        (controller->HasPrivateAttributeValue("ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY", "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_QUORVEL") ||
         controller->HasPrivateAttributeValue("ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY", "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_VELTOSK")) &&
        !(controller->GetAttributeString("ATTR_NAME_CACHE_SIZE_TOTAL_NON_BBBWC") == "0");
    // The removed battery matters only when a board is present; a controller without a board must
    // pass the boardless test instead.
    if (controller->HasAttributeValue(kBoardPresent, kBoardPresentTrue)) {
        if (controller->HasAttributeValue("ATTR_NAME_CACHE_STATE", "ATTR_VALUE_CACHE_STATE_DISABLED_BATTERY_WAS_HOT_REMOVED")) {
            result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_BATTERY_WAS_HOT_REMOVED");
            return result;
        }
    } else if (!boardless) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_CACHE_BOARD_NOT_PRESENT");
        return result;
    }
    if (device->HasAttributeValue("ATTR_NAME_LOCATION", "ATTR_VALUE_LOCATION_REMOTE")) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
        return result;
    }
    // Each further filter replaces the result, so an early return carries that filter's own
    // reason.
    FilterControllerStatus status;
    result = status.Apply(device);
    if (!result.IsAvailable()) {
        return result;
    }
    FilterConfiguredController configured;
    result = configured.Apply(device);
    if (!result.IsAvailable()) {
        return result;
    }
    // One eligible logical drive is enough, and the result returned then is the available one from
    // the configuration filter. With none there is nothing the accelerator could serve.
    Core::DeviceList drives = FindLogicalDrivesBelow(device);
    for (Core::DeviceList::iterator it = drives.begin(); it != drives.end(); ++it) {
        if (IsAcceleratorEligible(**it)) {
            return result;
        }
    }
    result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
    return result;
}
