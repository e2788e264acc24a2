/*
 * Answers CSMI requests to a SAS adapter from its entry in the machine JSON: driver and adapter
 * facts, the attached phys, SMP to expanders and SSP to end devices. sasAdapterMiniport checks the
 * header, works on a private copy and hands the body to the handler of the control code. Names in
 * "phys" link adapter and expanders to "devices", while SMP and SSP requests find their target by
 * SAS address. Only an SSP write to an enclosure processor changes state, and it needs the
 * writable entry; sasAdapterRequestWrites tells a caller beforehand whether a request may be one.
 */
#include "emulation/machine/sas_adapter.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "emulation/machine/device_errors.h"
#include "emulation/machine/enclosure_processor.h"
#include "emulation/machine/json_fields.h"
#include "emulation/machine/kestrel/controller_internal.h"
#include "emulation/machine/machine.h"
#include "emulation/machine/machine_model.h"

namespace Emulator {

namespace {

using nlohmann::json;

// Offsets below count from the start of the header, since `body` points at the header and not
// behind it; the first byte after it is 28.
constexpr std::uint32_t kHeader = 28;
// These codes go into the header's return code field. They are apart from the answer's error,
// which is set only when the buffer itself is malformed.
constexpr std::uint32_t kReturnSuccess = 0;
constexpr std::uint32_t kReturnBadRequest = 1;
constexpr std::uint32_t kReturnNoDevice = 3;

// Writes neither terminator nor padding, so the target must be zeroed beforehand; text as long as
// the field ends without a zero.
void putText(std::uint8_t* at, std::size_t width, const std::string& value) {
    std::memcpy(at, value.data(), std::min(width, value.size()));
}

// Up to four 16-bit parts, low byte first: [1, 2] writes 01 00 02 00 and leaves the other four
// bytes as they were. A part that is not a whole number is skipped and keeps its place.
void putRevision(std::uint8_t* at, const json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end() || !found->is_array()) {
        return;
    }
    for (std::size_t i = 0; i < 4 && i < found->size(); ++i) {
        if ((*found)[i].is_number_unsigned()) {
            putLittle16(at + 2 * i, (*found)[i].get<std::uint32_t>());
        }
    }
}

// The first two digits become the first byte, the order in which addresses stand in the frames. On
// a wrong digit the bytes before it are already written, so the result counts only when true is
// returned.
bool parseAddress(const std::string& hex, std::uint8_t (&address)[8]) {
    if (hex.size() != 16) {
        return false;
    }
    for (std::size_t i = 0; i < 8; ++i) {
        unsigned value = 0;
        for (std::size_t d = 0; d < 2; ++d) {
            const char c = hex[2 * i + d];
            unsigned digit = 0;
            if (c >= '0' && c <= '9') {
                digit = c - '0';
            } else if (c >= 'a' && c <= 'f') {
                digit = c - 'a' + 10;
            } else if (c >= 'A' && c <= 'F') {
                digit = c - 'A' + 10;
            } else {
                return false;
            }
            value = value * 16 + digit;
        }
        address[i] = static_cast<std::uint8_t>(value);
    }
    return true;
}

// A processor away after new firmware: no phy reports it and it answers nothing.
bool away(const json& entry) {
    // Judged by the controller clock at the moment of the call and kept nowhere, so the outcome
    // may differ between two requests.
    return fieldText(entry, "type") == "sep" && enclosureProcessorAbsent(entry, Kestrel::controllerClock());
}

// Resolves one link of a "phys" list. A null link, an unknown name and a processor that is away
// all give null, so to the caller the phy has nothing attached.
const json* device(const json& adapter, const json& id) {
    if (!id.is_string()) {
        return nullptr;
    }
    const auto devices = adapter.find("devices");
    if (devices == adapter.end() || !devices->is_object()) {
        return nullptr;
    }
    const auto found = devices->find(id.get<std::string>());
    return found != devices->end() && !away(*found) ? &*found : nullptr;
}

// Compares bytes, so the case of the hexadecimal digits doesn't matter. Unlike device() it also
// finds a processor that is away, and ssp tests for that itself. `key` receives the entry's name,
// with which a write finds the same entry in the writable JSON.
const json* deviceByAddress(const json& adapter, const std::uint8_t* address, std::string* key = nullptr) {
    const auto devices = adapter.find("devices");
    if (devices == adapter.end() || !devices->is_object()) {
        return nullptr;
    }
    for (const auto& entry : devices->items()) {
        std::uint8_t own[8];
        if (parseAddress(fieldText(entry.value(), "sasAddress"), own) && std::memcmp(own, address, 8) == 0) {
            if (key != nullptr) {
                *key = entry.key();
            }
            return &entry.value();
        }
    }
    return nullptr;
}

bool isExpander(const std::string& type) {
    return type == "edge" || type == "fanout";
}

// CSMI attached device type (0x10 end device, 0x20 edge, 0x30 fan-out) and target protocols.
void describe(const json& entry, std::uint8_t& type, std::uint8_t& protocols) {
    // The protocol bits are 0x01 for SATA, 0x02 for SMP and 0x08 for SSP; expanders are reached by
    // SMP and end devices by one of the others.
    const std::string kind = fieldText(entry, "type");
    if (isExpander(kind)) {
        type = kind == "edge" ? 0x20 : 0x30;
        protocols = 0x02;
    } else {
        type = 0x10;
        protocols = entry.value("sata", false) ? 0x01 : 0x08;
    }
}

void phyInformation(const json& adapter, std::uint8_t* body) {
    const auto phys = adapter.find("phys");
    if (phys == adapter.end() || !phys->is_array()) {
        return;
    }
    // The table has 32 places of 64 bytes from offset 32 and so ends at 2080, the least length
    // asked for control code 20. Further phys are left out.
    const std::size_t count = std::min<std::size_t>(phys->size(), 32);
    // The machine file may report a count other than the number of entries filled in below.
    body[28] = static_cast<std::uint8_t>(fieldNumber(adapter, "reportedPhyCount", static_cast<std::uint32_t>(count)));
    for (std::size_t i = 0; i < count; ++i) {
        std::uint8_t* entry = body + 32 + 64 * i;
        // The phy's number is also its port identifier, so each phy shows as a port of its own.
        entry[20] = static_cast<std::uint8_t>(i);
        entry[28] = static_cast<std::uint8_t>(i);
        // The attached device's part starts at 36 of the entry, with its protocols at 39 and
        // address at 48. It stays zero for an empty phy, and type 0 means that nothing is
        // attached.
        if (const json* attached = device(adapter, (*phys)[i])) {
            describe(*attached, entry[36], entry[39]);
            std::uint8_t address[8] = {};
            parseAddress(fieldText(*attached, "sasAddress"), address);
            std::memcpy(entry + 48, address, 8);
        }
    }
}

// The expander's address is at 32, the request frame at 44, the connection status at 1064, the
// response length at 1068 and the response at 1072. The caller has cleared everything from 1064
// on, so only values other than zero are written.
std::uint32_t smp(const json& adapter, std::uint8_t* body) {
    const json* expander = deviceByAddress(adapter, body + 32);
    if (expander == nullptr || !isExpander(fieldText(*expander, "type"))) {
        // The failure is told twice, as a connection status other than zero in the body and as the
        // return code in the header.
        putLittle32(body + 1064, 1);
        return kReturnNoDevice;
    }
    // An expander without a phy list is answered as one with no phys.
    const json phys = expander->value("phys", json::array());
    std::uint8_t* response = body + 1072;
    const std::uint8_t function = body[45];
    response[0] = 0x41;
    response[1] = function;
    if (function == 0x00) {
        // REPORT GENERAL gives the phy count in a single byte, hence the limit of 255.
        response[9] = static_cast<std::uint8_t>(std::min<std::size_t>(phys.size(), 255));
        putLittle32(body + 1068, 32);
        return kReturnSuccess;
    }
    if (function == 0x10) {
        // DISCOVER names its phy in byte 9 of the frame (44 + 9 = 53). A number beyond the list is
        // answered like an empty phy.
        const std::uint8_t phy = body[53];
        response[9] = phy;
        if (phy < phys.size()) {
            if (const json* attached = device(adapter, phys[phy])) {
                std::uint8_t type = 0;
                std::uint8_t protocols = 0;
                describe(*attached, type, protocols);
                response[12] = static_cast<std::uint8_t>(type == 0x10 ? 0x10 : type == 0x20 ? 0x20 : 0x30);
                response[15] = protocols;
                std::uint8_t address[8] = {};
                parseAddress(fieldText(*attached, "sasAddress"), address);
                std::memcpy(response + 24, address, 8);
                // The top bit of this byte marks a virtual phy, one inside the expander and
                // without a cable.
                if (attached->value("virtual", false)) {
                    response[43] = 0x80;
                }
            }
        }
        putLittle32(body + 1068, 64);
        return kReturnSuccess;
    }
    response[2] = 0x01;  // unknown function
    // An unknown function still returns success, because the frame was delivered; the refusal is
    // in the response's own result byte.
    putLittle32(body + 1068, 4);
    return kReturnSuccess;
}

// CHECK CONDITION with fixed-format sense (and its INFORMATION field when set).
std::uint32_t processorRefusal(const ProcessorAnswer& a, std::uint8_t* body) {
    // Task set full is a bare status, so no sense data is announced.
    if (a.status == kTaskSetFull) {
        body[104] = 0;
        body[105] = kTaskSetFull;
        putLittle32(body + 364, 0);
        return kReturnSuccess;
    }
    // Data present 2 announces sense data, status 2 is CHECK CONDITION, and the length 18 is
    // stored high byte first in 106 and 107.
    body[104] = 2;
    body[105] = 2;
    body[106] = 0;
    body[107] = 18;
    std::memset(body + 108, 0, 18);
    // The top bit says that the information field is valid. An information of 0x10 gives 0xF0 and
    // the bytes 00 00 00 10; zero gives 0x70 and four zero bytes.
    body[108] = a.information != 0 ? 0xF0 : 0x70;
    body[110] = a.senseKey;
    for (int i = 0; i < 4; ++i) {
        body[111 + i] = static_cast<std::uint8_t>(a.information >> (24 - 8 * i));
    }
    // The additional length counts what follows the first 8 of the 18 bytes.
    body[115] = 10;
    body[120] = a.asc;
    body[121] = a.ascq;
    putLittle32(body + 364, 0);
    return kReturnSuccess;
}

// WRITE BUFFER to an enclosure processor, on the adapter entry it changes.
std::uint32_t processorWrite(json* writable, const std::string& key, std::uint8_t* body, std::uint8_t* data,
                             std::uint32_t length, bool* changed) {
    // Without a writable entry the write is refused. The tests also keep the [] below from
    // creating an entry, which it does for a name that isn't there.
    if (writable == nullptr || !writable->contains("devices") || !(*writable)["devices"].contains(key)) {
        return kReturnBadRequest;
    }
    // Flag 2 marks data going to the device. Without it the command is passed on with no data,
    // whatever length the request gives.
    const bool toDevice = (littleEndian32(body + 68) & 2) != 0;
    const ProcessorWrite w = writeEnclosureProcessor((*writable)["devices"][key], body + 52, 16,
                                                     toDevice ? data : nullptr, toDevice ? length : 0,
                                                     Kestrel::controllerClock());
    // Noted before the status is looked at, so a change is reported even when the command ends in
    // a refusal. The flag is only ever set here, so a caller has to clear it first.
    if (w.changed && changed != nullptr) {
        *changed = true;
    }
    if (w.answer.status != 0) {
        return processorRefusal(w.answer, body);
    }
    putLittle32(body + 364, toDevice ? length : 0);
    return kReturnSuccess;
}

// Any command but the standard INQUIRY to an enclosure processor: its own
// answer, or CHECK CONDITION with fixed-format sense.
std::uint32_t processorSsp(const json& processor, std::uint8_t* body, std::uint8_t* data, std::uint32_t length) {
    const ProcessorAnswer a = answerEnclosureProcessor(processor, body + 52, 16);
    if (a.status != 0) {
        return processorRefusal(a, body);
    }
    // The processor may have less to say than was asked for; the count given back is what was
    // really copied, and bytes beyond it are not cleared.
    const std::uint32_t count = std::min<std::uint32_t>(length, static_cast<std::uint32_t>(a.data.size()));
    if (count > 0) {
        std::memcpy(data, a.data.data(), count);
    }
    putLittle32(body + 364, count);
    return kReturnSuccess;
}

std::uint32_t ssp(const json& adapter, json* writable, std::uint8_t* body, std::uint32_t total, bool* changed) {
    std::string key;
    const json* target = deviceByAddress(adapter, body + 32, &key);
    // SSP reaches end devices only, so an expander's address is treated like an unknown one.
    if (target == nullptr || isExpander(fieldText(*target, "type")) || away(*target) || total < 368) {
        return kReturnNoDevice;
    }
    // Data begins at 368. The length asked for is cut to what the request holds behind it: with a
    // total of 400, a request for 252 bytes gets 32.
    const std::uint32_t room = total - 368;
    const std::uint32_t length = std::min(littleEndian32(body + 96), room);
    std::uint8_t* data = body + 368;
    // The body still holds the caller's bytes for this control code, so good status must be
    // written and can't be taken for granted.
    body[105] = 0;
    // A device that answers with sense data: fixed-format bytes of the given length.
    const std::uint32_t senseBytes = fieldNumber(*target, "senseBytes", 0);
    if (senseBytes > 0) {
        body[104] = 2;
        body[105] = 2;
        // The length is stored high byte first and is only announced: the fill below always covers
        // the whole 256-byte response field, up to 363. The function then goes on, so data is
        // returned along with the sense.
        body[106] = static_cast<std::uint8_t>(senseBytes >> 8);
        body[107] = static_cast<std::uint8_t>(senseBytes);
        std::memset(body + 108, 0x5A, 256);
        body[108] = 0x70;
    }
    const std::string type = fieldText(*target, "type");
    // Writes are sorted out first because they alone need the writable entry. A processor set to
    // answer with sense data skips both special paths and is handled like the other devices.
    if (type == "sep" && senseBytes == 0 && enclosureProcessorWrites(body + 52, 16)) {
        return processorWrite(writable, key, body, data, length, changed);
    }
    // A standard INQUIRY falls through to the common answer below, which serves drives, tapes and
    // processors alike.
    if (type == "sep" && senseBytes == 0 && !(body[52] == 0x12 && (body[53] & 0x01) == 0)) {
        return processorSsp(*target, body, data, length);
    }
    if (body[52] == 0x12) {
        std::uint8_t inquiry[116] = {};
        const std::string kind = type;
        // A "peripheral" in the entry overrides the type's default: 0x0D for an enclosure
        // processor, 1 for a tape, 0 for a drive. The 111 below is the size without its first 5
        // bytes (116 - 5).
        inquiry[0] = static_cast<std::uint8_t>(fieldNumber(*target, "peripheral", kind == "sep" ? 0x0D : kind == "tape" ? 1 : 0));
        inquiry[4] = 111;
        std::memcpy(inquiry + 8, "ZRN     ", 8);
        putText(inquiry + 16, 16, fieldText(*target, "product"));
        if (kind == "sep") {
            putText(inquiry + 32, 4, fieldText(*target, "revision"));
        }
        const std::uint32_t count = std::min<std::uint32_t>(length, sizeof(inquiry));
        std::memcpy(data, inquiry, count);
        putLittle32(body + 364, count);
    } else {
        // Other commands succeed with zeros and report the full length as transferred.
        std::memset(data, 0, length);
        putLittle32(body + 364, length);
    }
    return kReturnSuccess;
}

}  // namespace

