/*
 * Answers for what hangs on the controller besides its own drives: expanders, enclosure
 * processors, external boxes' controllers and external volumes, together with the redundancy,
 * identify-period and mirror-pairing pages. The devices are read from the JSON state afresh on
 * every command, and writePeripheryDevice is the one function here that alters that state.
 * checkPeriphery validates a state by running the same builders that later produce the answers;
 * the readers lean on it, passing empty paths for error texts and skipping some type checks.
 * addPeripheryLuns publishes device addresses, and the request handlers recognise a processor,
 * external controller or volume by the same address layout, so listing and matching must change
 * together.
 */
#include "emulation/machine/kestrel/controller_periphery.h"
#include "emulation/machine/kestrel/controller_blink.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "emulation/machine/enclosure_processor.h"
#include "emulation/machine/json_fields.h"
#include "schema/catalogue/hardware_ids.h"

namespace Emulator {

namespace Kestrel {

namespace {

using nlohmann::json;

// Size of the page without appended flags. Block receives what goes beyond this as its extra
// bytes, and the page reports it as dwFixedStructureLength, so both uses depend on this one
// number.
constexpr std::size_t kMaintenanceFixed = 512;
// Bounds for "extendedOffset" in the state: the flags may start inside the fixed 512 bytes or
// beyond them, which is why maintenance() takes a maximum when it sizes the page.
constexpr std::size_t kLowestExtendedOffset = 276;
constexpr std::size_t kHighestExtendedOffset = 4096;
// Drives that have a 16-bit word in the pairing page: numbers 0 to 255, in its first 512 bytes.
constexpr std::uint16_t kWordedDrives = 256;
// SenseBusParameters has room for sixteen processor numbers.
constexpr std::size_t kListedProcessors = 16;

// Returns the listed drive numbers in their given order; a duplicate does no harm, since the
// caller sets the same flag twice. The maxPhysical bound matters to the caller, which uses each
// number as an index into the flag bytes. The code after a stateError call counts on that call not
// returning.
std::vector<std::uint16_t> identifyingDrives(const json& period, const Model& m) {
    std::vector<std::uint16_t> drives;
    const json* listed = optionalMember(period, "drives");
    if (listed == nullptr) {
        return drives;
    }
    if (!listed->is_array()) {
        stateError("identifyPeriod.drives", "must be an array");
    }
    for (std::size_t i = 0; i < listed->size(); ++i) {
        std::uint64_t number = 0;
        if (!wholeNumber((*listed)[i], number) || number >= m.maxPhysical) {
            stateError("identifyPeriod.drives[" + std::to_string(i) + "]",
                       "must be a drive number below maxPhysicalDrives");
        }
        drives.push_back(static_cast<std::uint16_t>(number));
    }
    return drives;
}

// Without a "redundancy" member the block goes out as it was constructed. checkPeriphery also
// calls this and drops the bytes, so the ranges given here are the validation rules for the member
// too.
Bytes redundantParameters(const Model& m, const json& state) {
    Block b("REDUNDANT_CONTROLLER_PARAMETERS", 0);
    if (const json* redundancy = optionalMember(state, "redundancy")) {
        b.set("bControllerStatus", unsignedField(*redundancy, "controllerStatus", "redundancy.", 0, 0, 255));
        b.set("bRedundantFailureReason", unsignedField(*redundancy, "failureReason", "redundancy.", 0, 0, 255));
        b.text("sLinkedControllerIdentifier", textField(*redundancy, "linkedIdentifier", "redundancy.", "", 32), '\0');
    }
    return patched(m, "0x82", b.bytes());
}

// One flag byte per drive, at an offset that depends on the model. Models without extended
// physical numbering use the page's own pbMaintenanceFlags; the others place the flags at an
// offset the state can choose and announce it in the page. An absent identify period is therefore
// still answered with a filled-in header on extended models.
Bytes maintenance(const Model& m, const json& state) {
    static const json noPeriod = json::object();
    const json* period = optionalMember(state, "identifyPeriod");
    if (period == nullptr && !m.extendedPhysical()) {
        return patched(m, "0x17", zeroAnswer("MAINTENANCE_OPERATION"));
    }
    // Reaching this with no period means an extended model, as the return above took the other
    // case. The empty object makes every field below fall back to its default.
    if (period == nullptr) {
        period = &noPeriod;  // no identify period, but the page still says where its flags lie
    }
    // The 0 for other models is a placeholder and not a position: their flags start at
    // pbMaintenanceFlags, chosen below.
    const std::size_t offset = m.extendedPhysical()
                                   ? unsignedField(*period, "extendedOffset", "identifyPeriod.", kMaintenanceFixed,
                                                   kLowestExtendedOffset, kHighestExtendedOffset)
                                   : 0;
    // The page must hold one byte per possible drive after the offset, yet never shrink below its
    // fixed part. Offset 512 with 1024 drives gives 1536 bytes, 1024 of them extra; offset 276
    // with 100 drives ends at 376, so the size stays 512.
    const std::size_t size = m.extendedPhysical() ? std::max(kMaintenanceFixed, offset + m.maxPhysical) : kMaintenanceFixed;
    Block b("MAINTENANCE_OPERATION", size - kMaintenanceFixed);
    b.set("dwDuration", unsignedField(*period, "duration", "identifyPeriod.", 0, 0, 0xFFFFFFFF));
    b.set("dwElapsed", unsignedField(*period, "elapsed", "identifyPeriod.", 0, 0, 0xFFFFFFFF));
    const std::size_t flags = m.extendedPhysical() ? offset : b.offset("pbMaintenanceFlags");
    for (const std::uint16_t drive : identifyingDrives(*period, m)) {
        // at() throws on an index beyond the page instead of writing past its end.
        b.bytes().at(flags + drive) = 1;
    }
    // Receives the same starting offset as the loop above, so both lay their flags in one area.
    layIdentifyFlags(*period, m, b.bytes(), flags);
    if (m.extendedPhysical()) {
        b.set("wOffsetToExtendedMaintenanceFlags", offset);
        b.set("wMaximumPhysicalDevicesSupported", m.maxPhysical);
        // Must be the size the block was built with, since a host uses it to tell how far the
        // extended flags reach.
        b.set("dwTotalStructureLength", size);
        b.set("dwFixedStructureLength", kMaintenanceFixed);
    }
    return patched(m, "0x17", b.bytes());
}

}  // namespace

// Fills a table of words indexed by physical drive number. What a word means depends on the RAID
// level: the partner's number for 1 and 10, the index of the mirror group for the ADM levels, the
// index of the parity group for 50 and 60. Other levels leave the whole table at 0xFFFF. Positions
// are counted in the order c.data yields its drives, so that order decides who is paired with
// whom.
Bytes drivePairing(const Model& m, const LogicalDrive& drive) {
    Block b("MIRROR_DRIVE_PAIR_INFO", 0);
    // A drive the logical drive does not mirror has no partner or group.
    for (std::uint16_t number = 0; number < kWordedDrives; ++number) {
        writeLE(b.bytes(), 2u * number, 2, 0xFFFF);
    }
    // Both lengths are the same because this page has no variable part.
    if (m.extendedLogical() || m.extendedPhysical()) {
        b.set("dwTotalStructureLength", b.bytes().size());
        b.set("dwFixedStructureLength", b.bytes().size());
    }
    const Configuration& c = drive.configuration;
    const std::vector<std::uint16_t> data(c.data.begin(), c.data.end());
    const std::size_t n = data.size();
    // Drops drives numbered 256 and up, whose word would land in the fields behind the table. With
    // 10 and 300 mirrored, word 10 holds 300 and nothing is written for 300.
    const auto word = [&b](std::uint16_t number, std::uint16_t value) {
        if (number < kWordedDrives) {
            writeLE(b.bytes(), 2u * number, 2, value);
        }
    };
    if (c.raid == "1" || c.raid == "10") {
        // The first half mirrors the second, position by position: drives 0, 1, 2, 3 pair as 0
        // with 2 and 1 with 3. With an odd count the last drive keeps 0xFFFF; with five drives, n
        // / 2 is 2 and position 4 is never reached.
        for (std::size_t i = 0; i + n / 2 < n && i < n / 2; ++i) {
            word(data[i], data[i + n / 2]);
            word(data[i + n / 2], data[i]);
        }
    } else if (c.raid == "1ADM" || c.raid == "10ADM") {
        // Three copies make one set, so six drives form two sets and positions 0, 2, 4 get group 0
        // while 1, 3, 5 get group 1. The minimum of 1 keeps the modulus below from dividing by
        // zero when fewer than three drives are present.
        const std::size_t sets = std::max<std::size_t>(n / 3, 1);
        for (std::size_t i = 0; i < n; ++i) {
            word(data[i], static_cast<std::uint16_t>(i % sets));
        }
    } else if (c.raid == "50" || c.raid == "60") {
        // The group count comes from the drive's stored configuration record, where it may be 0;
        // raising it to 1 avoids a division by zero in the next line.
        const std::size_t groups = std::max<std::uint64_t>(readLE(c.record, offsetOf(Config, "bNumberOfParityGroups"), 1), 1);
        const std::size_t each = std::max<std::size_t>(n / groups, 1);
        for (std::size_t i = 0; i < n; ++i) {
            // Parity groups are runs of neighbouring positions. The clamp puts leftovers into the
            // last group: seven drives in two groups give three each, and position 6 would compute
            // group 2 but gets 1.
            word(data[i], static_cast<std::uint16_t>(std::min(i / each, groups - 1)));
        }
    }
    return b.bytes();
}

namespace {

// A missing member and one that is not an array both come back as null, so callers have a single
// case to test.
const json* externalVolumes(const json& state) {
    const json* volumes = optionalMember(state, "externalVolumes");
    return volumes != nullptr && volumes->is_array() ? volumes : nullptr;
}

// The field readers are called for their checks and their values dropped. Limits and defaults here
// must match those in externalVolumeInquiry and addPeripheryLuns, which read the same fields again
// without a useful path.
void checkExternalVolume(const json& volume, const std::string& path) {
    if (!volume.is_object()) {
        stateError(path, "must be an object");
    }
    unsignedField(volume, "enclosure", path + ".", 1, 1, 63);
    Bytes identifier;
    const json* hex = optionalMember(volume, "identifier");
    // The identifier is optional, but if given it must be exactly 16 bytes, the room it has in a
    // LUN list entry.
    if (hex != nullptr && (!hex->is_string() || !parseHexBytes(hex->get<std::string>(), identifier) ||
                           identifier.size() != 16)) {
        stateError(path + ".identifier", "must be 16 bytes in hexadecimal");
    }
    textField(volume, "vendor", path + ".", "ZX", 8);
    textField(volume, "product", path + ".", "EXTERNAL DISK", 16);
}

Bytes externalVolumeInquiry(const json& volume) {
    Block b("SCSI_STANDARD_INQUIRY_DATA", 0);
    b.bytes()[2] = 0x05;
    b.bytes()[3] = 0x02;
    // ADDITIONAL LENGTH counts the bytes after this one: 36 in all, less the first 5, is 31. It
    // has to follow if the resize below changes.
    b.bytes()[4] = 31;
    b.text("sVendorID", textField(volume, "vendor", "", "ZX", 8), ' ');
    b.text("sProductID", textField(volume, "product", "", "EXTERNAL DISK", 16), ' ');
    b.text("sProductRevisionLevel", "1.00", ' ');
    b.bytes().resize(36);
    return b.bytes();
}

// ---- expanders and the controllers of external boxes ----

// The members of one list of devices that answer IdentifyPhysicalDrive by
// their own number: "expanders" or "externalControllers".
const json* identifiedDevices(const json& state, const char* list) {
    const json* devices = optionalMember(state, list);
    return devices != nullptr && devices->is_array() ? devices : nullptr;
}

// An external controller's number must fit the one address byte it is given, hence 255; the other
// devices spread theirs over two bytes. A device without "number" counts as 0.
std::uint16_t deviceNumber(const json& device, bool external) {
    return static_cast<std::uint16_t>(unsignedField(device, "number", "", 0, 0, external ? 255 : 1023));
}

// The multi-path fields of an identify answer: "paths" {"present" (the
// present-path map), "active" (the active path's number, any byte), "ports"
// (up to 8 names of 2 characters) and "boxes" (up to 8 box numbers)}.
void putPaths(Block& b, const json& device, const std::string& path) {
    const json* paths = optionalMember(device, "paths");
    if (paths == nullptr) {
        return;
    }
    if (!paths->is_object()) {
        stateError(path + "paths", "must be an object");
    }
    const std::string at = path + "paths.";
    b.set("bRedundantPathPresentMap", unsignedField(*paths, "present", at, 0, 0, 255));
    b.set("bActivePathNumber", unsignedField(*paths, "active", at, 0, 0, 255));
    // The first field of each series serves as the base for all eight: port names lie 2 bytes
    // apart, box numbers 1 byte apart. The third port, index 2, thus starts at ports + 4.
    const std::size_t ports = b.offset("sMultiPathPort1");
    const std::size_t boxes = b.offset("bMultiPathBox1");
    for (const char* name : {"ports", "boxes"}) {
        const json* list = optionalMember(*paths, name);
        if (list == nullptr) {
            continue;
        }
        // A ninth entry would be written over whatever follows the series, so the count is checked
        // before any byte is stored.
        if (!list->is_array() || list->size() > 8) {
            stateError(at + name, "must be an array of at most 8 entries");
        }
        for (std::size_t i = 0; i < list->size(); ++i) {
            const json& entry = (*list)[i];
            const std::string where = at + name + "[" + std::to_string(i) + "]";
            std::uint64_t box = 0;
            // The first letter tells the two lists apart: "ports" or "boxes".
            if (name[0] == 'p') {
                if (!entry.is_string() || entry.get<std::string>().size() > 2) {
                    stateError(where, "must be a port name of at most 2 characters");
                }
                const std::string port = entry.get<std::string>();
                for (std::size_t k = 0; k < 2; ++k) {
                    // Both bytes are written every time, a short name ending in a zero byte: "1"
                    // becomes '1', 0.
                    b.bytes()[ports + 2 * i + k] = static_cast<std::uint8_t>(k < port.size() ? port[k] : '\0');
                }
            } else if (!wholeNumber(entry, box) || box > 255) {
                stateError(where, "must be a box number of 0 to 255");
            } else {
                b.bytes()[boxes + i] = static_cast<std::uint8_t>(box);
            }
        }
    }
}

// The state's "wwid" wins and is copied in the byte order it is written; without it the fallback
// goes in big-endian. Callers derive the fallback from the kind of device and its number, so it
// stays the same from one answer to the next.
void putWwid(Block& b, const json& device, const std::string& path, std::uint64_t fallback) {
    Bytes wwid;
    const json* hex = optionalMember(device, "wwid");
    if (hex == nullptr) {
        putBigEndian(b.bytes(), b.offset("bWWID"), 8, fallback);
    } else if (!hex->is_string() || !parseHexBytes(hex->get<std::string>(), wwid) || wwid.size() != 8) {
        stateError(path + "wwid", "must be 8 bytes in hexadecimal");
    } else {
        std::copy(wwid.begin(), wwid.end(), b.bytes().begin() + b.offset("bWWID"));
    }
}

// An expander's identify answer: its inquiry vendor opens the model field,
// its product id the serial-number field; "boxIndex" the box it belongs to
// (255: the controller itself), "box" its physical box.
Bytes expanderIdentify(const json& expander, const std::string& path) {
    Block b("PHYSICAL_DRIVE_STATUS", 0);
    const std::uint16_t number = deviceNumber(expander, false);
    b.text("sDriveModel", textField(expander, "vendor", path, VendorId, 8), '\0');
    b.text("sDriveSerialNumber", textField(expander, "product", path, "ZX SAS EXPANDER", 16), '\0');
    b.text("sDriveFirmwareRevision", textField(expander, "firmware", path, "0100", 8), '\0');
    // No port name at all is shown as blanks, whereas a name that is merely short is padded with
    // zero bytes. The other two identify builders follow the same rule.
    const std::string port = textField(expander, "port", path, "", 2);
    b.text("sPhysicalPort", port, port.empty() ? ' ' : '\0');
    b.set("bPhysicalBox", unsignedField(expander, "box", path, 0, 0, 255));
    b.set("bBoxIndex", unsignedField(expander, "boxIndex", path, 255, 0, 255));
    // The same code stands in byte 16 of the device's entry in addPeripheryLuns; processors use 6
    // and external controllers 7 in both places.
    b.set("bDeviceType", 5);
    putWwid(b, expander, path, worldWideName("expander", number));
    putPaths(b, expander, path);
    return b.bytes();
}

// An enclosure processor: vendor and product in the model field, as its
// inquiry gives them; "boxIndex" and "box" as an expander's.
Bytes processorIdentify(const json& processor, const std::string& path) {
    // The processor's own rules are checked first, so a broken description is reported before any
    // of its fields is laid into the answer.
    const std::string fault = enclosureProcessorFault(processor);
    if (!fault.empty()) {
        // The fault text must contain ": ", with the place before it and the message after it. The
        // path loses its final dot, "enclosureProcessors[2]." becoming "enclosureProcessors[2]",
        // and the fault's own place is appended directly.
        const std::string::size_type colon = fault.find(": ");
        stateError(path.substr(0, path.empty() ? 0 : path.size() - 1) + fault.substr(0, colon), fault.substr(colon + 2));
    }
    Block b("PHYSICAL_DRIVE_STATUS", 0);
    const std::uint16_t number = deviceNumber(processor, false);
    std::string model = processor.contains("vendor") ? textField(processor, "vendor", path, VendorId, 8) : VendorId;
    // Padding the vendor to 8 bytes makes the product start at byte 8 whatever the vendor's
    // length; a three-letter vendor is followed by five zero bytes.
    model.resize(8, '\0');
    model += textField(processor, "product", path, "", 16);
    b.text("sDriveModel", model, '\0');
    const std::string revision = textField(processor, "revision", path, "", 4);
    b.text("sDriveFirmwareRevision", revision, '\0');
    const std::string port = textField(processor, "port", path, "", 2);
    b.text("sPhysicalPort", port, port.empty() ? ' ' : '\0');
    b.set("bPhysicalBox", unsignedField(processor, "box", path, 0, 0, 255));
    b.set("bBoxIndex", unsignedField(processor, "boxIndex", path, 255, 0, 255));
    b.set("bDeviceType", 6);
    putWwid(b, processor, path, worldWideName("enclosure processor", number));
    putPaths(b, processor, path);
    return b.bytes();
}

// The physical address an expander or enclosure processor answers on.
std::array<std::uint8_t, 8> numberedLun(std::uint16_t number) {
    // Byte 6 holds the low eight bits of the number and byte 7 the rest plus one: 5 gives 5 and 1,
    // while 300 (0x12C) gives 0x2C and 2. addPeripheryLuns writes this form by hand for expanders,
    // so a change here belongs there too.
    return {0, 0, 0, 0xC0, 0, 0, static_cast<std::uint8_t>(number), static_cast<std::uint8_t>((number >> 8) + 1)};
}

// An external box's controller: its inquiry vendor and product fill the model field.
Bytes externalControllerIdentify(const json& controller, const std::string& path) {
    Block b("PHYSICAL_DRIVE_STATUS", 0);
    const std::uint16_t number = deviceNumber(controller, true);
    std::string model = textField(controller, "vendor", path, VendorId, 8);
    model.resize(8, '\0');
    model += textField(controller, "product", path, "ZX EXTERNAL RAID", 16);
    b.text("sDriveModel", model, '\0');
    b.text("sDriveFirmwareRevision", textField(controller, "firmware", path, "0100", 8), '\0');
    const std::string port = textField(controller, "port", path, "", 2);
    b.text("sPhysicalPort", port, port.empty() ? ' ' : '\0');
    b.set("bDeviceType", 7);
    putWwid(b, controller, path, worldWideName("external controller", number));
    putPaths(b, controller, path);
    return b.bytes();
}

// The address an external controller answers on: its number in byte 0 and
// the physical-device form after it.
std::array<std::uint8_t, 8> externalControllerLun(std::uint16_t number) {
    return {static_cast<std::uint8_t>(number), 0, 0, 0xC0, 0, 0, static_cast<std::uint8_t>(number), 1};
}

// Its device-identification page: one descriptor per "designators" entry,
// {"type": the designator type (0-15), "hex": the identifier, at most 255 bytes}.
Bytes externalControllerIdentification(const json& controller, const std::string& path) {
    // Peripheral type and page code; the two zeros are the page length, filled in at the end when
    // the descriptors are known.
    Bytes page = {0x0C, 0x83, 0, 0};
    const json* designators = optionalMember(controller, "designators");
    if (designators != nullptr) {
        if (!designators->is_array()) {
            stateError(path + "designators", "must be an array");
        }
        for (std::size_t i = 0; i < designators->size(); ++i) {
            const json& d = (*designators)[i];
            const std::string at = path + "designators[" + std::to_string(i) + "].";
            if (!d.is_object()) {
                stateError(path + "designators[" + std::to_string(i) + "]", "must be an object");
            }
            const std::uint64_t type = unsignedField(d, "type", at, 0, 0, 15);
            Bytes identifier;
            const json* hex = optionalMember(d, "hex");
            // Unlike other hexadecimal fields, this one is required. The limit of 255 comes from
            // the descriptor's one-byte length.
            if (hex == nullptr || !hex->is_string() || !parseHexBytes(hex->get<std::string>(), identifier) ||
                identifier.size() > 255) {
                stateError(at + "hex", "must be at most 255 bytes in hexadecimal");
            }
            // Descriptor header: code set (2 for ASCII with type 0, otherwise 1 for binary), type,
            // a reserved byte and the identifier's length. An 8-byte identifier of type 3 gives 01
            // 03 00 08 and then its bytes.
            page.insert(page.end(), {static_cast<std::uint8_t>(type == 0 ? 2 : 1), static_cast<std::uint8_t>(type), 0,
                                     static_cast<std::uint8_t>(identifier.size())});
            page.insert(page.end(), identifier.begin(), identifier.end());
        }
    }
    // The page length leaves out its own 4-byte header: one 8-byte identifier makes a page of 16
    // bytes and a length of 12.
    putBigEndian(page, 2, 2, page.size() - 4);
    return page;
}

// Validates by building: each device's answers are composed and thrown away, so whatever a builder
// would reject at command time is rejected here, with the full path in the message. A new field
// checked in a builder is covered without a change here.
void checkIdentifiedDevices(const json& state, const Model& m, const char* list) {
    const json* devices = optionalMember(state, list);
    if (devices == nullptr) {
        return;
    }
    const bool external = std::string(list) == "externalControllers";
    if (!devices->is_array() || devices->size() > 64) {
        stateError(list, "must be an array of at most 64 devices");
    }
    for (std::size_t i = 0; i < devices->size(); ++i) {
        const json& device = (*devices)[i];
        const std::string path = std::string(list) + "[" + std::to_string(i) + "]";
        if (!device.is_object()) {
            stateError(path, "must be an object");
        }
        const std::uint16_t number =
            static_cast<std::uint16_t>(unsignedField(device, "number", path + ".", 0, 0, external ? 255 : 1023));
        // Command 0x15 addresses drives and these devices through one number space, so a device
        // may not take a drive's number.
        if (m.drive(number) != nullptr) {
            stateError(path + ".number", "is the number of a physical drive");
        }
        if (external) {
            externalControllerIdentify(device, path + ".");
            externalControllerIdentification(device, path + ".");
        } else if (list[1] == 'n') {
            processorIdentify(device, path + ".");
        } else {
            expanderIdentify(device, path + ".");
        }
    }
}

// The identify answer of an expander or external controller with this number.
std::optional<Bytes> identifiedDevice(const json& state, std::uint16_t number) {
    // Lists are searched in a fixed order, expanders, external controllers, then processors, and
    // the first device with the number answers. The third letter separates "externalControllers"
    // from "expanders".
    for (const char* list : {"expanders", "externalControllers"}) {
        const json* devices = identifiedDevices(state, list);
        const bool external = list[1] == 'x' && list[2] == 't';
        for (std::size_t i = 0; devices != nullptr && i < devices->size(); ++i) {
            if (deviceNumber((*devices)[i], external) == number) {
                return external ? externalControllerIdentify((*devices)[i], "") : expanderIdentify((*devices)[i], "");
            }
        }
    }
    const json* processors = identifiedDevices(state, "enclosureProcessors");
    for (std::size_t i = 0; processors != nullptr && i < processors->size(); ++i) {
        if (deviceNumber((*processors)[i], false) == number) {
            // A processor that is absent at this moment is treated as if no device had the number,
            // and the search ends.
            if (enclosureProcessorAbsent((*processors)[i], controllerClock())) {
                return std::nullopt;
            }
            return processorIdentify((*processors)[i], "");
        }
    }
    return std::nullopt;
}

// A command to an enclosure processor at its address.
ScsiResult refusal(const ProcessorAnswer& a) {
    // A full task set is a bare status without sense data; every other refusal becomes a CHECK
    // CONDITION.
    if (a.status == kTaskSetFull) {
        ScsiResult full;
        full.scsiStatus = kTaskSetFull;
        full.commandStatus = CommandStatus::TargetStatus;
        return full;
    }
    ScsiResult result = checkCondition(a.senseKey, a.asc, a.ascq);
    // INFORMATION fills sense bytes 3 to 6, so at least seven bytes must exist. A zero value is
    // left out and the valid bit stays unset.
    if (a.information != 0 && result.sense.size() >= 7) {
        result.sense[0] = 0xF0;  // INFORMATION valid
        putBigEndian(result.sense, 3, 4, a.information);
    }
    return result;
}

ScsiResult answerProcessor(const json& processor, const ScsiRequest& request) {
    // While absent, the processor answers sense key 5, ASC 0x25 (logical unit not supported), the
    // same as in writePeripheryDevice.
    if (enclosureProcessorAbsent(processor, controllerClock())) {
        return checkCondition(0x05, 0x25, 0);
    }
    const ProcessorAnswer a = answerEnclosureProcessor(processor, request.cdb, request.cdbLength);
    if (a.status != 0) {
        return refusal(a);
    }
    // A command that succeeds without data is good whatever its direction; the direction is
    // checked just for answers that have bytes to return.
    if (a.data.empty()) {
        return ScsiResult();
    }
    if (request.direction != DataDirection::FromDevice) {
        return invalidFieldInCdb();
    }
    return answer(request, a.data, request.dataLength);
}

}  // namespace

// Appends entries to a LUN list that has already been started: an 8-byte header whose first four
// bytes are the big-endian length of the entries, then 24 bytes per entry. Opcode 0xC3 with flags
// 2 gains the devices, 0xC2 with flags 1 the external volumes; any other combination leaves the
// list alone. A list too short to hold the header is not touched.
void addPeripheryLuns(const json& state, std::uint8_t opcode, std::uint8_t flags, Bytes& list) {
    if (opcode == 0xC3 && flags == 0x02 && list.size() >= 8) {
        for (const char* name : {"expanders", "externalControllers"}) {
            const json* devices = identifiedDevices(state, name);
            const bool external = name[1] == 'x' && name[2] == 't';
            for (std::size_t i = 0; devices != nullptr && i < devices->size(); ++i) {
                const std::uint16_t number = deviceNumber((*devices)[i], external);
                const std::size_t at = list.size();
                // Growing the list by a whole zeroed entry means just the bytes that differ from
                // zero need setting. The start must be taken before the resize.
                list.resize(at + 24, 0);
                if (external) {
                    const std::array<std::uint8_t, 8> lun = externalControllerLun(number);
                    std::copy(lun.begin(), lun.end(), list.begin() + at);
                } else {
                    list[at + 3] = 0xC0;
                    list[at + 6] = static_cast<std::uint8_t>(number);
                    list[at + 7] = static_cast<std::uint8_t>((number >> 8) + 1);
                }
                list[at + 16] = external ? 7 : 5;
            }
        }
        const json* processors = identifiedDevices(state, "enclosureProcessors");
        for (std::size_t i = 0; processors != nullptr && i < processors->size(); ++i) {
            // An absent processor is left out of the list, in step with its refusal to answer at
            // its address.
            if (enclosureProcessorAbsent((*processors)[i], controllerClock())) {
                continue;
            }
            const std::array<std::uint8_t, 8> lun = numberedLun(deviceNumber((*processors)[i], false));
            const std::size_t at = list.size();
            list.resize(at + 24, 0);
            std::copy(lun.begin(), lun.end(), list.begin() + at);
            list[at + 16] = 6;
        }
        // The length is recomputed from the whole list and not added to: a header with three
        // entries is 80 bytes and reports 72.
        putBigEndian(list, 0, 4, list.size() - 8);
    }
    const json* volumes = externalVolumes(state);
    if (opcode != 0xC2 || flags != 0x01 || volumes == nullptr || list.size() < 8) {
        return;
    }
    // The volume's index becomes address byte 0, so no more than 256 can be listed.
    for (std::size_t i = 0; i < volumes->size() && i < 256; ++i) {
        const json& volume = (*volumes)[i];
        const std::size_t at = list.size();
        list.resize(at + 24, 0);
        // Index, enclosure, 0x40 and 1 form the address that answerPeripheryDevice takes apart
        // again; a byte changed here makes the listed volume unreachable there.
        list[at] = static_cast<std::uint8_t>(i);
        list[at + 2] = static_cast<std::uint8_t>(unsignedField(volume, "enclosure", "", 1, 1, 63));
        list[at + 3] = 0x40;
        list[at + 4] = 1;
        Bytes identifier;
        const json* hex = optionalMember(volume, "identifier");
        // The identifier fills bytes 8 to 23, the rest of the 24-byte entry; without one they stay
        // zero. The text type is not tested here, as checkExternalVolume has done it.
        if (hex != nullptr && parseHexBytes(hex->get<std::string>(), identifier) && identifier.size() == 16) {
            std::copy(identifier.begin(), identifier.end(), list.begin() + at + 8);
        }
    }
    putBigEndian(list, 0, 4, list.size() - 8);
}

// Tells whether a request must go to writePeripheryDevice, which needs a state it may alter. The
// command is tested first, then the address, so a write meant for another device gives false.
bool peripheryDeviceWrites(const json& state, const ScsiRequest& request) {
    if (!enclosureProcessorWrites(request.cdb, request.cdbLength)) {
        return false;
    }
    const json* processors = identifiedDevices(state, "enclosureProcessors");
    for (std::size_t i = 0; processors != nullptr && i < processors->size(); ++i) {
        if (request.lun == numberedLun(deviceNumber((*processors)[i], false))) {
            return true;
        }
    }
    return false;
}

// Meant to follow a true answer from peripheryDeviceWrites: indexing a state that has no
// "enclosureProcessors" would insert a null member. If no processor has the address, the loop ends
// and the command is refused as an invalid opcode.
ScsiResult writePeripheryDevice(json& state, const ScsiRequest& request) {
    json& processors = state["enclosureProcessors"];
    for (json& processor : processors) {
        const std::uint16_t number = deviceNumber(processor, false);
        if (request.lun != numberedLun(number)) {
            continue;
        }
        // One reading of the clock serves both the absence test and the write, so the two cannot
        // disagree about the moment.
        const std::uint64_t now = controllerClock();
        if (enclosureProcessorAbsent(processor, now)) {
            return checkCondition(0x05, 0x25, 0);
        }
        const bool toDevice = request.direction == DataDirection::ToDevice;
        // Data is passed on just for a transfer to the device; otherwise the processor sees a null
        // pointer with length 0.
        const ProcessorWrite w = writeEnclosureProcessor(processor, request.cdb, request.cdbLength,
                                                         toDevice ? request.data : nullptr,
                                                         toDevice ? request.dataLength : 0, now);
        if (w.activated && fieldText(processor, "product") == Schema::HardwareIds::SepShiftedWwidProduct) {
            // This product's processor reports another WWID with its new firmware.
            Block b("PHYSICAL_DRIVE_STATUS", 0);
            // A scratch block lets putWwid settle the present value, either the state's "wwid" or
            // the derived default, so the shift starts from what the processor reported until now.
            putWwid(b, processor, "", worldWideName("enclosure processor", number));
            Bytes wwid(b.bytes().begin() + b.offset("bWWID"), b.bytes().begin() + b.offset("bWWID") + 8);
            // Only the last byte moves, and it wraps without a carry: 0x50 becomes 0x58, 0xFC
            // becomes 0x04. As the result is stored below, a further activation adds another 8.
            wwid[7] = static_cast<std::uint8_t>(wwid[7] + 8);
            std::string hex;
            for (const std::uint8_t byte : wwid) {
                static const char digits[] = "0123456789ABCDEF";
                hex += digits[byte >> 4];
                hex += digits[byte & 15];
            }
            // Stored as 16 hexadecimal digits, the form putWwid expects, so later identify answers
            // pick it up.
            processor["wwid"] = hex;
        }
        ScsiResult result = w.answer.status != 0 ? refusal(w.answer) : ScsiResult();
        if (w.answer.status == 0) {
            result.transferred = toDevice ? request.dataLength : 0;
        }
        // Taken from the write itself and not from its status, so a refused command that still
        // altered the processor is reported as a change.
        result.stateChanged = w.changed;
        return result;
    }
    return invalidOpcode();
}

// An empty result means the address belongs to none of these devices and the caller may go on
// looking; once an address matches, the request is answered or refused here. Processors are tried
// first, then external controllers, then volumes. Expanders are not matched, although they are
// listed and can be identified by number.
std::optional<ScsiResult> answerPeripheryDevice(const json& state, const ScsiRequest& request) {
    const json* processors = identifiedDevices(state, "enclosureProcessors");
    for (std::size_t i = 0; processors != nullptr && i < processors->size(); ++i) {
        if (request.lun == numberedLun(deviceNumber((*processors)[i], false))) {
            return answerProcessor((*processors)[i], request);
        }
    }
    const json* controllers = identifiedDevices(state, "externalControllers");
    for (std::size_t i = 0; controllers != nullptr && i < controllers->size(); ++i) {
        const json& controller = (*controllers)[i];
        if (request.lun != externalControllerLun(deviceNumber(controller, true))) {
            continue;
        }
        const std::uint8_t* cdb = request.cdb;
        // An external controller answers nothing but INQUIRY, and of that just page 0x83; the
        // standard inquiry is an invalid field.
        if (cdb[0] != 0x12 || request.cdbLength < 6 || request.direction != DataDirection::FromDevice) {
            return invalidOpcode();
        }
        if ((cdb[1] & 0x01) == 0 || cdb[2] != 0x83) {
            return invalidFieldInCdb();
        }
        return answer(request, externalControllerIdentification(controller, ""), bigEndian(cdb + 3, 2));
    }
    const json* volumes = externalVolumes(state);
    const auto& lun = request.lun;
    // Byte 0 is compared with the number of volumes before it is used as an index below.
    if (volumes == nullptr || lun[4] != 1 || lun[3] != 0x40 || lun[0] >= volumes->size() || lun[1] != 0 ||
        lun[5] != 0 || lun[6] != 0 || lun[7] != 0) {
        return std::nullopt;
    }
    const json& volume = (*volumes)[lun[0]];
    // The enclosure is part of the address, so the right index with the wrong enclosure is an
    // unknown device and not an error of the command.
    if (lun[2] != unsignedField(volume, "enclosure", "", 1, 1, 63)) {
        return std::nullopt;
    }
    const std::uint8_t* cdb = request.cdb;
    if (cdb[0] != 0x12 || request.cdbLength < 6 || request.direction != DataDirection::FromDevice) {
        return invalidOpcode();
    }
    // The reverse of the external controller: a volume gives its standard inquiry and refuses the
    // vital product data pages.
    if ((cdb[1] & 0x01) != 0 || cdb[2] != 0) {
        return invalidFieldInCdb();
    }
    return answer(request, externalVolumeInquiry(volume), bigEndian(cdb + 3, 2));
}

// Throws on the first bad member by composing the answers once and discarding them. The model must
// already hold its drives and limits, since device numbers are compared with the drives and
// identify periods with maxPhysical.
void checkPeriphery(const json& state, const Model& m) {
    if (const json* redundancy = optionalMember(state, "redundancy")) {
        if (!redundancy->is_object()) {
            stateError("redundancy", "must be an object");
        }
        redundantParameters(m, state);
    }
    if (const json* period = optionalMember(state, "identifyPeriod")) {
        if (!period->is_object()) {
            stateError("identifyPeriod", "must be an object");
        }
        maintenance(m, state);
    }
    checkIdentifiedDevices(state, m, "expanders");
    checkIdentifiedDevices(state, m, "externalControllers");
    checkIdentifiedDevices(state, m, "enclosureProcessors");
    if (const json* volumes = optionalMember(state, "externalVolumes")) {
        if (!volumes->is_array() || volumes->size() > 256) {
            stateError("externalVolumes", "must be an array of at most 256 volumes");
        }
        for (std::size_t i = 0; i < volumes->size(); ++i) {
            checkExternalVolume((*volumes)[i], "externalVolumes[" + std::to_string(i) + "]");
        }
    }
}

// Handles the BMIC reads whose answers depend on these devices. An empty result hands the command
// back to the caller, so 0x15 for an ordinary drive, or 0x65 without a processor list, is not
// refused here.
std::optional<ScsiResult> answerPeripheryRead(const Model& m, const json& state, const BmicCommand& bmic,
                                              const ScsiRequest& request) {
    switch (bmic.command) {
    case 0x82: return answer(request, redundantParameters(m, state), bmic.asked);
    case 0x15: {
        // The expanders and external controllers by their number, as the SAS generation addresses it.
        std::uint16_t number = 0;
        if (!physicalDriveNumber(m, bmic.block, request.cdb[9], number) || !m.sas) {
            return std::nullopt;
        }
        if (std::optional<Bytes> identified = identifiedDevice(state, number)) {
            return answer(request, *identified, bmic.asked);
        }
        return std::nullopt;
    }
    case 0x65: {
        // The numbers of the processors in the probed enclosure (with no
        // enclosures, of all), beside what the controller says of it.
        const json* processors = identifiedDevices(state, "enclosureProcessors");
        if (processors == nullptr) {
            return std::nullopt;
        }
        // Starts from the page the controller gives by itself; the code below overwrites just the
        // processor numbers and their count.
        Bytes bytes = senseBusParameters(m, bmic.block);
        const Enclosure* e = m.hasEnclosures ? probedEnclosure(m, bmic.block) : nullptr;
        const std::size_t numbers = offsetOf("SENSE_BUS_PARAMETERS", "wSEPDeviceNumbers");
        std::size_t count = 0;
        for (std::size_t i = 0; i < processors->size() && count < kListedProcessors; ++i) {
            const json& processor = (*processors)[i];
            // Where the model has enclosures, a processor counts if both its port and its box
            // equal those of the probed one; if the probe finds no enclosure, none is listed and
            // the count becomes 0.
            if (enclosureProcessorAbsent(processor, controllerClock()) ||
                (m.hasEnclosures && (e == nullptr || textField(processor, "port", "", "", 2) != e->port ||
                                     unsignedField(processor, "box", "", 0, 0, 255) != e->box))) {
                continue;
            }
            // The index advances with processors accepted, not examined, so the numbers stay
            // packed: if the second of three is skipped, the third takes the second word.
            writeLE(bytes, numbers + 2 * count++, 2, deviceNumber(processor, false));
        }
        writeLE(bytes, offsetOf("SENSE_BUS_PARAMETERS", "bSEPCount"), 1, count);
        return answer(request, bytes, bmic.asked);
    }
    case 0x17:
        if (bmic.block != 0 || bmic.unit != 0) {
            return invalidFieldInCdb();
        }
        return answer(request, maintenance(m, state), bmic.asked);
    case 0x5D: {
        // A model without this page refuses the command as such, while a model that has it refuses
        // an unknown logical drive as an invalid field.
        if (!m.mirrorGroupInfo) {
            return invalidBmicCommand();
        }
        const LogicalDrive* drive = bmic.unit < m.maxLogical ? findLogical(m, bmic.unit) : nullptr;
        if (drive == nullptr) {
            return invalidFieldInCdb();
        }
        return answer(request, perUnit(m, "0x5D", bmic.unit, drivePairing(m, *drive)), bmic.asked);
    }
    default: return std::nullopt;
    }
}

}  // namespace Kestrel

}  // namespace Emulator
