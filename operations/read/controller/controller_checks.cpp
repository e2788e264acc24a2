/*
 * Turns raw controller answers and the discovered device tree into published attributes, and runs
 * two checks that can mark an array controller as not ok. The status, subsystem and redundancy
 * readers decode an answer handed in by the caller, at fixed byte offsets. The two checks send
 * their own sense commands, publish a state only on failure and return false then. The counting
 * pass works on the devices found below the controller. Many branches ask for attributes such as
 * location, bus type, firmware family or drive type, so those must be on the devices before these
 * functions run.
 */
#include "command/bmic/controller_commands.h"
#include "core/device/device_finder.h"
#include "operations/common/operation_helpers.h"
#include "operations/read/controller/controller_read_passes.h"
#include "schema/array/array.h"
#include "schema/storage/storage_system.h"

namespace Operations {

namespace {

// Byte offsets into the identify answer. The first two fields are read as single bytes, the third
// as a 16-bit word, which is why masks up to 0x400 can be tested on it.
enum : std::size_t { kSwappedCableFlags = 30, kMoreSwappedCableFlags = 114, kYetMoreSwappedCableFlags = 234 };
// These offsets belong to two different answers: the first two index the logical drive
// configuration, kAccessId indexes the controller parameters.
enum : std::size_t { kAssignedDrives = 10, kConfigModMajorVer = 82, kAccessId = 140 };

Common::string Disabled(const char* suffix)
{
    return Common::string("ATTR_VALUE_CONTROLLER_DISABLED_CONFIG_STATUS_") + suffix;
}

bool Has(Core::Device& device, const char* name, const char* value)
{
    return device.HasAttributeValue(name, value);
}

} // namespace

// Several conditions may be set at once, but one status is published. The groups are tested in
// sequence and a later group overwrites an earlier one, so the order of the blocks is the
// priority. With swapped = 0x24 and more = 0x40 the status goes from HAS_UNSUPPORTED_CONFIG to
// MAX_VOLUMES_REACHED and ends as REDUNDANT_PATHS_NOT_SUPPORTED.
void ReadDisabledConfigStatus(Core::Device& device, const AnswerView& identify)
{
    Common::string status = Disabled("OK");
    const std::uint8_t swapped = identify.Byte(kSwappedCableFlags);
    const std::uint8_t more = identify.Byte(kMoreSwappedCableFlags);
    const std::uint16_t yetMore = identify.Word(kYetMoreSwappedCableFlags);
    if ((swapped & 0x04) != 0) {
        status = Disabled("HAS_UNSUPPORTED_CONFIG");
    }
    // Inside a chain the first match wins instead: 0x60 gives MAX_VOLUMES_REACHED, not
    // MAX_PDRIVES_REACHED.
    if ((swapped & 0x20) != 0) {
        status = Disabled("MAX_VOLUMES_REACHED");
    } else if ((swapped & 0x40) != 0) {
        status = Disabled("MAX_PDRIVES_REACHED");
    } else if ((swapped & 0x80) != 0) {
        status = Disabled("NOT_BACKWARDS_COMPATIBLE");
    }
    // The mask spans two bits, and either one is enough.
    if ((more & 0x18) != 0) {
        status = Disabled("HAS_UNSUPPORTED_PARITY_RAID");
    }
    if ((more & 0x40) != 0) {
        status = Disabled("REDUNDANT_PATHS_NOT_SUPPORTED");
    }
    // Tested last, so any of these five bits replaces whatever the blocks above chose. A value of
    // 0x30 reports BAD_VOLUME_POS_ON_ZMR, as 0x10 is tested before 0x20.
    if ((yetMore & 0x04) != 0) {
        status = Disabled("EXPANDER_FOUND_ON_ZMR");
    } else if ((yetMore & 0x08) != 0) {
        status = Disabled("HAS_EXCEEDED_ZMR_MAX_VOLUMES");
    } else if ((yetMore & 0x10) != 0) {
        status = Disabled("BAD_VOLUME_POS_ON_ZMR");
    } else if ((yetMore & 0x20) != 0) {
        status = Disabled("HAS_UNSUPPORTED_ZMR_RAID");
    } else if ((yetMore & 0x40) != 0) {
        status = Disabled("BAD_DRIVE_INDEX_ON_ZMR");
    }
    // This bit and the next one have attributes of their own and leave the status unchanged.
    PublishFlag(device, "ATTR_NAME_CONTROLLER_HAS_UNSUPPORTED_SAS_DRIVES", (yetMore & 0x200) != 0);
    // Only the TRUE value is written; with the bit clear this function does not touch the
    // attribute.
    if ((yetMore & 0x400) != 0) {
        PublishText(device, "ATTR_NAME_CONTROLLER_HAS_R5_WITHOUT_CACHE", "ATTR_VALUE_CONTROLLER_HAS_R5_WITHOUT_CACHE_TRUE");
    }
    PublishText(device, "ATTR_NAME_CONTROLLER_DISABLED_CONFIG_STATUS", status);
}

// Walks the logical drive numbers from 0 and stops at the first of three events: the controller's
// maximum is reached, as many drives were found as the caller says are configured, or a drive has
// too high a version. With zero configured drives no command is sent and the result is true.
bool CheckConfigModuleVersion(Schema::ArrayController& controller, std::uint16_t configuredLogicalDrives)
{
    std::uint16_t found = 0;
    bool ok = true;
    const std::uint16_t maximum = controller.getMaxLogicalDrives();
    // Used numbers may have gaps, so the loop counts hits rather than comparing n with the
    // configured count. With two drives at numbers 0 and 5 it passes over 1 to 4 and ends after 5.
    for (std::uint32_t n = 0; n < maximum && found < configuredLogicalDrives && ok; ++n) {
        SenseLogicalDriveCommand<SenseLogicalDriveConfigurationTrait> configuration(static_cast<std::uint16_t>(n));
        // A failed command counts neither as a found drive nor as a bad version; the scan moves on
        // to the next number.
        if (!configuration.execute(controller)) {
            continue;
        }
        const AnswerView answer(configuration.getBuffer());
        // A number with no assigned drives is treated as unused, and its version byte is not
        // looked at.
        if (answer.Word(kAssignedDrives) != 0) {
            ++found;
            // 15 is still accepted; 16 is the first value that fails the check and ends the scan.
            if (answer.Byte(kConfigModMajorVer) > 15) {
                ok = false;
            }
        }
    }
    if (!ok) {
        controller.PublishNotOkState("ATTR_VALUE_CONTROLLER_STATE_NEED_UPDATED_STORAGEMOD_VERSION");
    }
    return ok;
}

// True also means that the check does not apply: the controller uses ports, is not on a SCSI bus,
// or has no storage system above it. Otherwise every controller in the storage system's list may
// be asked, not just this one, and a single zero access id marks the controller passed in as not
// ok.
bool CheckHbaAccessIds(Schema::ArrayController& controller)
{
    if (controller.UsesPorts() || !Has(controller, "ATTR_NAME_BUS_TYPE", "ATTR_VALUE_BUS_TYPE_SCSI")) {
        return true;
    }
    Common::shared_ptr<Core::Device> parent = controller.GetParent();
    // A missing parent yields an empty pointer here, which becomes a null storage pointer on the
    // next line and so ends the check with true.
    Common::shared_ptr<Core::Device> domain = parent ? FindStorageSystem(parent) : Common::shared_ptr<Core::Device>();
    Schema::StorageSystem* storage = domain ? dynamic_cast<Schema::StorageSystem*>(domain.get()) : nullptr;
    if (storage == nullptr) {
        return true;
    }
    bool missing = false;
    const Schema::StorageSystem::ControllerList& entries = storage->GetControllerList();
    for (Schema::StorageSystem::ControllerList::const_iterator it = entries.begin(); it != entries.end() && !missing;
         ++it) {
        // The command goes through a path built from the list entry's own handle, so that each
        // entry is asked separately instead of asking the controller passed in again and again.
        ConcreteBMICDevice path(it->controllerHandle, 0, 32, 128);
        SenseControllerCommand<SenseControllerParametersTrait> parameters;
        // Only a successful answer can count as missing; a controller that fails to answer is
        // passed over.
        if (parameters.execute(path) && AnswerView(parameters.getBuffer()).Byte(kAccessId) == 0) {
            missing = true;
        }
    }
    if (missing) {
        controller.PublishNotOkState("ATTR_VALUE_CONTROLLER_STATE_HBA_HAS_NO_ACCESS_ID");
        return false;
    }
    return true;
}

// Recounts everything in three passes: arrays, logical drives, physical drives. The old values go
// first because the encryption drive count is written back only while encryption is enabled and
// would otherwise survive it being turned off.
void ReadConfigurationCounts(Core::Device& controller)
{
    static const char* const kCounts[] = {
        "ATTR_NAME_ARRAY_COUNT",           "ATTR_NAME_DATA_LOGICAL_DRIVE_COUNT",    "ATTR_NAME_CACHE_ARRAY_COUNT",
        "ATTR_NAME_CACHE_LOGICAL_DRIVE_COUNT", "ATTR_NAME_DATA_PHYSICAL_DRIVE_COUNT", "ATTR_NAME_SPARE_PHYSICAL_DRIVE_COUNT",
        "ATTR_NAME_UNASSIGNED_PHYSICAL_DRIVE_COUNT", "ATTR_NAME_ENCRYPTION_PHYSICAL_DRIVE_COUNT"};
    RemoveAttributes(controller, kCounts, sizeof kCounts / sizeof kCounts[0]);

    std::uint16_t arrays = 0, cacheArrays = 0, encryptedDrives = 0;
    std::uint16_t dataLogical = 0, encryptedLogical = 0, cacheLogical = 0;
    Common::shared_ptr<Core::Device> self = controller.GetSelf();
    const Core::DeviceList arrayList = FindArraysBelow(self);
    for (Core::DeviceList::const_iterator it = arrayList.begin(); it != arrayList.end(); ++it) {
        ++arrays;
        if (Has(**it, "ATTR_NAME_ARRAY_TYPE", "ATTR_VALUE_ARRAY_TYPE_CACHE")) {
            ++cacheArrays;
        }
        const Core::DeviceList drives = FindLogicalDrivesBelow(*it);
        for (Core::DeviceList::const_iterator ld = drives.begin(); ld != drives.end(); ++ld) {
            // One encrypted logical drive is enough to count all data drives of its array, and the
            // break below keeps them from being added again. An array of 6 data drives with 3
            // encrypted logical drives adds 6, not 18.
            if (Has(**ld, "ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION", "ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_ON")) {
                Schema::Array* array = dynamic_cast<Schema::Array*>(it->get());
                if (array != nullptr) {
                    encryptedDrives = static_cast<std::uint16_t>(encryptedDrives + array->GetDataDriveMap().CountSetBits());
                }
                break;
            }
        }
    }
    // This pass takes the logical drives below the controller as a whole. Types other than data
    // and cache are not counted, and encryption is counted for data drives only.
    const Core::DeviceList logical = FindLogicalDrivesBelow(self);
    for (Core::DeviceList::const_iterator it = logical.begin(); it != logical.end(); ++it) {
        if (Has(**it, "ATTR_NAME_LOGICAL_DRIVE_TYPE", "ATTR_VALUE_LOGICAL_DRIVE_TYPE_DATA")) {
            ++dataLogical;
            if (Has(**it, "ATTR_NAME_LOGICAL_DRIVE_ENCRYPTION", "ATTR_VALUE_LOGICAL_DRIVE_ENCRYPTION_ON")) {
                ++encryptedLogical;
            }
        } else if (Has(**it, "ATTR_NAME_LOGICAL_DRIVE_TYPE", "ATTR_VALUE_LOGICAL_DRIVE_TYPE_CACHE")) {
            ++cacheLogical;
        }
    }
    PublishText(controller, "ATTR_NAME_ARRAY_COUNT", Unsigned(arrays));
    PublishText(controller, "ATTR_NAME_DATA_LOGICAL_DRIVE_COUNT", Unsigned(dataLogical));
    PublishText(controller, "ATTR_NAME_CACHE_ARRAY_COUNT", Unsigned(cacheArrays));
    PublishText(controller, "ATTR_NAME_CACHE_LOGICAL_DRIVE_COUNT", Unsigned(cacheLogical));
    PublishText(controller, "ATTR_NAME_ENCRYPTED_DATA_LOGICAL_DRIVE_COUNT", Unsigned(encryptedLogical));

    // A drive whose type is none of the three tested below lands in no counter, so the sums may be
    // smaller than the number of physical drives.
    std::uint16_t data = 0, spare = 0, unassigned = 0;
    const Core::DeviceList physical = FindDevicesBelow(
        self, DeviceCriterion("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_PHYSICAL_DRIVE")));
    for (Core::DeviceList::const_iterator it = physical.begin(); it != physical.end(); ++it) {
        if (Has(**it, "ATTR_NAME_DRIVE_TYPE", "ATTR_VALUE_DRIVE_TYPE_DATA")) {
            ++data;
        } else if (Has(**it, "ATTR_NAME_DRIVE_TYPE", "ATTR_VALUE_DRIVE_TYPE_SPARE")) {
            ++spare;
        } else if (Has(**it, "ATTR_NAME_DRIVE_TYPE", "ATTR_VALUE_DRIVE_TYPE_UNASSIGNED")) {
            ++unassigned;
        }
    }
    PublishText(controller, "ATTR_NAME_DATA_PHYSICAL_DRIVE_COUNT", Unsigned(data));
    PublishText(controller, "ATTR_NAME_SPARE_PHYSICAL_DRIVE_COUNT", Unsigned(spare));
    PublishText(controller, "ATTR_NAME_UNASSIGNED_PHYSICAL_DRIVE_COUNT", Unsigned(unassigned));
    if (Has(controller, "ATTR_NAME_ENCRYPTION_ENABLED", "ATTR_VALUE_ENCRYPTION_ENABLED_TRUE")) {
        PublishText(controller, "ATTR_NAME_ENCRYPTION_PHYSICAL_DRIVE_COUNT", Unsigned(encryptedDrives));
    }
}