const json* sasAdapterOnPort(const json& machine, std::uint32_t port) {
    const auto adapters = machine.find("sasAdapters");
    if (adapters == machine.end() || !adapters->is_array()) {
        return nullptr;
    }
    for (const json& adapter : *adapters) {
        // An adapter without a port number reads as 0xFFFFFFFF. When two carry the same port, the
        // first in the file is taken.
        if (adapter.is_object() && fieldNumber(adapter, "port", 0xFFFFFFFFu) == port) {
            return &adapter;
        }
    }
    return nullptr;
}

// Shares the search with the const form. Casting const away is allowed because `machine` came in
// as non-const.
json* sasAdapterOnPort(json& machine, std::uint32_t port) {
    return const_cast<json*>(sasAdapterOnPort(static_cast<const json&>(machine), port));
}

// Decides by the bytes alone, without looking up the target, so true means that the request may
// change state. The 8 bytes compared take in the signature's closing zero.
bool sasAdapterRequestWrites(const void* in, std::uint32_t inLength) {
    if (in == nullptr || inLength < 376) {
        return false;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(in);
    return littleEndian32(bytes) == kHeader && std::memcmp(bytes + 4, "CSMISAS", 8) == 0 &&
           littleEndian32(bytes + 16) == 24 && enclosureProcessorWrites(bytes + 52, 16);
}

ControlAnswer sasAdapterMiniport(const json& adapter, const void* in, std::uint32_t inLength, void* out,
                                 std::uint32_t outLength, json* writable, bool* changed) {
    ControlAnswer answer;
    // The answer is as long as the request, so the output has to hold all of it.
    if (in == nullptr || out == nullptr || inLength < kHeader || outLength < inLength) {
        answer.error = kErrorInvalidParameter;
        return answer;
    }
    // All work is done on this copy, so `in` and `out` may be the same memory, and `out` stays
    // untouched when the request is refused below.
    std::vector<std::uint8_t> buffer(static_cast<const std::uint8_t*>(in), static_cast<const std::uint8_t*>(in) + inLength);
    std::uint8_t* body = buffer.data();
    // Added in 64 bits: a body length of 0xFFFFFFFF would wrap to a total of 27 in 32 bits and
    // pass the test against the input length.
    const std::uint64_t total = static_cast<std::uint64_t>(littleEndian32(body + 24)) + kHeader;
    if (littleEndian32(body) != kHeader || total > inLength) {
        answer.error = kErrorInvalidParameter;
        return answer;
    }
    const std::uint32_t code = littleEndian32(body + 16);
    // A signature that fills its 8 bytes has no closing zero, so the length is bounded.
    const std::string signature(reinterpret_cast<const char*>(body + 4), strnlen(reinterpret_cast<const char*>(body + 4), 8));
    // The signature has to fit the group of the code: code 23 sent with "CSMIALL" is answered as a
    // bad request.
    const char* expected = code < 10 ? "CSMIALL" : code < 20 ? "CSMIARY" : "CSMISAS";
    // Zero marks a code that is not served. The other values are the least total, header included,
    // that lets the handlers write at fixed offsets without further tests.
    std::uint32_t minimum = 0;
    switch (code) {
        case 1: minimum = 204; break;
        case 2: minimum = 208; break;
        case 3: minimum = 64; break;
        case 20: minimum = 2080; break;
        case 23: minimum = 2092; break;
        case 24: minimum = 376; break;
        default: minimum = 0; break;
    }
    std::uint32_t returnCode = kReturnBadRequest;
    if (signature == expected && minimum != 0 && total >= minimum) {
        // Clears the body so that fields left out read as zero. Codes 23 and 24 are spared, since
        // their body carries the target address and the command.
        std::memset(body + kHeader, 0, code == 23 || code == 24 ? 0 : static_cast<std::size_t>(total - kHeader));
        returnCode = kReturnSuccess;
        switch (code) {
            case 1: {
                const json driver = adapter.value("driver", json::object());
                putText(body + 28, 81, fieldText(driver, "name"));
                putRevision(body + 190, driver, "version");
                break;
            }
            case 2: {
                putLittle32(body + 40, fieldNumber(adapter, "boardId", 0));
                putLittle16(body + 44, fieldNumber(adapter, "slot", 255));
                body[46] = 5;
                const json pci = adapter.value("pci", json::object());
                body[48] = static_cast<std::uint8_t>(fieldNumber(pci, "bus", 0));
                body[49] = static_cast<std::uint8_t>(fieldNumber(pci, "device", 0));
                body[50] = static_cast<std::uint8_t>(fieldNumber(pci, "function", 0));
                putText(body + 80, 81, fieldText(adapter, "serialNumber"));
                putRevision(body + 162, adapter, "firmware");
                putRevision(body + 170, adapter, "bios");
                putLittle32(body + 180, fieldNumber(adapter, "controllerFlags", 9));
                break;
            }
            case 3:
                putLittle32(body + 28, fieldNumber(adapter, "status", 0));
                break;
            case 20:
                phyInformation(adapter, body);
                break;
            case 23:
                // Only the result part is cleared, and the request frame before it stays; the
                // least length of 2092 guarantees the room.
                std::memset(body + 1064, 0, 2092 - 1064);
                returnCode = smp(adapter, body);
                break;
            case 24:
                returnCode = ssp(adapter, writable, body, static_cast<std::uint32_t>(total), changed);
                break;
        }
    }
    // Written for refused requests too, which still count as answered: `ok` is set and the reason
    // stands in the header.
    putLittle32(body + 20, returnCode);
    std::memcpy(out, buffer.data(), inLength);
    answer.ok = true;
    answer.returned = inLength;
    return answer;
}

void validateSasAdapters(const json& machine, const std::string& file) {
    const auto found = machine.find("sasAdapters");
    if (found == machine.end()) {
        return;
    }
    auto bad = [&](const std::string& field, const std::string& what) {
        throwFieldError(file, field, what);
    };
    if (!found->is_array()) {
        bad("sasAdapters", "must be an array");
    }
    for (std::size_t i = 0; i < found->size(); ++i) {
        const json& adapter = (*found)[i];
        const std::string path = "sasAdapters[" + std::to_string(i) + "]";
        checkAdapterPort(machine, adapter, path, file);
        const json devices = adapter.value("devices", json::object());
        if (!devices.is_object()) {
            bad(path + ".devices", "must be an object");
        }
        // At run time an unknown name would pass silently for an empty phy, so a mistyped link is
        // caught here. Null is allowed and means a phy with nothing attached.
        auto checkLinks = [&](const json& phys, const std::string& where) {
            if (!phys.is_array()) {
                bad(where, "must be an array");
            }
            for (const json& link : phys) {
                if (!link.is_null() && !(link.is_string() && devices.contains(link.get<std::string>()))) {
                    bad(where, "must name devices of the adapter or be null");
                }
            }
        };
        checkLinks(adapter.value("phys", json::array()), path + ".phys");
        for (const auto& entry : devices.items()) {
            const std::string where = path + ".devices." + entry.key();
            const std::string type = fieldText(entry.value(), "type");
            if (type != "drive" && type != "sep" && type != "tape" && !isExpander(type)) {
                bad(where + ".type", "must be \"drive\", \"sep\", \"tape\", \"edge\" or \"fanout\"");
            }
            std::uint8_t address[8];
            // A missing address reads as empty text and is refused, so every device can be found
            // by its address.
            if (!parseAddress(fieldText(entry.value(), "sasAddress"), address)) {
                bad(where + ".sasAddress", "must be 16 hexadecimal digits");
            }
            if (type == "sep") {
                const std::string fault = enclosureProcessorFault(entry.value());
                if (!fault.empty()) {
                    // The fault text has the form "field: message". Its first part is joined to
                    // the path as it is, so it must bring its own separator, and the 2 skips the
                    // colon and the space.
                    const std::string::size_type colon = fault.find(": ");
                    bad(where + fault.substr(0, colon), fault.substr(colon + 2));
                }
            }
            if (entry.value().contains("phys")) {
                checkLinks(entry.value()["phys"], where + ".phys");
            }
        }
    }
}

}  // namespace Emulator
