/*
 * Answers the control codes of an emulated Fibre Channel adapter's port from that adapter's entry
 * in the machine JSON. A caller finds the entry by port, then passes it with the request; the
 * control code picks the rescan, the inquiry listing or the miniport request, and the last is
 * chosen again by signature and code. The listing and the pass-through INQUIRY share one function
 * for the 36 inquiry bytes, so both describe a device alike. No state is kept between calls.
 * Validation checks the fields that are later narrowed to bytes or parsed as hexadecimal.
 */
#include "emulation/machine/fibre_adapter.h"

#include <algorithm>
#include <cstring>

#include "emulation/machine/device_errors.h"
#include "emulation/machine/json_fields.h"
#include "emulation/machine/machine.h"
#include "emulation/machine/machine_model.h"

namespace Emulator {

namespace {

using nlohmann::json;

constexpr std::uint32_t kHeader = 28;
constexpr std::uint32_t kMiniport = 0x4D008;
constexpr std::uint32_t kRescanBus = 0x4101C;
constexpr std::uint32_t kInquiryData = 0x4100C;

// Blanks go in first, so a short value is padded and a long one is cut at the width; no NUL is
// added.
void putPadded(std::uint8_t* at, std::size_t width, const std::string& value) {
    std::memset(at, ' ', width);
    std::memcpy(at, value.data(), std::min(width, value.size()));
}

// Missing numbers count as 0, as they do in the inquiry listing, so an address read there leads
// back to its device. If two entries share an address, the first one wins.
const json* deviceAt(const json& adapter, std::uint8_t bus, std::uint8_t target, std::uint8_t lun) {
    const auto devices = adapter.find("devices");
    if (devices == adapter.end() || !devices->is_array()) {
        return nullptr;
    }
    for (const json& device : *devices) {
        if (fieldNumber(device, "bus", 0) == bus && fieldNumber(device, "target", 0) == target &&
            fieldNumber(device, "lun", 0) == lun) {
            return &device;
        }
    }
    return nullptr;
}

ControlAnswer done(std::uint32_t returned) {
    ControlAnswer answer;
    answer.ok = true;
    answer.returned = returned;
    return answer;
}
ControlAnswer failed(std::uint32_t error) {
    ControlAnswer answer;
    answer.error = error;
    return answer;
}

ControlAnswer inquiryData(const json& adapter, void* out, std::uint32_t outLength) {
    if (out == nullptr || outLength < 4) {
        return failed(kErrorInsufficientBuffer);
    }
    auto* bytes = static_cast<std::uint8_t*>(out);
    std::memset(bytes, 0, outLength);
    const json devices = adapter.value("devices", json::array());
    std::uint32_t buses = 1;
    for (const json& device : devices) {
        // The bus count is the highest bus number plus 1, not the number of buses in use: devices
        // on buses 0 and 2 give three bus records, the middle one with no units.
        buses = std::max(buses, fieldNumber(device, "bus", 0) + 1);
    }
    // Devices on bus 8 or above get no record, and the loop below leaves them out.
    buses = std::min<std::uint32_t>(buses, 8);
    bytes[0] = static_cast<std::uint8_t>(buses);
    // The entries follow the 4-byte head and one 8-byte record per bus. With two devices on bus 0,
    // the entries start at 12 and 60, and 108 bytes are returned.
    std::uint32_t next = 4 + 8 * buses;
    for (std::uint32_t bus = 0; bus < buses; ++bus) {
        std::uint32_t previous = 0;
        std::uint32_t units = 0;
        for (const json& device : devices) {
            if (fieldNumber(device, "bus", 0) != bus) {
                continue;
            }
            const std::uint32_t size = 12 + 36;
            // The sum is done in 64 bits so that it cannot wrap. A failure here may leave the
            // buffer partly filled.
            if (static_cast<std::uint64_t>(next) + size > outLength) {
                return failed(kErrorInsufficientBuffer);
            }
            std::uint8_t* entry = bytes + next;
            entry[0] = static_cast<std::uint8_t>(bus);
            entry[1] = static_cast<std::uint8_t>(fieldNumber(device, "target", 0));
            entry[2] = static_cast<std::uint8_t>(fieldNumber(device, "lun", 0));
            putLittle32(entry + 4, 36);
            fibreInquiry(device, entry + 12);
            // Offset 0 can stand for "no entry yet" because entries start at 12 or later. The
            // first entry's offset goes into the bus record, each later one into the entry before
            // it; the last entry keeps the 0 from the memset, which ends the chain.
            if (previous == 0) {
                putLittle32(bytes + 8 + 8 * bus, next);
            } else {
                putLittle32(bytes + previous + 8, next);
            }
            previous = next;
            next += (size + 7) & ~7u;
            ++units;
        }
        bytes[4 + 8 * bus] = static_cast<std::uint8_t>(units);
        // A driver fault for tests: the chain's last entry points back to its first.
        if (previous != 0 && adapter.value("inquiryChainLoops", false)) {
            // Copies the bus record's first offset into the last entry, so a lone device points to
            // itself and a reader that waits for a 0 never finds it.
            std::memcpy(bytes + previous + 8, bytes + 8 + 8 * bus, 4);
        }
    }
    return done(next);
}

}  // namespace

bool parseHex8(const std::string& hex, std::uint8_t (&bytes)[8]) {
    if (hex.size() != 16) {
        return false;
    }
    for (std::size_t i = 0; i < 16; ++i) {
        const char c = hex[i];
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (digit < 0) {
            return false;
        }
        // The high digit overwrites the byte and the low one is added to it: "A1" gives 0xA0, then
        // 0xA1. A bad digit stops the loop with the earlier bytes already written, so the output
        // counts only when the result is true.
        bytes[i / 2] = static_cast<std::uint8_t>(i % 2 == 0 ? digit << 4 : bytes[i / 2] | digit);
    }
    return true;
}

void fibreInquiry(const json& device, std::uint8_t* data) {
    std::memset(data, 0, 36);
    data[0] = static_cast<std::uint8_t>(fieldNumber(device, "type", 0));
    // The additional length counts the bytes after byte 4: 36 - 5 = 31.
    data[4] = 31;
    putPadded(data + 8, 8, fieldText(device, "vendor"));
    putPadded(data + 16, 16, fieldText(device, "product"));
    putPadded(data + 32, 4, fieldText(device, "revision"));
}

const json* fibreAdapterOnPort(const json& machine, std::uint32_t port) {
    const auto adapters = machine.find("fibreAdapters");
    if (adapters == machine.end() || !adapters->is_array()) {
        return nullptr;
    }
    for (const json& adapter : *adapters) {
        // The default keeps an adapter without a port from being taken for the one on port 0.
        if (adapter.is_object() && fieldNumber(adapter, "port", 0xFFFFFFFFu) == port) {
            return &adapter;
        }
    }
    return nullptr;
}

std::vector<const json*> hbaApiAdapters(const json& machine) {
    std::vector<std::pair<std::uint32_t, const json*>> ordered;
    const auto adapters = machine.find("fibreAdapters");
    if (adapters != machine.end() && adapters->is_array()) {
        for (std::size_t i = 0; i < adapters->size(); ++i) {
            // The pointers lead into the caller's JSON and hold only while that array is not
            // changed.
            ordered.emplace_back(fieldNumber((*adapters)[i], "hbaIndex", static_cast<std::uint32_t>(i)), &(*adapters)[i]);
        }
    }
    // A stable sort keeps file order among equal positions. Three adapters of which only the third
    // has an index, 0, get 0, 1 and 0, so the order is first, third, second.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<const json*> result;
    for (const auto& entry : ordered) {
        result.push_back(entry.second);
    }
    return result;
}

ControlAnswer fibreAdapterControl(const json& adapter, std::uint32_t controlCode, const void* in,
                                  std::uint32_t inLength, void* out, std::uint32_t outLength) {
    if (controlCode == kRescanBus) {
        return done(0);
    }
    if (controlCode == kInquiryData) {
        return inquiryData(adapter, out, outLength);
    }
    if (controlCode != kMiniport) {
        return failed(kErrorInvalidFunction);
    }
    // The whole input length is copied back at the end, so the output must be at least as long as
    // the input.
    if (in == nullptr || out == nullptr || inLength < kHeader || outLength < inLength) {
        return failed(kErrorInvalidParameter);
    }
    // Working on a copy lets the input and output be the same buffer, and a refused header leaves
    // the output untouched.
    std::vector<std::uint8_t> buffer(static_cast<const std::uint8_t*>(in), static_cast<const std::uint8_t*>(in) + inLength);
    std::uint8_t* body = buffer.data();
    // The 64-bit sum matters: a length field of 0xFFFFFFFF plus 28 would wrap to 27 in 32 bits and
    // pass the test below.
    const std::uint64_t total = static_cast<std::uint64_t>(littleEndian32(body + 24)) + kHeader;
    if (littleEndian32(body) != kHeader || total > inLength) {
        return failed(kErrorInvalidParameter);
    }
    // A signature that fills all 8 bytes has no NUL, so the search for its end is bounded.
    const std::string signature(reinterpret_cast<const char*>(body + 4), strnlen(reinterpret_cast<const char*>(body + 4), 8));
    const std::uint32_t code = littleEndian32(body + 16);
    // This value stays when no branch below takes the request, be it an unknown signature or code
    // or a body too short for its answer. The control call itself still succeeds; the caller must
    // look at the return code.
    std::uint32_t returnCode = 1;
    if (signature == "VRXCSMI" && code == 2 && total >= 196) {
        std::memset(body + kHeader, 0, 196 - kHeader);
        putLittle32(body + 40, fieldNumber(adapter, "boardId", 0));
        putLittle16(body + 44, fieldNumber(adapter, "slot", 255));
        body[46] = 3;
        const json pci = adapter.value("pci", json::object());
        body[48] = static_cast<std::uint8_t>(fieldNumber(pci, "bus", 0));
        body[49] = static_cast<std::uint8_t>(fieldNumber(pci, "device", 0));
        body[50] = static_cast<std::uint8_t>(fieldNumber(pci, "function", 0));
        const std::string serial = fieldText(adapter, "serialNumber");
        std::memcpy(body + 80, serial.data(), std::min<std::size_t>(serial.size(), 81));
        returnCode = 0;
    } else if (signature == "VRXFC" && code == 1 && total >= 44) {
        if (const json* device = deviceAt(adapter, body[28], body[29], body[30])) {
            putLittle32(body + 32, fieldNumber(*device, "fibreAddress", 0));
            std::uint8_t lun[8] = {};
            // A missing text fails to parse and leaves the zeros set above.
            parseHex8(fieldText(*device, "fibreLun"), lun);
            std::memcpy(body + 36, lun, 8);
            returnCode = 0;
        } else {
            returnCode = 3;
        }
    } else if (signature == "VRXFC" && code == 3 && total >= 60) {
        const json identity = adapter.value("identity", json::object());
        std::uint8_t first[8] = {};
        std::uint8_t second[8] = {};
        parseHex8(fieldText(identity, "first"), first);
        parseHex8(fieldText(identity, "second"), second);
        std::memcpy(body + 32, first, 8);
        std::memcpy(body + 40, second, 8);
        body[52] = static_cast<std::uint8_t>(fieldNumber(identity, "flags", 0));
        returnCode = 0;
    } else if (signature == "VRXFC" && code == 2 && total >= 148) {
        // The branch needs at least 148 bytes, so this cannot go below 0. It bounds the data
        // written: a total of 168 leaves 20 bytes, and the inquiry is cut to those.
        const std::uint32_t length = static_cast<std::uint32_t>(total - 148);
        const json* target = nullptr;
        const auto devices = adapter.find("devices");
        if (devices != adapter.end() && devices->is_array()) {
            for (const json& device : *devices) {
                // There is no break, so the last device with this address is used. The default
                // keeps devices without an address from matching 0.
                if (fieldNumber(device, "fibreAddress", 0xFFFFFFFFu) == littleEndian32(body + 28)) {
                    target = &device;
                }
            }
        }
        if (target == nullptr) {
            returnCode = 3;
        } else {
            body[84] = 0;
            std::memset(body + 88, 0, 40);
            if (body[44] == 0x12 && littleEndian32(body + 60) == 1) {
                std::uint8_t inquiry[36];
                fibreInquiry(*target, inquiry);
                std::memcpy(body + 148, inquiry, std::min<std::uint32_t>(length, 36));
            } else if (littleEndian32(body + 60) == 1) {
                std::memset(body + 148, 0, length);
            }
            returnCode = 0;
        }
    }
    // The return code is written into the copy first, then the copy goes out whole, with any bytes
    // past the request's total unchanged.
    putLittle32(body + 20, returnCode);
    std::memcpy(out, buffer.data(), inLength);
    return done(inLength);
}

void validateFibreAdapters(const json& machine, const std::string& file) {
    const auto found = machine.find("fibreAdapters");
    if (found == machine.end()) {
        return;
    }
    // The checks below count on this not returning: the code after each one uses the value as the
    // type just checked.
    auto bad = [&](const std::string& field, const std::string& what) {
        throwFieldError(file, field, what);
    };
    if (!found->is_array()) {
        bad("fibreAdapters", "must be an array");
    }
    for (std::size_t i = 0; i < found->size(); ++i) {
        const json& adapter = (*found)[i];
        const std::string path = "fibreAdapters[" + std::to_string(i) + "]";
        checkAdapterPort(machine, adapter, path, file);
        const json devices = adapter.value("devices", json::array());
        if (!devices.is_array()) {
            bad(path + ".devices", "must be an array");
        }
        for (std::size_t d = 0; d < devices.size(); ++d) {
            const json& device = devices[d];
            const std::string where = path + ".devices[" + std::to_string(d) + "]";
            if (!device.is_object()) {
                bad(where, "must be an object");
            }
            for (const char* name : {"bus", "target", "lun", "type"}) {
                // These numbers end up in single bytes, where 300 would become 44. The unsigned
                // test also refuses negative numbers and fractions, and it must come before the
                // value is read.
                if (device.contains(name) && (!device[name].is_number_unsigned() || device[name].get<std::uint64_t>() > 255)) {
                    bad(where + "." + name, "must be a number from 0 to 255");
                }
            }
            for (const char* name : {"fibreLun", "portWwn"}) {
                std::uint8_t bytes[8];
                // The bytes are thrown away; the parser is used here only to judge the text, so
                // validation and the later answers agree on what is well formed.
                if (device.contains(name) && !(device[name].is_string() && parseHex8(device[name].get<std::string>(), bytes))) {
                    bad(where + "." + name, "must be 16 hexadecimal digits");
                }
            }
        }
    }
}

}  // namespace Emulator
