/*
 * Finds the drives behind an array controller and answers presence and number requests about them.
 * A class code selects a search; the searches read counts, limits and bitmap offsets from the
 * controller's identify answer and append one wrapped node per hit to the caller's list. Local
 * logical drives are probed number by number, external ones come from two Report LUNs lists, and
 * physical and tape drives come from bitmaps. The read overloads take the number back out of a
 * drive node to query the controller again. A search that was started reports success even when
 * its commands fail, so an empty list can also mean that the controller did not answer.
 */
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>

#include "command/bmic/traits.h"
#include "driver/log/my_log.h"
#include "platform/windows/bmic/bmic_controller.h"
#include "platform/windows/hardware/drives.h"

namespace Hardware {

namespace {

constexpr std::uint32_t kIdentifyLogicalDriveBytes = 512;
constexpr std::uint32_t kIdentifyPhysicalDriveBytes = 1792;
constexpr std::uint32_t kLogicalDriveStatusBytes = 1024;
constexpr std::uint32_t kSpecialInquiryBytes = 802;
// The plain map has one bit per drive, so 128 drives take 16 bytes. A controller with a higher
// limit needs the extended map, see chooseMap.
constexpr std::uint32_t kPlainMapDrives = 128;
// Lower bound for the probing loop: a controller that reports a limit of 0 or 8 logical drives is
// still asked for numbers 0 to 31 while configured drives remain to be found.
constexpr std::uint32_t kMinimumLogicalDrives = 32;

// Report LUNs: room for the header and 1000 entries of 24 bytes.
constexpr std::uint32_t kReportLunsBytes = 24008;
constexpr std::uint32_t kReportLunsEntries = 1000;
// An entry is an 8-byte LUN address followed by a 16-byte identifier; the accessors of LunList
// depend on this split.
constexpr std::uint32_t kReportLunsEntryBytes = 24;

// The offsets into the identify answers are worked out at compile time from the layout's field
// names, which is what allows the static_asserts below to check them.
constexpr std::uint32_t kConfiguredLogicalDrives = BmicLayout::FieldOffset("IDENTIFY_CONTROLLER", "bConfiguredLogicalDrives");
constexpr std::uint32_t kBoardId = BmicLayout::FieldOffset("IDENTIFY_CONTROLLER", "dwBoardID");
constexpr std::uint32_t kDrivePresentMap = BmicLayout::FieldOffset("IDENTIFY_CONTROLLER", "pbBigDrivePresentMap");
constexpr std::uint32_t kNonDiskMap = BmicLayout::FieldOffset("IDENTIFY_CONTROLLER", "pbBigNonDiskMap");
constexpr std::uint32_t kMaxLogicalDevices =
    BmicLayout::FieldOffset("IDENTIFY_CONTROLLER", "wMaximumLogicalDevicesSupported");
constexpr std::uint32_t kExtendedLogicalUnits = BmicLayout::FieldOffset("IDENTIFY_CONTROLLER", "wExtendedLogicalUnitCount");
constexpr std::uint32_t kMaxPhysicalDevices =
    BmicLayout::FieldOffset("IDENTIFY_CONTROLLER", "wMaximumPhysicalDevicesSupported");
constexpr std::uint32_t kExtendedDriveMapOffset =
    BmicLayout::FieldOffset("IDENTIFY_CONTROLLER", "wOffsetToExtendedDrivePresentMap");
constexpr std::uint32_t kExtendedNonDiskMapOffset =
    BmicLayout::FieldOffset("IDENTIFY_CONTROLLER", "wOffsetToExtendedNonDiskMap");
constexpr std::uint32_t kBlocksOnVolume = BmicLayout::FieldOffset("IDENTIFY_LOGICAL_DRIVE", "dwBlocksOnVolume");
constexpr std::uint32_t kPage83Identifier = BmicLayout::FieldOffset("IDENTIFY_LOGICAL_DRIVE", "bPage83Identifier");
constexpr std::uint32_t kDeviceInformation =
    BmicLayout::FieldOffset("PASS_THROUGH_SPECIAL_INQUIRY", "deviceInformationResponse");
// The local search hands out a pointer to this field as a 16-byte identifier, so all 16 bytes must
// lie within the 512 requested.
static_assert(kPage83Identifier + 16 <= kIdentifyLogicalDriveBytes, "identifier inside the answer");
// The tape search indexes its answer with this offset without a check at run time.
static_assert(kDeviceInformation < kSpecialInquiryBytes, "device type inside the answer");

// Writes the highest drive first, so drive 0 is the last character: a map of 8 drives with only
// drive 1 present reads 00000010. Counting n from drives down to 1 and testing n - 1 keeps the
// unsigned counter from wrapping below zero.
std::string bitString(const std::uint8_t* map, std::uint32_t drives) {
    std::string bits;
    bits.reserve(drives);
    for (std::uint32_t n = drives; n > 0; --n) {
        bits.push_back(driveMapBit(map, n - 1) ? '1' : '0');
    }
    return bits;
}

// The pattern must hold exactly one conversion for an int-sized value; text beyond 63 characters
// is cut off.
std::string numbered(const char* pattern, unsigned value) {
    char text[64];
    std::snprintf(text, sizeof(text), pattern, value);
    return text;
}

// The drive map and the drive numbers to examine, by the controller's limit.
struct MapChoice {
    // Points into the identify answer and owns nothing, so the adaptor it was taken from must
    // outlive it.
    const std::uint8_t* map;
    std::uint32_t drives;
};

// Selects the extended map only when the controller supports more than 128 drives and the whole
// map lies inside the identify answer; otherwise falls back to the plain map and 128 drives. The
// physical and tape searches share it and differ only in the two map locations and the trace
// label.
MapChoice chooseMap(const IdentifyControllerAdaptor& identify, std::uint32_t plainMap, std::uint32_t extendedOffsetField,
                    const char* plainTrace) {
    const std::uint32_t limit = identify.field(kMaxPhysicalDevices, 2);
    dexmoTrace(__LINE__, "maxPhysDevsSupported = " + std::to_string(limit));
    if (limit > kPlainMapDrives) {
        // Whole bytes only: a limit of 256 gives 32 bytes and 256 drives, while 260 also gives 32
        // bytes and so 256 drives.
        const std::uint32_t bytes = limit / 8;
        const std::uint32_t offset = identify.field(extendedOffsetField, 2);
        // The offset comes from the controller and must be checked before use. Both values derive
        // from 16-bit fields, so the 32-bit sum cannot wrap.
        const bool fits = offset + bytes <= identify.length();
        dexmoTrace(__LINE__, std::string("Is extended buffer size OK?  ") + (fits ? "Yes" : "No"));
        if (fits) {
            dexmoTrace(__LINE__, numbered("0..%d:  ", limit - 1) + bitString(identify.data() + offset, 8 * bytes));
            return MapChoice{identify.data() + offset, 8 * bytes};
        }
        dexmoTrace(__LINE__, "...buffer size not OK, only the first 128 devices will be made available.");
        dexmoTrace(__LINE__, numbered("0..%d:  ", limit - 1));
    }
    dexmoTrace(__LINE__, plainTrace + bitString(identify.data() + plainMap, kPlainMapDrives));
    return MapChoice{identify.data() + plainMap, kPlainMapDrives};
}

// One Report LUNs command (C2 logical or C3 physical, extended form).
struct LunList {
    std::vector<std::uint8_t> bytes;
    std::uint32_t count = 0;
    // Entry i starts after the 8-byte list header, so entry 2 is at 8 + 48 = 56. There is no range
    // check; i must stay below count.
    const std::uint8_t* lun(std::uint32_t i) const { return bytes.data() + 8 + kReportLunsEntryBytes * i; }
    // The identifier follows the 8 address bytes of the same entry, so entry 2 has it at 16 + 48 =
    // 64.
    const std::uint8_t* identifier(std::uint32_t i) const { return bytes.data() + 16 + kReportLunsEntryBytes * i; }
};

// Sends one list command and returns the raw answer with its entry count. A failure shows only as
// a count of 0, the same as an empty list, so callers need just one test.
LunList reportLuns(ScsiDevice& controller, std::uint8_t opcode, std::uint8_t format) {
    LunList list;
    list.bytes.assign(kReportLunsBytes, 0);
    // The allocation length is big-endian in the CDB. 24008 is 0x5DC8, which puts 0x5D in byte 8
    // and 0xC8 in byte 9; the two bytes above them stay 0.
    std::uint8_t cdb[12] = {opcode, format, 0, 0, 0, 0, 0, 0,
                            static_cast<std::uint8_t>(kReportLunsBytes >> 8), static_cast<std::uint8_t>(kReportLunsBytes), 0, 0};
    std::uint8_t sense[17] = {};
    _DEXMO_SCSI_REQUEST request;
    std::memset(&request, 0, sizeof(request));
    request.cdb = cdb;
    request.cdbLength = sizeof(cdb);
    request.dataBuffer = list.bytes.data();
    request.dataLength = kReportLunsBytes;
    request.senseBuffer = sense;
    request.senseLength = sizeof(sense);
    const DexmoStatus result = controller.sendScsiRequest(1, &request);
    // An underrun (command status 2) is the normal answer of a short list.
    if (result != kDXSInfoNoErr || request.scsiStatus != 0 || sense[0] != 0 ||
        (request.commandStatus != 0 && request.commandStatus != 2)) {
        return list;
    }
    // The first four bytes give the length of the entries in big-endian order, without the header.
    const std::uint32_t length = (static_cast<std::uint32_t>(list.bytes[0]) << 24) |
                                 (static_cast<std::uint32_t>(list.bytes[1]) << 16) |
                                 (static_cast<std::uint32_t>(list.bytes[2]) << 8) | list.bytes[3];
    // A length of 72 gives 3 entries. The cap keeps a controller that reports more than 1000
    // entries from leading the accessors past the buffer.
    list.count = std::min(length / kReportLunsEntryBytes, kReportLunsEntries);
    return list;
}

// Separates external volumes from the other entries of the logical list by address bytes 4 and 5;
// the top two bits of byte 5 do not count, so 0xC0 there still matches.
bool isExternalVolume(const std::uint8_t* lun) {
    return lun[4] == 1 && (lun[5] & 0x3F) == 0;
}

template <class Drive>
std::uint16_t numberOf(Drive* drive) {
    // The callers pass the result of a dynamic_cast, which is null for a drive of another type;
    // that case answers 0 instead of being dereferenced.
    return drive != nullptr ? static_cast<std::uint16_t>(drive->number()) : 0;
}

}  // namespace

// Maps the requested class to a search. The three logical disk classes share one search and differ
// only in the kind passed on. An unknown class leaves children untouched.
template <class Base>
DexmoStatus SasBmicControllerNode<Base>::discover(void*, std::uint32_t classCode, ManageableDeviceList& children) {
    switch (classCode) {
    case DX_CLASS_LOGICAL_DISK:
        return discoverLogicalDrives(LogicalDriveKind::All, children);
    case DX_CLASS_LOGICAL_DISK_LOCAL:
        return discoverLogicalDrives(LogicalDriveKind::Local, children);
    case DX_CLASS_LOGICAL_DISK_EXTERNAL:
        return discoverLogicalDrives(LogicalDriveKind::External, children);
    case DX_CLASS_PHYSICAL_DISK:
        return discoverPhysicalDrives(children);
    case DX_CLASS_TAPE:
        return discoverTapeDrives(children);
    default:
        return kDXSErrUnsupported;
    }
}

// Runs up to two passes: local drives unless only external ones are wanted, then external volumes
// unless only local ones are wanted. With All, local drives therefore come first in children.
template <class Base>
DexmoStatus SasBmicControllerNode<Base>::discoverLogicalDrives(LogicalDriveKind kind, ManageableDeviceList& children) {
    BmicOutcome identified;
    IdentifyControllerAdaptor identify(*this, identified);

    if (kind != LogicalDriveKind::External && identified.succeeded()) {
        std::uint32_t remaining = identify.field(kConfiguredLogicalDrives, 1);
        // A count byte of 0xFF cannot express more, so the 16-bit extended count takes over. If
        // that is 0, 255 stays in force.
        if (remaining == 0xFF) {
            const std::uint32_t extended = identify.field(kExtendedLogicalUnits, 2);
            if (extended != 0) {
                remaining = extended;
            }
        }
        const std::uint32_t limit = std::max(identify.field(kMaxLogicalDevices, 2), kMinimumLogicalDrives);
        dexmoTrace(__LINE__, "numConfiguredLogDrives = " + std::to_string(remaining));
        dexmoTrace(__LINE__, "maxSupportedLogDrives  = " + std::to_string(limit));
        // Drive numbers may have gaps, so the loop runs until every configured drive is found or
        // the limit is reached. With two drives numbered 0 and 5 it asks for 0 to 5 and stops.
        for (std::uint32_t i = 0; remaining > 0 && i < limit; ++i) {
            std::vector<std::uint8_t> answer;
            const BmicOutcome outcome = readBmic(*this, IdentifyLogicalDriveTrait::command,
                                                 static_cast<std::uint16_t>(i), 0, answer, kIdentifyLogicalDriveBytes);
            std::uint32_t blocks = 0;
            std::memcpy(&blocks, answer.data() + kBlocksOnVolume, sizeof(blocks));
            // A number that fails or has no blocks is not a configured drive; it is skipped
            // without lowering remaining, so it cannot end the search early.
            if (!outcome.succeeded() || blocks == 0) {
                continue;
            }
            ChainRef drive(new WindowsLogicalDrive(ContextRef(), this->self(), static_cast<std::int32_t>(i),
                                                   answer.data() + kPage83Identifier, 0));
            children.push_back(new RequestingDevice<DefaultLogicalDrive, DX_CLASS_LOGICAL_DISK>(drive));
            --remaining;
        }
    }

    if (kind == LogicalDriveKind::Local) {
        return kDXSInfoNoErr;
    }
    // Enclosure identifiers by the number that external volumes later use to refer to them. If
    // several physical entries share a key, the last one wins.
    std::map<std::uint8_t, std::array<std::uint8_t, 8>> enclosures;
    {
        const LunList physical = reportLuns(*this, 0xC3, 0x02);
        if (physical.count > 0) {
            dexmoTrace(__LINE__, "Enumerating enclosures for external LDs...");
            dexmoTrace(__LINE__, "");
            for (std::uint32_t i = 0; i < physical.count; ++i) {
                // Only the low six bits form the key: a byte of 0x42 is stored under 2. Key 0 is
                // left out, so volumes with that number keep an all-zero enclosure.
                const std::uint8_t key = physical.lun(i)[3] & 0x3F;
                if (key != 0) {
                    std::array<std::uint8_t, 8>& identifier = enclosures[key];
                    std::memcpy(identifier.data(), physical.identifier(i), identifier.size());
                }
            }
        }
    }
    const LunList logical = reportLuns(*this, 0xC2, 0x01);
    if (logical.count == 0) {
        return kDXSInfoNoErr;
    }
    dexmoTrace(__LINE__, "Enumerating external logical drives...");
    dexmoTrace(__LINE__, "");
    // One board model delivers volume identifiers with the bytes of each 32-bit word reversed, so
    // they must be turned round before they are stored.
    const bool swapped = identify.field(kBoardId, 4) == ByteSwappedVolumeIdentifierBoard;
    for (std::uint32_t i = 0; i < logical.count; ++i) {
        const std::uint8_t* lunBytes = logical.lun(i);
        if (!isExternalVolume(lunBytes)) {
            continue;
        }
        std::uint8_t enclosure[8] = {};
        // Byte 2 of the volume's address is compared unmasked with the six-bit keys, so a value
        // above 0x3F finds nothing.
        const auto found = enclosures.find(lunBytes[2]);
        if (found != enclosures.end()) {
            std::memcpy(enclosure, found->second.data(), sizeof(enclosure));
        }
        std::uint8_t identifier[16];
        // Works on a copy, so the swap leaves the list unchanged.
        std::memcpy(identifier, logical.identifier(i), sizeof(identifier));
        if (swapped) {
            // Reverses each of the four words in place: 01 02 03 04 becomes 04 03 02 01.
            for (int word = 0; word < 4; ++word) {
                std::swap(identifier[4 * word], identifier[4 * word + 3]);
                std::swap(identifier[4 * word + 1], identifier[4 * word + 2]);
            }
        }
        std::uint8_t address[8];
        std::memcpy(address, lunBytes, sizeof(address));
        // The inquiry is addressed to the volume itself through this controller, not to the
        // controller.
        CissLun volume(this, address);
        std::uint8_t inquiry[36];
        const BmicOutcome outcome = standardInquiry(volume, inquiry);
        // In standard inquiry data the product name and revision fill bytes 16 to 35 and need not
        // end in a zero, hence the bound of 20.
        const std::string product(reinterpret_cast<const char*>(inquiry + 16), strnlen(reinterpret_cast<const char*>(inquiry + 16), 20));
        if (!outcome.succeeded() || product.find("VOLUME") != std::string::npos) {
            continue;
        }
        // The number is the position in the whole logical list, skipped entries included: if
        // entries 0 and 1 are not external, the first volume found gets 2. It can equal the number
        // of a local drive; the 1 after the identifier, where local drives pass 0, tells the two
        // apart.
        ChainRef drive(new WindowsLogicalDrive(ContextRef(), this->self(), static_cast<std::int32_t>(i), identifier, 1,
                                               inquiry + 16, enclosure, address));
        children.push_back(new RequestingDevice<DefaultLogicalDrive, DX_CLASS_LOGICAL_DISK>(drive));
    }
    return kDXSInfoNoErr;
}

// Relies on the present bitmap alone; no command goes to the drives themselves. identify stays in
// scope for the whole loop because the chosen map points into it.
template <class Base>
DexmoStatus SasBmicControllerNode<Base>::discoverPhysicalDrives(ManageableDeviceList& children) {
    dexmoTrace(__LINE__, "Discovering pdrives...");
    std::uint32_t found = 0;
    BmicOutcome identified;
    IdentifyControllerAdaptor identify(*this, identified);
    if (identified.succeeded()) {
        const MapChoice choice = chooseMap(identify, kDrivePresentMap, kExtendedDriveMapOffset, "0..127:   ");
        for (std::uint32_t p = 0; p < choice.drives; ++p) {
            if (!driveMapBit(choice.map, p)) {
                continue;
            }
            char line[64];
            std::snprintf(line, sizeof(line), "Drive found! -> 0x%02X, pos=%d", static_cast<unsigned>(p & 0xFFFF),
                          static_cast<int>(p));
            dexmoPlainLine(line);
            // Loses nothing: the limit is a 16-bit field, so p stays below 65536.
            const auto number = static_cast<std::uint16_t>(p);
            ChainRef drive(new WindowsPhysicalDrive(number, ContextRef(new SasPhysicalDriveProperty(number)), this->self()));
            children.push_back(new RequestingDevice<DefaultPhysicalDrive, DX_CLASS_PHYSICAL_DISK>(drive));
            ++found;
        }
    }
    dexmoTrace(__LINE__, "Drives found =  " + std::to_string(found));
    return kDXSInfoNoErr;
}

// The non-disk bitmap only yields candidates, so each marked number is asked for its device type
// before a node is made.
template <class Base>
DexmoStatus SasBmicControllerNode<Base>::discoverTapeDrives(ManageableDeviceList& children) {
    dexmoTrace(__LINE__, "Discovering tape drives...");
    std::uint32_t found = 0;
    BmicOutcome identified;
    IdentifyControllerAdaptor identify(*this, identified);
    if (identified.succeeded()) {
        const MapChoice choice = chooseMap(identify, kNonDiskMap, kExtendedNonDiskMapOffset, "0..127:  ");
        for (std::uint32_t p = 0; p < choice.drives; ++p) {
            if (!driveMapBit(choice.map, p)) {
                continue;
            }
            std::vector<std::uint8_t> answer;
            // The drive number is split between two arguments: 0x0102 sends 0x0100 in the first
            // and 0x02000000 in the second.
            const BmicOutcome outcome = readBmic(*this, PassThroughSpecialInquiryTrait::command,
                                                 static_cast<std::uint16_t>(p & 0xFF00), p << 24, answer,
                                                 kSpecialInquiryBytes);
            // The top bit is not part of the type: 0x81 is read as 1, the SCSI code for a tape
            // device.
            const std::uint8_t type = answer[kDeviceInformation] & 0x7F;
            if (!((outcome.succeeded() && type == 1) || type == 5)) {
                continue;
            }
            dexmoPlainLine(numbered("Tape Drive found! -> 0x%02X", p));
            const auto number = static_cast<std::uint16_t>(p);
            ChainRef drive(new WindowsTapeDrive(number, ContextRef(new SasTapeDriveProperty(number)), this->self()));
            children.push_back(new RequestingDevice<DefaultTapeDrive, DX_CLASS_TAPE>(drive));
            ++found;
        }
    }
    dexmoTrace(__LINE__, "Tape Drives found =  " + std::to_string(found));
    return kDXSInfoNoErr;
}

// The presence reads store 0 for a device that answered and 1 for one that did not. They return
// success either way, so the caller must look at the field and not at the status.
template <class Base>
DexmoStatus SasBmicControllerNode<Base>::read(void*, _DEXMO_PRESENCE_INFO& presence) {
    BmicOutcome identified;
    IdentifyControllerAdaptor identify(*this, identified);
    presence.present = identified.succeeded() ? 0 : 1;
    return kDXSInfoNoErr;
}

template <class Base>
DexmoStatus SasBmicControllerNode<Base>::read(DefaultPhysicalDrive* drive, _DEXMO_PRESENCE_INFO& presence) {
    const std::uint16_t number = numberOf(dynamic_cast<WindowsPhysicalDrive*>(drive));
    std::vector<std::uint8_t> answer;
    // The number goes in whole as the 16-bit argument and again with its low byte on top of the
    // 32-bit one: 0x12 becomes 0x12000000. The answer is only a probe and is dropped.
    presence.present = readBmic(*this, IdentifyPhysicalDriveTrait::command, number,
                                static_cast<std::uint32_t>(number) << 24, answer, kIdentifyPhysicalDriveBytes)
                               .succeeded()
                           ? 0
                           : 1;
    return kDXSInfoNoErr;
}

// Uses the status command as the probe, with the logical drive number as its only address.
template <class Base>
DexmoStatus SasBmicControllerNode<Base>::read(DefaultLogicalDrive* drive, _DEXMO_PRESENCE_INFO& presence) {
    const std::uint16_t number = numberOf(dynamic_cast<WindowsLogicalDrive*>(drive));
    std::vector<std::uint8_t> answer;
    presence.present =
        readBmic(*this, SenseLogicalDriveStatusTrait::command, number, 0, answer, kLogicalDriveStatusBytes).succeeded()
            ? 0
            : 1;
    return kDXSInfoNoErr;
}

// Takes the number from the node itself, so no command is sent; the same holds for the physical
// drive overload.
template <class Base>
DexmoStatus SasBmicControllerNode<Base>::read(DefaultTapeDrive* drive, _DEXMO_BMIC_INFO& info) {
    info.value = numberOf(dynamic_cast<WindowsTapeDrive*>(drive));
    return kDXSInfoNoErr;
}

template <class Base>
DexmoStatus SasBmicControllerNode<Base>::read(DefaultPhysicalDrive* drive, _DEXMO_BMIC_INFO& info) {
    info.value = numberOf(dynamic_cast<WindowsPhysicalDrive*>(drive));
    return kDXSInfoNoErr;
}

template <class Base>
DexmoStatus SasBmicControllerNode<Base>::write(void*, BmicRequestStruct& request) {
    return sendBmicRequest(request.subCode, request.request);
}

// The adapter wraps this controller for a single call, so no state carries over between requests.
template <class Base>
DexmoStatus SasBmicControllerNode<Base>::sendBmicRequest(std::uint32_t subCode, _DEXMO_BMIC_REQUEST* request) {
    ScsiDeviceToBmicDeviceAdapter adapter(this);
    return adapter.sendBmicRequest(subCode, request);
}

template <class Base>
DexmoStatus SasBmicControllerNode<Base>::readScsiAddressingInfo(std::uint32_t, _DEXMO_SCSI_ADDRESSING_INFO*) {
    return kDXSErrUnsupported;
}

// The member templates are defined in this source file, so each base needs an explicit
// instantiation here; a controller type without one fails at link time.
template class SasBmicControllerNode<DefaultSasBmicController>;
template class SasBmicControllerNode<DefaultSasHostController>;
template class SasBmicControllerNode<DefaultSasRemoteController>;
template class SasBmicControllerNode<DefaultNonKestrelController>;

}  // namespace Hardware