// The firmware family decides how far this goes. Serial numbers and port counts are published for
// all families, temperatures and cache module memory data for the newer ones, and managed cable
// data only when kirtholm is true. The two early returns mark these borders, so a new field must
// go before or after them according to its family.
void ReadSubsystemInformation(Schema::ArrayController& controller, const AnswerView& subsystem)
{
    const Common::string family = PrivateText(controller, "ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY");
    const Common::string prefix = "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_";
    const bool quorvel = family == prefix + "QUORVEL" || family == prefix + "VELTOSK";
    const bool kirtholm = family == prefix + "KIRTHOLM" || family == prefix + "DENTRAVA";
    const bool newer = quorvel || kirtholm || family == prefix + "TASKELIN";

    if (controller.UsesPorts() || Has(controller, "ATTR_NAME_LOCATION", "ATTR_VALUE_LOCATION_REMOTE")) {
        const AnswerView name = subsystem.Sub(36, 8);
        const Common::string wwn = CharsToHexString(name.Data(), static_cast<int>(name.Size()), "");
        // Eight bytes make sixteen hex digits, so this comparison filters out a name made of zero
        // bytes.
        if (wwn != "0000000000000000") {
            PublishText(controller, "ATTR_NAME_WWN_PORT", wwn);
        }
    }
    PublishText(controller, "ATTR_NAME_CONTROLLER_SERIAL_NUMBER", subsystem.Text(44, 32));
    PublishText(controller, "ATTR_NAME_CONTROLLER_CACHE_SERIAL_NUMBER", subsystem.Text(76, 32));
    if (quorvel) {
        PublishText(controller, "ATTR_NAME_QUORVEL_HBA_FIRMWARE_REV", subsystem.Text(1224, 16));
        PublishText(controller, "ATTR_NAME_QUORVEL_HBA_MODE_OPTION_ROM_REV", subsystem.Text(1240, 16));
    }
    const std::uint8_t internal = subsystem.Byte(492);
    const std::uint8_t external = subsystem.Byte(493);
    PublishText(controller, "ATTR_NAME_PORTS_INTERNAL", Unsigned(internal));
    PublishText(controller, "ATTR_NAME_PORTS_EXTERNAL", Unsigned(external));
    PublishText(controller, "ATTR_NAME_PORTS", Unsigned(static_cast<std::uint8_t>(internal + external)));
    if (!newer) {
        return;
    }
    const unsigned char temperature = subsystem.Byte(1220);
    Core::AttributePublisher::PublishAttribute(
        controller, Core::AttributePair("ATTR_NAME_CONTROLLER_TEMPERATURE", Core::AttributeValue(temperature)));
    // The two temperatures are skipped only for a quorvel controller known to lack a cache board;
    // other newer families publish them without asking for the board.
    if (!(quorvel && Has(controller, "ATTR_NAME_CACHE_BOARD_PRESENT", "ATTR_VALUE_CACHE_BOARD_PRESENT_FALSE"))) {
        const unsigned char cacheModule = subsystem.Byte(1221);
        const unsigned char supercap = subsystem.Byte(1222);
        Core::AttributePublisher::PublishAttribute(
            controller, Core::AttributePair("ATTR_NAME_CACHE_MODULE_TEMPERATURE", Core::AttributeValue(cacheModule)));
        Core::AttributePublisher::PublishAttribute(
            controller, Core::AttributePair("ATTR_NAME_SUPERCAP_TEMPERATURE", Core::AttributeValue(supercap)));
    }
    // The length field is compared with the offset of each optional word, so older, shorter
    // layouts skip them. A length of 1258 publishes the data width but not the transfer rate.
    const std::uint32_t length = subsystem.DWord(704);
    if (length > 1256) {
        PublishText(controller, "ATTR_NAME_CACHE_MODULE_MEMORY_DATA_WIDTH", Unsigned(subsystem.Word(1256)));
    }
    if (length > 1258) {
        PublishText(controller, "ATTR_NAME_CACHE_MODULE_MEMORY_TRANSFER_RATE", Unsigned(subsystem.Word(1258)));
    }
    if (!kirtholm) {
        return;
    }
    static const char* const kSuffixes[] = {"_CABLE_CONNECTED", "_NON_ZX_CABLE_CONNECTED", "_CABLE_HAS_LINK_FAULTS",
                                            "_FW_COMMUNICATION_ERROR", "_FW_DISABLED", "_LENGTH", "_SERIALNO",
                                            "_PARTNO"};
    // The bound of 8 also keeps the port number to one digit. Entries are 40 bytes each from 1260
    // on, so port 2 starts at 1340.
    for (unsigned i = 0; i < external && i < 8; ++i) {
        const Common::string digit(static_cast<char>('0' + i));
        const Common::string name = Common::string("ATTR_NAME_MANAGED_CABLE_PORT") + digit;
        const Common::string value = Common::string("ATTR_VALUE_MANAGED_CABLE_PORT") + digit;
        // All attributes of the port are dropped first because the code below writes only those
        // that apply; an unplugged cable would otherwise keep its old length and serial number.
        for (const char* suffix : kSuffixes) {
            controller.RemoveAttribute(name + suffix);
        }
        const AnswerView entry = subsystem.Sub(1260 + 40 * i, 40);
        const std::uint32_t state = entry.DWord(0);
        if ((state & 1) == 0) {
            PublishText(controller, (name + "_CABLE_CONNECTED").c_str(), value + "_CABLE_CONNECTED_FALSE");
            continue;
        }
        PublishText(controller, (name + "_CABLE_CONNECTED").c_str(), value + "_CABLE_CONNECTED_TRUE");
        struct Bit {
            unsigned bit;
            const char* suffix;
        };
        // A set bit publishes TRUE and a clear one leaves the attribute absent. State 0x10005
        // means connected, a non-ZX cable and a firmware communication error (bits 0, 2 and 16).
        static const Bit kBits[] = {{2, "_NON_ZX_CABLE_CONNECTED"},
                                    {3, "_CABLE_HAS_LINK_FAULTS"},
                                    {16, "_FW_COMMUNICATION_ERROR"},
                                    {17, "_FW_DISABLED"}};
        for (const Bit& b : kBits) {
            if ((state & (1u << b.bit)) != 0) {
                PublishText(controller, (name + b.suffix).c_str(), value + b.suffix + "_TRUE");
            }
        }
        // Within the 40-byte entry the part number takes bytes 4 to 19, the serial number 22 to 37
        // and the length the final two.
        PublishText(controller, (name + "_LENGTH").c_str(), Unsigned(entry.Word(38)));
        PublishText(controller, (name + "_SERIALNO").c_str(), entry.Text(22, 16));
        PublishText(controller, (name + "_PARTNO").c_str(), entry.Text(4, 16));
    }
}

