/*
 * Answers the 0xC5 wrapper of a storage box controller: it unwraps the carried command, finds the
 * enclosure at the given target byte and reads or changes that enclosure's entry in the box's JSON
 * state. answerBoxChassis does the routing and leaves the data transfers to readCommand and
 * writeCommand, which tell the serial-number record from the auto-revision exchange by the flags
 * in Carried. What one request leaves for a later one (revision offset, serial number, not-ready
 * count) is held in that state alone.
 */
#include "emulation/machine/kestrel/storage_box_chassis.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "emulation/machine/kestrel/controller_internal.h"

namespace Emulator {

namespace {

using nlohmann::json;
using namespace Kestrel;

constexpr std::size_t kRecord = 32;
constexpr std::size_t kSerialAt = 2;
constexpr std::size_t kSerialWidth = 24;
constexpr std::size_t kImage = 256;
constexpr std::size_t kRevisionAnswer = 8;

// Points into the request's own bytes, so it must not outlive the request. One byte pair cannot
// match both codes, so at most one flag is set; once answerBoxChassis has refused the case of
// neither, "not record" means revision.
struct Carried {
    const std::uint8_t* cdb;
    bool record;    // 93 20
    bool revision;  // 90 08
};

Carried carried(const std::uint8_t* cdb) {
    const std::uint8_t* c = cdb + 3;
    return Carried{c, c[3] == 0x93 && c[4] == 0x20, c[3] == 0x90 && c[4] == 0x08};
}

// The index of the enclosure at that target, or the count when none.
std::size_t enclosureAt(const json& drives, std::uint8_t target) {
    const json* list = optionalMember(drives, "enclosures");
    if (list == nullptr || !list->is_array()) {
        return 0;
    }
    const std::uint64_t perBus = unsignedField(drives, "drivesPerBus", "", 16, 1, 255);
    for (std::size_t n = 0; n < list->size(); ++n) {
        // With a drivesPerBus of 8 or 16, enclosures 0 and 1 answer 0x10 and 0x20; with another
        // value, 0x00 and 0x20. The result is wider than a byte, so an enclosure that would come
        // to 0x100 matches nothing instead of wrapping round to 0x00.
        const std::size_t at = perBus == 8 || perBus == 16 ? (n + 1) << 4 : (2 * n) << 4;
        if (at == target) {
            return n;
        }
    }
    return list->size();
}

Bytes record(const json& enclosure, const std::string& path) {
    Bytes bytes(kRecord, 0);
    if (const json* hex = optionalMember(enclosure, "chassisRecord")) {
        Bytes stored;
        if (!hex->is_string() || !parseHexBytes(hex->get<std::string>(), stored) || stored.size() != kRecord) {
            stateError(path + "chassisRecord", "must be 64 hexadecimal digits");
        }
        bytes = stored;
    }
    const std::string serial = textField(enclosure, "serialNumber", path, "", kSerialWidth);
    // The serialNumber field wins over what the stored record holds here. Clearing the full width
    // first keeps the tail of a longer old serial from showing behind a shorter one.
    std::memset(bytes.data() + kSerialAt, 0, kSerialWidth);
    std::memcpy(bytes.data() + kSerialAt, serial.data(), serial.size());
    return bytes;
}

bool hasRevision(const json& enclosure, const std::string& path) {
    if (optionalMember(enclosure, "autoRevision") == nullptr) {
        return false;
    }
    unsignedField(enclosure, "autoRevision", path, 0, 0, 255);
    return true;
}

// Callers hold the enclosure as const, so a change goes in by index from the box state. They ask
// for it only once the request is accepted, because a null box throws.
json& writable(json* box, std::size_t position, std::size_t n) {
    if (box == nullptr) {
        throw std::logic_error("a request that changes an enclosure, on a state it may not change");
    }
    return (*box)["controllers"][position]["enclosures"][n];
}

ScsiResult readCommand(const json& enclosure, const std::string& path, const Carried& c, const ScsiRequest& request) {
    if (request.direction != DataDirection::FromDevice) {
        return invalidFieldInCdb();
    }
    if (c.record) {
        return answer(request, record(enclosure, path), kRecord);
    }
    if (!hasRevision(enclosure, path)) {
        return invalidFieldInCdb();
    }
    Bytes image(kImage, 0);
    image[8] = 's';
    image[11] = static_cast<std::uint8_t>(unsignedField(enclosure, "autoRevision", path, 0, 0, 255));
    const std::size_t from = unsignedField(enclosure, "autoRevisionOffset", path, 0, 0, 255);
    Bytes bytes(kRevisionAnswer, 0);
    // With an offset of 8 and an autoRevision of 5, image bytes 8 to 11 ('s', 0, 0, 5) land at
    // answer bytes 3 to 6. Near the end of the image the copy stops early: offset 254 fills two
    // bytes and leaves the other two zero.
    for (std::size_t i = 0; i < 4 && from + i < kImage; ++i) {
        bytes[3 + i] = image[from + i];
    }
    return answer(request, bytes, kRevisionAnswer);
}

ScsiResult writeCommand(const json& enclosure, const std::string& path, const Carried& c, const ScsiRequest& request,
                        json* box, std::size_t position, std::size_t n) {
    if (request.direction != DataDirection::ToDevice || request.data == nullptr) {
        return invalidFieldInCdb();
    }
    ScsiResult result;
    if (c.record) {
        if (request.dataLength < kRecord) {
            return parameterListLength();
        }
        // Read before the first assignment below, so that a malformed readyAfter is met while the
        // enclosure is still unchanged.
        const std::uint8_t ready = static_cast<std::uint8_t>(unsignedField(enclosure, "readyAfter", path, 2, 0, 255));
        std::string serial(reinterpret_cast<const char*>(request.data) + kSerialAt, kSerialWidth);
        // c_str() ends in a zero even when all 24 bytes are used, so strlen stays within the
        // string. A field of "AB", a zero and more bytes becomes "AB".
        serial.resize(std::strlen(serial.c_str()));
        json& target = writable(box, position, n);
        target["serialNumber"] = serial;
        target["chassisRecord"] = toHex(request.data, kRecord);
        target["notReady"] = ready;
    } else {
        if (!hasRevision(enclosure, path)) {
            return invalidFieldInCdb();
        }
        const std::uint8_t* d = request.data;
        if (request.dataLength < 4 || d[0] != 0x90 || d[1] != 0x02 || d[2] != 0xAC) {
            return invalidFieldInParameters();
        }
        // Only the offset is stored; the image itself is built afresh by the read that follows,
        // from the autoRevision of that moment.
        writable(box, position, n)["autoRevisionOffset"] = d[3];
    }
    result.transferred = request.dataLength;
    result.stateChanged = true;
    return result;
}

}  // namespace

// Judges by the carried opcode alone, so it is also true for a TEST UNIT READY that finds notReady
// at 0 and for a write that is then refused. It has to cover each carried opcode that can reach
// writable.
bool boxChassisMayChange(const std::uint8_t* cdb, std::size_t cdbLength) {
    return cdb != nullptr && cdbLength == 16 && cdb[0] == 0xC5 && (cdb[3] == 0x0A || cdb[3] == 0x00);
}

std::optional<ScsiResult> answerBoxChassis(const json* drives, json* box, std::size_t position,
                                           const ScsiRequest& request) {
    if (request.cdb == nullptr || request.cdbLength < 1 || request.cdb[0] != 0xC5) {
        return std::nullopt;
    }
    if (request.cdbLength != 16 || drives == nullptr) {
        return invalidFieldInCdb();
    }
    const std::size_t n = enclosureAt(*drives, request.cdb[1]);
    const json* list = optionalMember(*drives, "enclosures");
    // enclosureAt gives 0 both for a missing list and for a match on the first enclosure, so the
    // list is tested before the index is used.
    if (list == nullptr || n >= list->size()) {
        return checkCondition(IllegalRequest, 0x25, 0);  // no enclosure at that target
    }
    const json& enclosure = (*list)[n];
    const std::string path = "storageSystem.controllers[" + std::to_string(position) + "].enclosures[" + std::to_string(n) + "].";
    const Carried c = carried(request.cdb);
    switch (c.cdb[0]) {
    case 0x00: {  // TEST UNIT READY
        const std::uint64_t left = unsignedField(enclosure, "notReady", path, 0, 0, 255);
        if (left == 0) {
            return ScsiResult();
        }
        // A count of 2 gives two NOT READY answers (2 to 1, then 1 to 0) and the third request
        // succeeds. The result is a check condition and still reports a state change, since the
        // count has moved.
        writable(box, position, n)["notReady"] = left - 1;
        ScsiResult result = checkCondition(0x02, 0x04, 0x01);
        result.stateChanged = true;
        return result;
    }
    case 0x08:
        if (c.cdb[1] != 0 || (!c.record && !c.revision)) {
            return invalidFieldInCdb();
        }
        return readCommand(enclosure, path, c, request);
    case 0x0A:
        if (c.cdb[1] != 0xE0 || (!c.record && !c.revision)) {
            return invalidFieldInCdb();
        }
        return writeCommand(enclosure, path, c, request, box, position, n);
    default:
        return invalidOpcode();
    }
}

}  // namespace Emulator
