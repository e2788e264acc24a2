/*
 * Marks physical drives for blinking in the controller's maintenance page, or removes the marks.
 * Each Visit collects the drives that belong to its device into a PhysicalDriveMap and passes it
 * to BlinkDrives, which does the work for all device types. That method senses the page, changes
 * the timing and one flag byte per drive, and writes the whole page back. The interval and
 * concatenate arguments, published by GetCapability, decide whether marks are set, added to
 * existing ones or taken away.
 */
#include "operations/write/controller/device_blink.h"

#include <cstring>
#include <vector>

#include "command/bmic/controller_commands.h"
#include "command/bmic/drive_map.h"
#include "command/bmic/structures.h"
#include "command/bmic/traits.h"
#include "core/device/device_finder.h"
#include "core/operation/filter.h"
#include "operations/common/operation_helpers.h"
#include "schema/command/command_sender.h"
#include "schema/filters/controller_filters.h"

namespace {

const char* const kInterval = "ATTR_NAME_BLINK_INTERVAL";
const char* const kConcatenate = "ATTR_NAME_CONCATENATE";
const char* const kConcatenateTrue = "ATTR_VALUE_CONCATENATE_TRUE";

// The field positions come from the structure description at compile time, and the page is then
// edited as plain bytes through them.
constexpr std::uint32_t kDuration = BmicLayout::FieldOffset("MAINTENANCE_OPERATION", "dwDuration");
constexpr std::uint32_t kElapsed = BmicLayout::FieldOffset("MAINTENANCE_OPERATION", "dwElapsed");
constexpr std::uint32_t kFlags = BmicLayout::FieldOffset("MAINTENANCE_OPERATION", "pbMaintenanceFlags");
constexpr std::uint32_t kExtendedOffset =
    BmicLayout::FieldOffset("MAINTENANCE_OPERATION", "wOffsetToExtendedMaintenanceFlags");
constexpr std::uint32_t kFlagBytes = 256;
// Has two uses: the highest drive count that works without extended flags, and the distance by
// which flag positions move on controllers without the SAS features.
constexpr std::uint16_t kBaseDrives = 128;

class WriteDeviceBlinkFilter : public Core::Filter {
private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override
    {
        Core::FilterReturn answer;
        // Only remote devices are given a reason for being unavailable; a null device passes
        // through with the answer unchanged.
        if (device && device->HasAttributeValue("ATTR_NAME_LOCATION", "ATTR_VALUE_LOCATION_REMOTE")) {
            answer.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
        }
        return answer;
    }
};

void PutDWord(unsigned char* bytes, std::uint32_t offset, std::uint32_t value)
{
    // Stores the low byte first on any host: 601, which is 0x259, becomes 0x59, 0x02, 0, 0.
    for (std::uint32_t i = 0; i < 4; ++i) {
        bytes[offset + i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

Core::DeviceList Below(Core::Device& device, const char* type)
{
    return FindDevicesBelow(device.GetSelf(), DeviceCriterion("ATTR_NAME_TYPE", Core::AttributeValue(type)));
}

void PublishFailure(Core::OperationReturn& result)
{
    // Needed where the page itself turns out to be unusable: the commands have succeeded by then,
    // so no failure status comes from them.
    Core::AttributePublisher::PublishAttribute(
        result, Core::AttributePair("ATTR_NAME_STATUS", Core::AttributeValue("ATTR_VALUE_STATUS_FAILURE")));
}

} // namespace

namespace Operations {

WriteDeviceBlink::WriteDeviceBlink() : Core::DeviceOperation(7) {}

Common::string WriteDeviceBlink::GetName() const
{
    return "OPERATION_WRITE_DEVICE_BLINK";
}

std::int32_t WriteDeviceBlink::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Filter> WriteDeviceBlink::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new WriteDeviceBlinkFilter());
}

Common::shared_ptr<Core::Capability> WriteDeviceBlink::GetCapability(Common::shared_ptr<Core::Device>)
{
    // The device is not consulted, so every device gets the same two classes. The defaults, 0 and
    // ATTR_VALUE_CONCATENATE_FALSE, match what BlinkDrives assumes when an argument is absent.
    Common::shared_ptr<Core::Capability> root(new Core::Capability());
    Common::shared_ptr<Core::Capability> interval(new CapabilityClass(kInterval, "ATTR_VALUE_INSTANCE_TYPE_TIME",
                                                                      "ATTR_VALUE_CARDINALITY_SINGLE",
                                                                      "ATTR_VALUE_ACTION_ABSOLUTE",
                                                                      "ATTR_VALUE_INSTANCE_RANGE_OPEN"));
    Core::AttributePublisher::PublishAttribute(*interval,
                                               Core::AttributePair("ATTR_NAME_MAXIMUM_VALUE", Core::AttributeValue("86400")));
    Core::AttributePublisher::PublishAttribute(*interval,
                                               Core::AttributePair("ATTR_NAME_MINIMUM_VALUE", Core::AttributeValue("0")));
    interval->AddChild(Common::shared_ptr<Core::Capability>(new CapabilityInstance("0", true, false)));
    root->AddChild(interval);
    Common::shared_ptr<Core::Capability> concatenate(new CapabilityClass(kConcatenate, "ATTR_VALUE_INSTANCE_TYPE_STRING",
                                                                         "ATTR_VALUE_CARDINALITY_SINGLE",
                                                                         "ATTR_VALUE_ACTION_ABSOLUTE",
                                                                         "ATTR_VALUE_INSTANCE_RANGE_CLOSED"));
    concatenate->AddChild(
        Common::shared_ptr<Core::Capability>(new CapabilityInstance("ATTR_VALUE_CONCATENATE_FALSE", true, false)));
    concatenate->AddChild(Common::shared_ptr<Core::Capability>(new CapabilityInstance(kConcatenateTrue, false, false)));
    root->AddChild(concatenate);
    return root;
}

Core::OperationReturn WriteDeviceBlink::BlinkDrives(Core::Device& device, BMICDevice& face,
                                                    const PhysicalDriveMap& drives)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    FilterSASControllerFeatures sasFeatures;
    // With the SAS features drive 3 uses flag 3; without them it uses flag 131.
    const std::uint32_t shift = sasFeatures.Apply(FindStorageSystem(device.GetSelf())).IsAvailable() ? 0 : kBaseDrives;
    const std::uint32_t interval = HasArgument(kInterval) ? StringToUInt32Value(GetArgumentString(kInterval)) : 0;
    const bool concatenate = HasArgumentValue(kConcatenate, kConcatenateTrue);

    SenseControllerCommand<SenseMaintenanceTrait> sense;
    // The page is modified and written back whole, so it has to be the controller's present state;
    // an outdated copy would restore old flags of drives that this run does not touch.
    sense.setBypassCache(true);
    sense.setNoCacheStore(true);
    if (!SendCommandAndPublishStatus(sense, face, &result) || !result.Succeeded()) {
        return result;
    }
    Common::copy_ptr<_MAINTENANCE_OPERATION> page = sense.getBuffer();
    // This points into the buffer of page, so edits made through it are part of what the set
    // command sends at the end.
    unsigned char* bytes = reinterpret_cast<unsigned char*>(page.get());
    const std::uint32_t length = static_cast<std::uint32_t>(page.byteSize);
    const std::uint16_t maxDrives = face.getMaxPhysicalDrives();
    const bool extended = maxDrives > kBaseDrives;
    // The offset field is read only if the page is long enough to contain it; otherwise 0 stands
    // for no extended flags.
    const std::uint32_t extendedOffset =
        kExtendedOffset + 2 <= length ? static_cast<std::uint32_t>(BmicLayout::ReadLittleEndian(bytes + kExtendedOffset, 2)) : 0;

    // Up to 128 drives the window is all of pbMaintenanceFlags, so that the
    // positions of a controller without the SAS features (128 on) fit too.
    // Beyond 128 drives the page must say where its extended flags lie.
    const std::uint32_t windowSize = extended ? maxDrives : kFlagBytes;
    const std::uint32_t windowAt = extended ? extendedOffset : kFlags;
    // The base flags must fit even when the extended ones are used, because that path clears them
    // as well. Failing here leaves the controller unchanged, since nothing has been sent yet.
    if ((extended && extendedOffset == 0) || windowAt + windowSize > length || kFlags + kFlagBytes > length) {
        PublishFailure(result);
        return result;
    }
    // The flags are edited in a copy because the result may have to go to two places in the page.
    std::vector<unsigned char> window(bytes + windowAt, bytes + windowAt + windowSize);

    // An interval of 60 gives 601 and an interval of 0 gives 1, so the duration written is not 0
    // even for the default.
    const std::uint32_t duration = interval * 10u + 1u;
    // Marks are removed only when concatenate is true and the interval is 0. An interval of 0
    // without concatenate still takes the setting path, with a duration of 1.
    const bool set = !concatenate || interval != 0;
    if (set) {
        PutDWord(bytes, kDuration, duration);
        PutDWord(bytes, kElapsed, 0);
        // Without concatenate, earlier marks are wiped so that just the drives in the map remain
        // marked. With it they stay, but they share the new duration and the restarted elapsed
        // time.
        if (!concatenate) {
            std::memset(window.data(), 0, window.size());
        }
    } else if (shift == kBaseDrives) {
        // In the removing case the duration and elapsed time are left alone, so drives that stay
        // marked keep their timing. Here the drives' own flags start at 128, and the 128 positions
        // before them are cleared too.
        std::memset(window.data(), 0, kBaseDrives < window.size() ? kBaseDrives : window.size());
    }
    const std::uint64_t count = drives.GetCount();
    for (std::uint64_t drive = 0; drive < count; ++drive) {
        const std::uint64_t position = drive + shift;
        // The position is checked after the shift has been added, which keeps the accesses below
        // inside the window.
        if (!drives.IsBitSet(drive) || position >= window.size()) {
            continue;  // no flag byte for it in this page
        }
        // Only the lowest bit is changed here; the other bits of a flag byte survive unless the
        // window was cleared above.
        if (set) {
            window[position] |= 0x01;
        } else {
            window[position] &= static_cast<unsigned char>(~0x01u);
        }
    }

    // Beyond 128 drives the extended area alone carries the flags and the base field is zeroed. Up
    // to 128 drives the base field is used, and an extended area that exists and has room receives
    // the same bytes, so that the two agree.
    if (extended) {
        std::memset(bytes + kFlags, 0, kFlagBytes);
        std::memcpy(bytes + extendedOffset, window.data(), window.size());
    } else {
        std::memcpy(bytes + kFlags, window.data(), window.size());
        if (extendedOffset != 0 && extendedOffset + window.size() <= length) {
            std::memcpy(bytes + extendedOffset, window.data(), window.size());
        }
    }
    SetControllerCommand<SetMaintenanceTrait> setMaintenance(0, 0, page);
    setMaintenance.setBypassCache(true);
    // The return value is not needed, because the status is published into result and this is the
    // last step.
    SendCommandAndPublishStatus(setMaintenance, face, &result);
    return result;
}

Core::OperationReturn WriteDeviceBlink::BlinkAllBelow(Core::Device& device, BMICDevice& face)
{
    // Callers pass the same object twice: as device for searching the tree and as face for sending
    // commands and sizing the map.
    PhysicalDriveMap drives(face);
    const Core::DeviceList found = Below(device, "ATTR_VALUE_TYPE_PHYSICAL_DRIVE");
    for (Core::DeviceList::const_iterator it = found.begin(); it != found.end(); ++it) {
        // The search matches a type attribute, so the cast confirms the class before the drive
        // number is read; anything else is skipped.
        if (Schema::PhysicalDrive* drive = dynamic_cast<Schema::PhysicalDrive*>(it->get())) {
            drives.SetBit(drive->GetDeviceNumber());
        }
    }
    // Bit 0 is set whether or not a drive with that number was found, so the map is not empty even
    // when the search finds nothing.
    drives.SetBit(0);
    return BlinkDrives(device, face, drives);
}

Core::OperationReturn WriteDeviceBlink::Visit(Schema::ArrayController& controller)
{
    return BlinkAllBelow(controller, controller);
}

Core::OperationReturn WriteDeviceBlink::Visit(Schema::StorageSystem& storageSystem)
{
    return BlinkAllBelow(storageSystem, storageSystem);
}

Core::OperationReturn WriteDeviceBlink::Visit(Schema::Array& array)
{
    PhysicalDriveMap drives(array);
    drives.OrWith(array.GetDataDriveMap());
    drives.OrWith(array.GetSpareDriveMap());
    return BlinkDrives(array, array, drives);
}

Core::OperationReturn WriteDeviceBlink::Visit(Schema::LogicalDrive& logicalDrive)
{
    PhysicalDriveMap drives(logicalDrive);
    // The drives come from the array that holds the logical drive, so logical drives of one array
    // mark the same data drives. Without a parent or an array the map stays empty, yet BlinkDrives
    // still runs and, without concatenate, clears the existing marks.
    const Core::DeviceList arrays =
        logicalDrive.HasParent() ? FindArraysAbove(logicalDrive.GetParent()) : Core::DeviceList();
    if (!arrays.empty()) {
        if (Schema::Array* array = dynamic_cast<Schema::Array*>(arrays.begin()->get())) {
            drives.OrWith(array->GetDataDriveMap());
            // Spares are included only when a RAID level is known and is not RAID 0, which has no
            // redundancy from which a spare could be rebuilt.
            if (logicalDrive.HasAttribute("ATTR_NAME_RAID") &&
                !logicalDrive.HasAttributeValue("ATTR_NAME_RAID", "ATTR_VALUE_RAID_0")) {
                drives.OrWith(array->GetSpareDriveMap());
            }
        }
    }
    return BlinkDrives(logicalDrive, logicalDrive, drives);
}

Core::OperationReturn WriteDeviceBlink::Visit(Schema::PhysicalDrive& drive)
{
    PhysicalDriveMap drives(drive);
    drives.SetBit(drive.GetDeviceNumber());
    return BlinkDrives(drive, drive, drives);
}

Core::OperationReturn WriteDeviceBlink::Visit(Schema::DriveCage& cage)
{
    PhysicalDriveMap drives(cage);
    drives.OrWith(cage.GetDriveMap());
    return BlinkDrives(cage, cage, drives);
}

Core::OperationReturn WriteDeviceBlink::Visit(Schema::StorageEnclosure& enclosure)
{
    PhysicalDriveMap drives(enclosure);
    // An enclosure's drives are the union of its cages' maps; a drive reported by two cages is
    // still just one bit.
    const Core::DeviceList cages = Below(enclosure, "ATTR_VALUE_TYPE_DRIVE_CAGE");
    for (Core::DeviceList::const_iterator it = cages.begin(); it != cages.end(); ++it) {
        if (Schema::DriveCage* cage = dynamic_cast<Schema::DriveCage*>(it->get())) {
            drives.OrWith(cage->GetDriveMap());
        }
    }
    return BlinkDrives(enclosure, enclosure, drives);
}

} // namespace Operations