// Applies to remote controllers only; for others it returns before removing anything. The three
// old attributes are cleared up front because the paths below do not all write them again.
void ReadRedundancyStatus(Core::Device& device, const AnswerView& redundancy)
{
    if (!Has(device, "ATTR_NAME_LOCATION", "ATTR_VALUE_LOCATION_REMOTE")) {
        return;
    }
    static const char* const kRemoved[] = {"ATTR_NAME_REDUNDANT_STATE", "ATTR_NAME_REDUNDANCY_STATE",
                                           "ATTR_NAME_REDUNDANCY_STATUS"};
    RemoveAttributes(device, kRemoved, 3);
    PublishText(device, "ATTR_NAME_IO_SLOT", Unsigned(redundancy.Byte(8) & 1u));
    PublishFlag(device, "ATTR_NAME_SUPPORTS_DISABLE_OTHER_CONTROLLER", (redundancy.Byte(0) & 0x04) != 0);
    const std::uint8_t mode = redundancy.Byte(1);
    // With mode 0 the function ends with the three redundancy attributes absent, which is
    // different from reporting OK.
    if (mode == 0) {
        return;
    }
    const bool active = (redundancy.Byte(2) & 0x04) != 0;
    Common::string state;
    // The order sets the priority: 0x08 or 0x10 means active whatever the active bit says, then
    // 0x01 is preferred to 0x02. Mode 0x03 with the active bit clear gives STANDBY, not SECONDARY.
    if ((mode & 0x08) != 0 || (mode & 0x10) != 0) {
        state = "ATTR_VALUE_REDUNDANT_STATE_ACTIVE";
    } else if ((mode & 0x01) != 0) {
        state = active ? "ATTR_VALUE_REDUNDANT_STATE_ACTIVE" : "ATTR_VALUE_REDUNDANT_STATE_STANDBY";
    } else if ((mode & 0x02) != 0) {
        state = active ? "ATTR_VALUE_REDUNDANT_STATE_PRIMARY" : "ATTR_VALUE_REDUNDANT_STATE_SECONDARY";
    }
    PublishText(device, "ATTR_NAME_REDUNDANT_STATE", state);
    const std::uint8_t reason = redundancy.Byte(3);
    // A non-zero reason both marks the controller not ok and publishes the decoded state; with
    // zero only the OK status is written and the state stays absent.
    if (reason != 0) {
        PublishNotOk(device, "ATTR_VALUE_CONTROLLER_STATE_CONTROLLER_REDUNDANCY_PROBLEM");
        PublishText(device, "ATTR_NAME_REDUNDANCY_STATE", RedundancyStateValue(reason));
        PublishText(device, "ATTR_NAME_REDUNDANCY_STATUS", "ATTR_VALUE_REDUNDANCY_STATUS_FAILED");
    } else {
        PublishText(device, "ATTR_NAME_REDUNDANCY_STATUS", "ATTR_VALUE_REDUNDANCY_STATUS_OK");
    }
}

} // namespace Operations
