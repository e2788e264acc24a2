/*
 * Emulates a storage box that sits behind a host controller and answers SCSI commands sent to the
 * LUNs of the box's own controllers. Each request parses the host's "storageSystem" JSON afresh
 * into a Box, picks the box controller by its LUN and builds the answer from that snapshot.
 * Commands that change something write to the JSON, not to the Box, so the change shows only at
 * the next request. Schema errors travel inside as BoxError and leave as ControllerStateError or a
 * field error. Besides answering, the code adds box LUNs to a LUN list, copies a change to other
 * hosts and validates whole machine descriptions.
 */
#include "emulation/machine/kestrel/storage_box.h"
#include "emulation/machine/kestrel/storage_box_periphery.h"
#include "emulation/machine/kestrel/storage_box_chassis.h"

#include <algorithm>
#include <array>
#include <map>
#include <cstring>
#include <memory>
#include <set>
#include <stdexcept>

#include "dictionary/structure_table.h"
#include "emulation/machine/kestrel/controller_internal.h"
#include "emulation/machine/machine.h"
#include "schema/catalogue/hardware_ids.h"

namespace Emulator {

namespace {

using nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

// A box state that does not follow the schema: the field below
// "storageSystem" and what is wrong with it.
struct BoxError {
    // Path relative to "storageSystem", such as "controllers[0].slot"; it is empty when the state
    // as a whole is wrong, and the catch blocks then leave out the joining dot.
    std::string field;
    std::string what;
};

// Every check in the readers ends here. BoxError has no base class, so a handler for
// std::exception does not catch it; code that calls readBox must translate it, as boxOf and
// validateStorageSystems do.
[[noreturn]] void boxError(const std::string& field, const std::string& what) {
    throw BoxError{field, what};
}

// One controller of the box as read from an entry of "controllers". Its index in Box::controllers
// is the position that boxLun turns into an address; the slot is only reported in answers and may
// differ from that index.
struct BoxController {
    std::string serial;
    std::uint8_t slot = 0;
    std::uint8_t status = 0;
    // Answer key, such as "0x82", to byte patches as offset and bytes. Patches of one key are
    // applied in list order, so where two overlap the later one wins.
    std::map<std::string, std::vector<std::pair<std::size_t, Bytes>>> patches;
    // Tells a stored block from none; when set, redundantParameters returns the block as it stands
    // and ignores the fields it would otherwise fill in.
    bool redundantStored = false;
    Bytes redundant;  // the stored 0x82 block
    // The controller's drives, arrays and logical drives in the emulated
    // controller's own form; null when it holds none.
    std::shared_ptr<json> drives;
};

// One 40-byte record of the host record table. It arrives through ACCESS CONTROL OUT 0x19, is kept
// as JSON and goes back out through ACCESS CONTROL IN 0x19 at the same offsets.
struct HostRecord {
    std::uint8_t hostMode = 0;
    bool offlineDefault = false;
    std::array<std::uint8_t, 8> initiator{};
    // Bytes 16 to 31 of the record, which are not interpreted here: they are stored and returned
    // unchanged.
    std::array<std::uint8_t, 16> carried{};
};

// One initiator's entry in the access list. Type 1 uses only the first 8 bytes of the identifier,
// and the protocol decides where those lie in the page; other types use all 16 bytes.
struct AccessPage {
    std::uint8_t type = 1;
    std::uint8_t protocol = 0;
    std::array<std::uint8_t, 16> identifier{};
    bool all = false;
    // An ordered set, so a drive sent twice counts once and the descriptors come out in ascending
    // order. When `all` is set, the pages are written without descriptors.
    std::set<std::uint16_t> drives;
};

struct Initiator {
    std::array<std::uint8_t, 8> identifier{};
    bool online = false;
};

// Snapshot of the whole box for one request. Functions that change the box take it as const and
// write their result to the JSON state instead, so after a change its fields still hold the old
// values.
struct Box {
    std::string product = Schema::HardwareIds::ProductChalvornS1;
    std::string chassis;
    std::string firmware = "0100";
    std::string hardwareName;
    std::string accessId;
    std::array<std::uint8_t, 8> nodeName{};
    std::uint8_t supportedModes = 0;
    std::uint8_t currentMode = 0;
    // Set when "hostModes" is present, even as an empty array. Without it the box refuses the host
    // mode and host record actions, while the access list still works.
    bool hostModesModelled = false;
    std::map<std::uint8_t, std::string> hostModes;
    // Set when "accessKey" is present. While it is false, keyOpens accepts whatever key is sent.
    bool keyChecked = false;
    std::string accessKey;
    std::vector<BoxController> controllers;
    std::uint16_t maxLogicalDrives = 32;
    bool parametersStored = false;
    Bytes parameters;  // the stored 0x64 block
    std::vector<std::pair<std::array<std::uint8_t, 16>, std::array<std::uint8_t, 16>>> serverNames;  // name, identifier
    std::vector<Initiator> initiators;
    std::vector<HostRecord> hostRecords;
    std::vector<AccessPage> accessList;
    bool accessListEnabled = false;
    // Change counter of the access settings. Writers of host records and access pages must send
    // the current value back, which turns away a request based on an outdated read.
    std::uint32_t generation = 0;
};

constexpr std::size_t kMostBoxControllers = 2;
constexpr std::size_t kServerNameBytes = 2048;
// As many records as fit the table: 2 count bytes plus 63 times 32 bytes make 2018 of the 2048
// bytes, and a 64th would end at 2050.
constexpr std::size_t kMostServerNames = 63;
constexpr std::size_t kMostHostRecords = 127;
constexpr std::size_t kMostAccessPages = 91;
constexpr std::uint8_t kLunFirstByte = 0x01;

// ---------------------------------------------------------------- layouts

// A structure being filled by its dictionary field names.
class Block {
public:
    // Starts with all bytes zero, so fields that are not set read as zero. Only the pointer to the
    // name is kept, so it must outlive the block; the callers here pass string literals.
    explicit Block(const char* structure) : structure_(structure), bytes_(sizeOf(structure), 0) {}

    // Writes the value little-endian over the width of the field. In a 2-byte field 0x0120 becomes
    // 20 01; higher bytes that do not fit are dropped, and bytes of a field beyond the eighth keep
    // their content.
    void set(const char* name, std::uint64_t value) {
        const auto& field = fieldOf(structure_, name);
        for (std::size_t i = 0; i < field.size && i < 8; ++i) {
            bytes_.at(field.offset + i) = static_cast<std::uint8_t>(value >> (8 * i));
        }
    }
    // Fills the whole field: a longer text is cut at the field's end, a shorter one is padded. The
    // callers pad with spaces or with zero bytes, depending on the field.
    void text(const char* name, const std::string& value, char pad) {
        const auto& field = fieldOf(structure_, name);
        for (std::size_t i = 0; i < field.size; ++i) {
            bytes_.at(field.offset + i) = static_cast<std::uint8_t>(i < value.size() ? value[i] : pad);
        }
    }
    // Copies at most the field's size; if the value is shorter, the rest of the field keeps what
    // it held.
    void raw(const char* name, const std::uint8_t* value, std::size_t length) {
        const auto& field = fieldOf(structure_, name);
        std::copy_n(value, std::min<std::size_t>(length, field.size), bytes_.begin() + field.offset);
    }
    // Gives write access to the whole buffer. Whoever replaces it must keep the size, because the
    // setters write at dictionary offsets with a bounds check.
    Bytes& bytes() { return bytes_; }

private:
    const char* structure_;
    Bytes bytes_;
};

// The answers a box controller may patch, with their structures.
const char* patchableStructure(const std::string& key) {
    // Keys are compared as exact text, so "0xc1" is not found. They must match the keys bmicRead
    // passes to patched, or a patch would be accepted and never applied.
    static const std::map<std::string, const char*> structures = {
        {"0x11", "IDENTIFY_CONTROLLER"}, {"0x64", "CONTROLLER_PARAMETERS"}, {"0x66", "SUBSYSTEM_PARAMETERS"},
        {"0x70", "SURFACE_STATUS"},      {"0x72", "MNP_STATUS"},            {"0x82", "REDUNDANT_CONTROLLER_PARAMETERS"},
        {"0xC1", "CACHE_CONFIG_STATUS"}};
    const auto found = structures.find(key);
    return found == structures.end() ? nullptr : found->second;
}

// ---------------------------------------------------------------- state reading

const json* member(const json& object, const char* name) {
    // Returns a pointer into the object, valid only while that object lives unchanged. A member
    // that is present but null still counts as present and then fails the type check of the
    // reader.
    const auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

// Returns the fallback when the member is absent, without checking it against the highest value,
// so callers must pass one that fits. A present value outside 0 to highest throws instead of being
// clamped, which keeps the narrowing casts of the callers lossless.
std::uint64_t number(const json& object, const char* name, const std::string& path, std::uint64_t fallback,
                     std::uint64_t highest) {
    const json* value = member(object, name);
    if (value == nullptr) {
        return fallback;
    }
    // The JSON library keeps parsed non-negative numbers as unsigned, but a number put in by code
    // from a signed type stays signed. Both are accepted; negative numbers and fractions such as
    // 1.5 are not.
    const bool whole = value->is_number_unsigned() || (value->is_number_integer() && value->get<std::int64_t>() >= 0);
    if (!whole || value->get<std::uint64_t>() > highest) {
        boxError(path + name, "must be a whole number from 0 to " + std::to_string(highest));
    }
    return value->get<std::uint64_t>();
}

// The limit counts bytes, not letters: a letter that takes two bytes in UTF-8 uses up two of them.
// Callers rely on the limit when they copy the text into fixed-size fields.
std::string text(const json& object, const char* name, const std::string& path, const std::string& fallback,
                 std::size_t longest) {
    const json* value = member(object, name);
    if (value == nullptr) {
        return fallback;
    }
    if (!value->is_string() || value->get<std::string>().size() > longest) {
        boxError(path + name, "must be a text of at most " + std::to_string(longest) + " characters");
    }
    return value->get<std::string>();
}

// Checks each patch against the size of the answer's structure, so a bad patch is reported when
// the state is read and not when a command arrives. Bytes that pass are collected in the
// controller and laid over the answer later by patched.
void readPatches(const json& answers, const std::string& path, BoxController& controller) {
    if (!answers.is_object()) {
        boxError(path, "must be an object");
    }
    for (const auto& [key, list] : answers.items()) {
        const std::string at = path + "." + key;
        const char* structure = patchableStructure(key);
        if (structure == nullptr) {
            boxError(at, "is not an answer of a box controller that can be patched");
        }
        if (!list.is_array()) {
            boxError(at, "must be an array");
        }
        const std::size_t size = sizeOf(structure);
        for (std::size_t i = 0; i < list.size(); ++i) {
            const std::string item = at + "[" + std::to_string(i) + "]";
            if (!list[i].is_object()) {
                boxError(item, "must be an object");
            }
            // The highest offset is size - 1, so the subtraction in the length check below cannot
            // wrap. For a structure of 512 bytes, offset 510 leaves room for 2 bytes of patch and
            // a third is refused.
            const std::uint64_t offset = number(list[i], "offset", item + ".", 0, size - 1);
            const json* hex = member(list[i], "hex");
            Bytes bytes;
            if (hex == nullptr || !hex->is_string() || !parseHexBytes(hex->get<std::string>(), bytes)) {
                boxError(item + ".hex", "must be a string of hexadecimal digit pairs");
            }
            if (bytes.size() > size - offset) {
                boxError(item + ".hex", "reaches past the end of the answer");
            }
            controller.patches[key].emplace_back(static_cast<std::size_t>(offset), std::move(bytes));
        }
    }
}

// Hexadecimal digit pairs of at most N bytes, zero-padded to N.
template <std::size_t N>
std::array<std::uint8_t, N> hexField(const json& object, const char* name, const std::string& path) {
    // Shorter input is left-aligned: "50A1" in an 8-byte field gives 50 A1 followed by six zero
    // bytes. An absent member gives all zeros and is no error.
    std::array<std::uint8_t, N> out{};
    const json* value = member(object, name);
    if (value == nullptr) {
        return out;
    }
    Bytes bytes;
    if (!value->is_string() || !parseHexBytes(value->get<std::string>(), bytes) || bytes.size() > N) {
        boxError(path + name, "must be at most " + std::to_string(2 * N) + " hexadecimal digits");
    }
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return out;
}

// The caller must have made sure that the member exists, since the pointer is used without a
// check. The length must match the structure exactly, because the block later goes out as a whole
// answer.
Bytes storedBlock(const json& object, const char* name, const std::string& path, const char* structure) {
    const json* value = member(object, name);
    Bytes bytes;
    if (!value->is_string() || !parseHexBytes(value->get<std::string>(), bytes) || bytes.size() != sizeOf(structure)) {
        boxError(path + name, "must be " + std::to_string(2 * sizeOf(structure)) + " hexadecimal digits");
    }
    return bytes;
}

// An absent flag counts as false; numbers such as 0 or 1 are refused.
bool flag(const json& object, const char* name, const std::string& path) {
    const json* value = member(object, name);
    if (value == nullptr) {
        return false;
    }
    if (!value->is_boolean()) {
        boxError(path + name, "must be true or false");
    }
    return value->get<bool>();
}

const json& listOf(const json& state, const char* name) {
    // Shared by all calls, so that a reference can be returned for an absent list; a local value
    // would be gone once the function returns.
    static const json empty = json::array();
    const json* value = member(state, name);
    if (value == nullptr) {
        return empty;
    }
    if (!value->is_array()) {
        boxError(name, "must be an array");
    }
    return *value;
}

// The fields of a box controller entry that describe its drives in the
// emulated controller's form.
const char* const kBoxControllerDriveFields[] = {"physicalDrives", "arrays",     "sas",   "maxPhysicalDrives",
                                                 "drivesPerBus",   "enclosures", "ports", "enclosureProcessors"};

// Reads the lists behind host access and server names, and holds them to the same record limits
// that the write commands enforce. State written by those commands therefore passes these limits
// when it is read again.
void readHostAccess(const json& state, Box& box) {
    const json& names = listOf(state, "serverNames");
    if (names.size() > kMostServerNames) {
        boxError("serverNames", "holds more than 63 records");
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string path = "serverNames[" + std::to_string(i) + "].";
        if (!names[i].is_object()) {
            boxError(path, "must be an object");
        }
        std::array<std::uint8_t, 16> name{};
        // The limit of 16 keeps the copy inside the array; a shorter name leaves zero bytes behind
        // it.
        const std::string text16 = text(names[i], "name", path, "", 16);
        std::copy(text16.begin(), text16.end(), name.begin());
        box.serverNames.emplace_back(name, hexField<16>(names[i], "identifier", path));
    }
    const json& initiators = listOf(state, "initiators");
    for (std::size_t i = 0; i < initiators.size(); ++i) {
        const std::string path = "initiators[" + std::to_string(i) + "].";
        if (!initiators[i].is_object()) {
            boxError(path, "must be an object");
        }
        box.initiators.push_back(Initiator{hexField<8>(initiators[i], "identifier", path), flag(initiators[i], "online", path)});
    }
    const json& records = listOf(state, "hostRecords");
    if (records.size() > kMostHostRecords) {
        boxError("hostRecords", "holds more than 127 records");
    }
    for (std::size_t i = 0; i < records.size(); ++i) {
        const std::string path = "hostRecords[" + std::to_string(i) + "].";
        if (!records[i].is_object()) {
            boxError(path, "must be an object");
        }
        HostRecord record;
        record.hostMode = static_cast<std::uint8_t>(number(records[i], "hostMode", path, 0, 255));
        record.offlineDefault = flag(records[i], "offlineDefault", path);
        record.initiator = hexField<8>(records[i], "initiator", path);
        record.carried = hexField<16>(records[i], "carried", path);
        box.hostRecords.push_back(record);
    }
    const json& pages = listOf(state, "accessList");
    if (pages.size() > kMostAccessPages) {
        boxError("accessList", "holds more than 91 entries");
    }
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const std::string path = "accessList[" + std::to_string(i) + "].";
        if (!pages[i].is_object()) {
            boxError(path, "must be an object");
        }
        AccessPage page;
        page.type = static_cast<std::uint8_t>(number(pages[i], "type", path, 1, 255));
        // Four bits, the same range that manageAccessList keeps when it masks the byte with 0x0F.
        page.protocol = static_cast<std::uint8_t>(number(pages[i], "protocol", path, 0, 15));
        page.identifier = hexField<16>(pages[i], "identifier", path);
        page.all = flag(pages[i], "allLogicalDrives", path);
        if (const json* drives = member(pages[i], "logicalDrives")) {
            if (!drives->is_array()) {
                boxError(path + "logicalDrives", "must be an array");
            }
            for (std::size_t d = 0; d < drives->size(); ++d) {
                // number() looks a member up by name, so the bare array element is wrapped in a
                // small object first. The limit 0x3FFF is 14 bits, which is what flatLun can
                // encode.
                page.drives.insert(static_cast<std::uint16_t>(
                    number(json{{"n", (*drives)[d]}}, "n", path + "logicalDrives[" + std::to_string(d) + "]", 0, 0x3FFF)));
            }
        }
        box.accessList.push_back(page);
    }
    box.accessListEnabled = flag(state, "accessListEnabled", "");
    box.generation = static_cast<std::uint32_t>(number(state, "generation", "", 0, 0xFFFFFFFFu));
}

// Turns the JSON into a Box or throws BoxError at the first field that is wrong. The order matters
// in one place: maxLogicalDrives must be known before the controllers are read, because it is
// passed on into their drive descriptions.
Box readBox(const json& state) {
    if (!state.is_object()) {
        boxError("", "must be an object");
    }
    Box box;
    // The initial value of the member serves as the fallback, so the default product name stands
    // only in the struct.
    box.product = text(state, "productId", "", box.product, 16);
    box.chassis = text(state, "chassisSerialNumber", "", "", 32);
    box.firmware = text(state, "firmwareVersion", "", box.firmware, 4);
    // The text reader only sets an upper limit, so shorter texts are refused here. The inquiry
    // answer has exactly 4 bytes for the revision.
    if (box.firmware.size() != 4) {
        boxError("firmwareVersion", "must be a text of 4 characters");
    }
    box.hardwareName = text(state, "hardwareName", "", "", 32);
    box.accessId = text(state, "accessId", "", "", 16);
    if (const json* node = member(state, "nodeName")) {
        Bytes bytes;
        if (!node->is_string() || !parseHexBytes(node->get<std::string>(), bytes) || bytes.size() != 8) {
            boxError("nodeName", "must be 16 hexadecimal digits");
        }
        std::copy(bytes.begin(), bytes.end(), box.nodeName.begin());
    }
    box.maxLogicalDrives = static_cast<std::uint16_t>(number(state, "maxLogicalDrives", "", 32, 1024));
    // number() accepts 0 as well, so the lower limit needs its own check.
    if (box.maxLogicalDrives == 0) {
        boxError("maxLogicalDrives", "must be a whole number from 1 to 1024");
    }
    if (member(state, "parameters") != nullptr) {
        box.parametersStored = true;
        box.parameters = storedBlock(state, "parameters", "", "CONTROLLER_PARAMETERS");
    }
    box.supportedModes = static_cast<std::uint8_t>(number(state, "supportedModes", "", 0, 255));
    box.currentMode = static_cast<std::uint8_t>(number(state, "currentMode", "", 0, 255));
    if (const json* modes = member(state, "hostModes")) {
        if (!modes->is_array()) {
            boxError("hostModes", "must be an array");
        }
        box.hostModesModelled = true;
        for (std::size_t i = 0; i < modes->size(); ++i) {
            const std::string path = "hostModes[" + std::to_string(i) + "]";
            const json& mode = (*modes)[i];
            if (!mode.is_object()) {
                boxError(path, "must be an object");
            }
            // Asked for separately because number() would otherwise quietly fall back to 0, and
            // the entry would pass as host mode 0.
            if (member(mode, "number") == nullptr) {
                boxError(path + ".number", "is missing");
            }
            const auto n = static_cast<std::uint8_t>(number(mode, "number", path + ".", 0, 255));
            const std::string name = text(mode, "name", path + ".", "", 16);
            // emplace does not overwrite, so a second entry with the same number reports itself as
            // a duplicate instead of replacing the first name.
            if (!box.hostModes.emplace(n, name).second) {
                boxError(path + ".number", "is the number of another host mode");
            }
        }
    }
    if (member(state, "accessKey") != nullptr) {
        box.keyChecked = true;
        box.accessKey = text(state, "accessKey", "", "", 8);
    }
    const json* controllers = member(state, "controllers");
    if (controllers == nullptr || !controllers->is_array() || controllers->empty() ||
        controllers->size() > kMostBoxControllers) {
        boxError("controllers", "must be an array of one or two controllers");
    }
    for (std::size_t i = 0; i < controllers->size(); ++i) {
        const std::string path = "controllers[" + std::to_string(i) + "]";
        const json& entry = (*controllers)[i];
        if (!entry.is_object()) {
            boxError(path, "must be an object");
        }
        BoxController controller;
        controller.serial = text(entry, "serialNumber", path + ".", "ZRNBOXC" + std::to_string(i), 32);
        // Defaults to the entry's index. With at most two controllers that is 0 or 1 and stays
        // within the limit of 1.
        controller.slot = static_cast<std::uint8_t>(number(entry, "slot", path + ".", i, 1));
        controller.status = static_cast<std::uint8_t>(number(entry, "status", path + ".", 0, 255));
        if (const json* answers = member(entry, "answers")) {
            readPatches(*answers, path + ".answers", controller);
        }
        if (member(entry, "redundantParameters") != nullptr) {
            controller.redundantStored = true;
            controller.redundant =
                storedBlock(entry, "redundantParameters", path + ".", "REDUNDANT_CONTROLLER_PARAMETERS");
        }
        if (member(entry, "physicalDrives") != nullptr) {
            // Builds a controller description of its own for the emulated controller: serial
            // number and drive limit come from the box, and only the listed fields are copied from
            // the entry. Other box fields, such as "answers", do not reach it.
            json drives{{"serialNumber", controller.serial}, {"slot", 0}, {"maxLogicalDrives", box.maxLogicalDrives}};
            for (const char* field : kBoxControllerDriveFields) {
                if (const json* value = member(entry, field)) {
                    drives[field] = *value;
                }
            }
            // An entry may give drives without arrays; the description then gets an empty list.
            if (!drives.contains("arrays")) {
                drives["arrays"] = json::array();
            }
            try {
                (void)KestrelController::readModelOf(drives);
            } catch (const ControllerStateError& error) {
                boxError(path, error.what());
            }
            controller.drives = std::make_shared<json>(std::move(drives));
        }
        box.controllers.push_back(std::move(controller));
    }
    readHostAccess(state, box);
    return box;
}

// The box a host controller is cabled to; false when it is cabled to none.
bool boxOf(const json& host, Box& box) {
    // A host that is not an object, or has no "storageSystem", is simply not cabled to a box. Only
    // a box that is described wrongly throws.
    const json* state = host.is_object() ? member(host, "storageSystem") : nullptr;
    if (state == nullptr) {
        return false;
    }
    try {
        box = readBox(*state);
    } catch (const BoxError& error) {
        throw ControllerStateError("storageSystem" + (error.field.empty() ? std::string() : "." + error.field),
                                   error.what);
    }
    return true;
}

// ---------------------------------------------------------------- results

// The controller's own result helpers: the box answers as its controllers do.
using Kestrel::answer;
using Kestrel::invalidBmicCommand;
using Kestrel::invalidFieldInCdb;
using Kestrel::invalidFieldInParameters;
using Kestrel::invalidOpcode;

// ---------------------------------------------------------------- answers

Bytes patched(const BoxController& controller, const std::string& key, Bytes bytes) {
    // Lays the patches over a finished answer, after all computed fields, so a patch can override
    // any of them. The key's patches were checked against the structure size; the bound on the
    // answer covers an answer that is shorter.
    const auto found = controller.patches.find(key);
    if (found != controller.patches.end()) {
        for (const auto& [offset, patch] : found->second) {
            for (std::size_t i = 0; i < patch.size() && offset + i < bytes.size(); ++i) {
                bytes[offset + i] = patch[i];
            }
        }
    }
    return bytes;
}

constexpr std::uint16_t kMaxPhysicalDrives = 128;
const char* const kVendorId = "ZX";

// A request to the box controller's own emulated controller, addressed to
// that controller itself.
ScsiResult driveControllerCommand(const BoxController& controller, const ScsiRequest& request) {
    // The copy still points to the caller's data buffer, so what the emulated controller reads or
    // writes there is the caller's data. Only the address is cleared, since the box LUN means
    // nothing to that controller.
    ScsiRequest own = request;
    own.lun = {};
    // Built anew for each request and dropped afterwards, so the controller object itself carries
    // nothing from one command to the next. The caller must have checked that the drives are not
    // null.
    KestrelController kestrel(static_cast<const json&>(*controller.drives));
    return kestrel.execute(own);
}

Bytes identifyController(const Box& box, const BoxController& controller) {
    Block b("IDENTIFY_CONTROLLER");
    if (controller.drives) {
        // The drive facts as the emulated controller reports them; the box's own facts over them.
        Bytes own(sizeOf("IDENTIFY_CONTROLLER"), 0);
        std::uint8_t cdb[10] = {0x26, 0, 0, 0, 0, 0, 0x11, 0, 0, 0};
        // The length goes big-endian into bytes 7 and 8, as bmicRead also expects it. A structure
        // of 512 bytes gives 02 and 00.
        cdb[7] = static_cast<std::uint8_t>(own.size() >> 8);
        cdb[8] = static_cast<std::uint8_t>(own.size());
        ScsiRequest request;
        request.cdb = cdb;
        request.cdbLength = sizeof cdb;
        request.direction = DataDirection::FromDevice;
        request.data = own.data();
        request.dataLength = own.size();
        driveControllerCommand(controller, request);
        // Replaces the whole block with one of the same size. The fields set after the branch must
        // come later, or the emulated controller's firmware, vendor and product would show instead
        // of the box's.
        b.bytes() = own;
    } else {
        b.set("bDrivesPerBus", 16);
        b.set("wMaximumPhysicalDevicesSupported", kMaxPhysicalDrives);
        b.set("wMaximumPhysicalDrivesPerLogicalUnit", kMaxPhysicalDrives);
        b.set("dwTotalStructureLength", b.bytes().size());
        b.set("dwFixedStructureLength", b.bytes().size());
    }
    b.text("sRAMFirmwareRev", box.firmware, ' ');
    b.text("sROMFirmwareRev", box.firmware, ' ');
    b.set("wMaximumLogicalDevicesSupported", box.maxLogicalDrives);
    b.text("sVendorID", kVendorId, ' ');
    b.text("sProductID", box.product, ' ');
    return b.bytes();
}

Bytes controllerParameters(const Box& box) {
    // A block stored by BMIC write 0x63 is returned byte for byte, so hardwareName and accessId
    // from the state have no effect on this answer as long as it exists.
    if (box.parametersStored) {
        return box.parameters;
    }
    Block b("CONTROLLER_PARAMETERS");
    b.text("sHardwareName", box.hardwareName, '\0');
    b.text("sAccessID", box.accessId, '\0');
    b.set("dwTotalStructureLength", b.bytes().size());
    return b.bytes();
}

Bytes subsystemInformation(const Box& box, const BoxController& controller) {
    Block b("SUBSYSTEM_PARAMETERS");
    b.set("bControllerSlotNumber", controller.slot);
    b.text("sChassisSerialNumber", box.chassis, '\0');
    b.text("sControllerSerialNumber", controller.serial, '\0');
    b.raw("bNodeName", box.nodeName.data(), box.nodeName.size());
    b.text("sProductID", box.product, ' ');
    b.set("dwTotalStructureLength", b.bytes().size());
    return b.bytes();
}

// Where the large ownership maps of a box of more than 32 logical drives lie.
constexpr std::size_t kExtendedCurrentMap = 256;

// Also called through boxCommand for the other controller of the box, which is why it takes the
// controller as an argument. Patches are not included; bmicRead adds them for its own answer.
Bytes redundantParameters(const Box& box, const BoxController& controller) {
    if (controller.redundantStored) {
        return controller.redundant;
    }
    Block b("REDUNDANT_CONTROLLER_PARAMETERS");
    b.set("bSupportedControllerModes", box.supportedModes);
    b.set("bCurrentControllerMode", box.currentMode);
    b.set("bControllerStatus", controller.status);
    b.set("bSlotControlFlags", controller.slot);
    b.set("dwTotalStructureLength", b.bytes().size());
    b.set("wMaximumLogicalDevicesSupported", box.maxLogicalDrives);
    b.set("dwFixedStructureLength", b.bytes().size());
    if (box.maxLogicalDrives > 32) {
        // One bit for each logical drive, rounded up to whole bytes: 1024 drives need 128 bytes,
        // so the current map lies at 256 and the preferred map at 384. For 33 drives it is 5
        // bytes, and the second map starts at 261.
        const std::size_t mapBytes = (box.maxLogicalDrives + 7u) / 8u;
        b.set("wOffsetToExtendedCurrentLunOwnership", kExtendedCurrentMap);
        b.set("wOffsetToExtendedPreferedLunOwnership", kExtendedCurrentMap + mapBytes);
    }
    return b.bytes();
}

Bytes cacheStatus(const Box& box) {
    Block b("CACHE_CONFIG_STATUS");
    b.set("wMaximumLogicalDevicesSupported", box.maxLogicalDrives);
    b.set("dwTotalStructureLength", b.bytes().size());
    b.set("dwFixedStructureLength", b.bytes().size());
    return b.bytes();
}

Bytes standardInquiry(const Box& box) {
    Bytes bytes(36, 0);
    bytes[0] = 0x0C;  // storage array controller
    bytes[2] = 0x05;
    bytes[3] = 0x02;
    // Counts the bytes that follow byte 4: 36 - 5 = 31.
    bytes[4] = static_cast<std::uint8_t>(bytes.size() - 5);
    // Writes a text cut to the width or padded with spaces. The three fields at 8, 16 and 32 fill
    // the rest of the 36 bytes without a gap.
    auto put = [&bytes](std::size_t at, std::size_t width, const std::string& value) {
        for (std::size_t i = 0; i < width; ++i) bytes[at + i] = static_cast<std::uint8_t>(i < value.size() ? value[i] : ' ');
    };
    put(8, 8, kVendorId);
    put(16, 16, box.product);
    put(32, 4, box.firmware);
    return bytes;
}

// ---------------------------------------------------------------- host access

// Whether the 8 key bytes open the box: any key when it checks none.
bool keyOpens(const Box& box, const std::uint8_t* key) {
    // The caller must supply 8 readable bytes. The stored key, at most 8 characters, is
    // zero-padded before the comparison, so the shorter key "AB" opens only with 41 42 followed by
    // six zero bytes.
    if (!box.keyChecked) {
        return true;
    }
    std::array<std::uint8_t, 8> expected{};
    std::copy(box.accessKey.begin(), box.accessKey.end(), expected.begin());
    return std::equal(expected.begin(), expected.end(), key);
}

// A header of the IN answers: data length from byte 4, then the generation.
Bytes reportHeader(const Box& box, std::size_t bodyBytes) {
    Bytes bytes(8 + bodyBytes, 0);
    // The length leaves out its own 4 bytes but includes the generation. Two host modes of 20
    // bytes give 48 bytes in all and a length of 44. Readers take the generation from here to send
    // it back with a change.
    putBigEndian(bytes, 0, 4, bytes.size() - 4);
    putBigEndian(bytes, 4, 4, box.generation);
    return bytes;
}

Bytes hostModeTable(const Box& box) {
    // Entries of 20 bytes: the mode number, three zero bytes and the name of up to 16 bytes,
    // zero-filled. The map's order makes the modes ascend by number.
    Bytes bytes = reportHeader(box, 20 * box.hostModes.size());
    std::size_t at = 8;
    for (const auto& [n, name] : box.hostModes) {
        bytes[at] = n;
        std::copy(name.begin(), name.end(), bytes.begin() + at + 4);
        at += 20;
    }
    return bytes;
}

Bytes hostRecordTable(const Box& box) {
    // The offsets inside the 40-byte record mirror those maintainHostRecords reads; a change on
    // one side needs the same change on the other.
    Bytes bytes = reportHeader(box, 40 * box.hostRecords.size());
    std::size_t at = 8;
    for (const HostRecord& record : box.hostRecords) {
        bytes[at] = record.hostMode;
        bytes[at + 1] = record.offlineDefault ? 0x80 : 0x00;
        std::copy(record.initiator.begin(), record.initiator.end(), bytes.begin() + at + 8);
        std::copy(record.carried.begin(), record.carried.end(), bytes.begin() + at + 16);
        at += 40;
    }
    return bytes;
}

void flatLun(Bytes& bytes, std::size_t at, std::uint16_t number) {
    // Writes a flat-space LUN: 01 in the top two bits and the drive number in the 14 bits below.
    // Drive 300, which is 0x012C, becomes 41 2C.
    bytes[at] = static_cast<std::uint8_t>(0x40 | ((number >> 8) & 0x3F));
    bytes[at + 1] = static_cast<std::uint8_t>(number);
}

Bytes accessListPages(const Box& box) {
    std::size_t body = 0;
    for (const AccessPage& page : box.accessList) {
        // The size is worked out first with the same rule the writing loop follows, 32 bytes for a
        // page and 20 for each descriptor. Both must agree, or the loop would write past the
        // buffer.
        body += 32 + (page.all ? 0 : 20 * page.drives.size());
    }
    Bytes bytes = reportHeader(box, body);
    std::size_t at = 8;
    for (const AccessPage& page : box.accessList) {
        const std::size_t descriptors = page.all ? 0 : page.drives.size();
        bytes[at] = page.all ? 1 : 0;
        // Counts the page without its first 4 bytes. Two drives give 28 + 40 = 68, and the page
        // takes 72 bytes.
        putBigEndian(bytes, at + 2, 2, 28 + 20 * descriptors);
        bytes[at + 5] = page.type;
        putBigEndian(bytes, at + 6, 2, 24);
        if (page.type == 1) {
            bytes[at + 8] = page.protocol;
            // Type 1 identifiers are 8 bytes long and lie at offset 12 for protocol 6, otherwise
            // at 16. manageAccessList reads them from the same places.
            std::copy_n(page.identifier.begin(), 8, bytes.begin() + at + (page.protocol == 6 ? 12 : 16));
        } else {
            std::copy(page.identifier.begin(), page.identifier.end(), bytes.begin() + at + 8);
        }
        std::size_t d = at + 32;
        if (!page.all) {
            for (std::uint16_t drive : page.drives) {
                // The same number goes into both LUN fields of the descriptor; manageAccessList
                // refuses descriptors in which the two differ.
                flatLun(bytes, d + 4, drive);
                flatLun(bytes, d + 12, drive);
                d += 20;
            }
        }
        at = d;
    }
    return bytes;
}

// ACCESS CONTROL IN: 0x18 host modes, 0x19 host records, 0x00 the access list.
ScsiResult accessControlIn(const Box& box, const ScsiRequest& request) {
    const std::uint8_t* cdb = request.cdb;
    // All actions read the key from bytes 2 to 9 and the allocation length from bytes 10 to 13, so
    // 14 bytes must be there before anything is looked at.
    if (request.cdbLength < 14 || request.direction != DataDirection::FromDevice) {
        return invalidFieldInCdb();
    }
    const std::uint8_t action = cdb[1] & 0x1F;
    const std::size_t asked = bigEndian(cdb + 10, 4);
    switch (action) {
    case 0x18:
    case 0x19:
        if (!box.hostModesModelled || !keyOpens(box, cdb + 2)) {
            return invalidFieldInCdb();
        }
        return answer(request, action == 0x18 ? hostModeTable(box) : hostRecordTable(box), asked);
    case 0x00:
        // While the list is not enforced any key reads it.
        if (box.accessListEnabled && !keyOpens(box, cdb + 2)) {
            return invalidFieldInCdb();
        }
        return answer(request, accessListPages(box), asked);
    default:
        return invalidFieldInCdb();
    }
}

// The parameter list of an ACCESS CONTROL OUT: its length from the command
// block, all of it inside the data the request carries.
bool outParameters(const ScsiRequest& request, std::size_t least, Bytes& list) {
    // Returns false on a wrong direction, missing data or a length outside the range from `least`
    // to what the request carries. Each caller picks `least` so that its fixed header, the key at
    // byte 4 included, can be read without further checks.
    if (request.cdbLength < 14 || request.direction != DataDirection::ToDevice || request.data == nullptr) {
        return false;
    }
    const std::size_t length = bigEndian(request.cdb + 10, 4);
    if (length < least || length > request.dataLength) {
        return false;
    }
    list.assign(request.data, request.data + length);
    return true;
}

std::string hex(const std::uint8_t* bytes, std::size_t length) { return Kestrel::toHex(bytes, length); }

json hostRecordsState(const std::vector<HostRecord>& records) {
    json out = json::array();
    for (const HostRecord& record : records) {
        out.push_back(json{{"hostMode", record.hostMode},
                           {"offlineDefault", record.offlineDefault},
                           {"initiator", hex(record.initiator.data(), 8)},
                           {"carried", hex(record.carried.data(), 16)}});
    }
    return out;
}

// Writes the fields under the names readHostAccess reads, so the state survives the round trip.
// The set of drives becomes a JSON array.
json accessListState(const std::vector<AccessPage>& pages) {
    json out = json::array();
    for (const AccessPage& page : pages) {
        out.push_back(json{{"type", page.type},
                           {"protocol", page.protocol},
                           {"identifier", hex(page.identifier.data(), 16)},
                           {"allLogicalDrives", page.all},
                           {"logicalDrives", page.drives}});
    }
    return out;
}

// Called last, once a change has been written. The generation goes up by one and wraps from
// 0xFFFFFFFF to 0; stateChanged tells the caller that the JSON differs now.
ScsiResult accepted(json& state, const Box& box) {
    state["generation"] = static_cast<std::uint32_t>(box.generation + 1);
    ScsiResult result;
    result.stateChanged = true;
    return result;
}

// ACCESS CONTROL OUT 0x19: the host records replaced by those sent.
ScsiResult maintainHostRecords(const Box& box, json& state, const ScsiRequest& request) {
    Bytes list;
    if (!box.hostModesModelled) {
        return invalidFieldInCdb();
    }
    if (!outParameters(request, 28, list)) {
        return Kestrel::parameterListLength();
    }
    if (!keyOpens(box, list.data() + 4)) {
        return invalidFieldInParameters();
    }
    // The generation must be the current one: after a read that gave 5, the first write with 5
    // raises it to 6, and a second write with 5 is refused. The remaining bytes must be whole
    // records, so 108 bytes carry (108 - 28) / 40 = 2.
    if (bigEndian(list.data() + 24, 4) != box.generation || (list.size() - 28) % 40 != 0 ||
        (list.size() - 28) / 40 > kMostHostRecords) {
        return invalidFieldInParameters();
    }
    std::vector<HostRecord> records;
    for (std::size_t at = 28; at < list.size(); at += 40) {
        HostRecord record;
        record.hostMode = list[at];
        if (box.hostModes.count(record.hostMode) == 0) {
            return invalidFieldInParameters();  // a mode the box does not offer
        }
        record.offlineDefault = (list[at + 1] & 0x80) != 0;
        std::copy_n(list.begin() + at + 8, 8, record.initiator.begin());
        std::copy_n(list.begin() + at + 16, 16, record.carried.begin());
        records.push_back(record);
    }
    state["hostRecords"] = hostRecordsState(records);
    return accepted(state, box);
}

// ACCESS CONTROL OUT 0x00: each page sent replaces the entry of its
// initiator, or is added; the list is enforced from then on.
ScsiResult manageAccessList(const Box& box, json& state, const ScsiRequest& request) {
    Bytes list;
    if (!outParameters(request, 28, list)) {
        return Kestrel::parameterListLength();
    }
    if (!keyOpens(box, list.data() + 4)) {
        return invalidFieldInParameters();
    }
    if (bigEndian(list.data() + 24, 4) != box.generation) {
        return invalidFieldInParameters();
    }
    // Works on a copy, so a fault in a later page drops the earlier ones of the same request too.
    // Entries of initiators that are not mentioned stay as they are.
    std::vector<AccessPage> pages = box.accessList;
    std::size_t at = 28;
    while (at < list.size()) {
        // Makes sure the fixed 32 bytes of the page are there before its length, type and
        // identifier are read.
        if (at + 32 > list.size()) {
            return invalidFieldInParameters();
        }
        const std::size_t length = bigEndian(list.data() + at + 2, 2);
        // The length leaves out the first 4 bytes of the page: 28 means no descriptors, 48 one and
        // 68 two. The test at the end keeps the descriptor loop inside the list.
        if (length < 28 || (length - 28) % 20 != 0 || at + 4 + length > list.size()) {
            return invalidFieldInParameters();  // the page length disagrees with its descriptors
        }
        AccessPage page;
        page.all = list[at] == 1;
        page.type = list[at + 5];
        if (page.all && length != 28) {
            return invalidFieldInParameters();
        }
        if (page.type == 1) {
            page.protocol = list[at + 8] & 0x0F;
            std::copy_n(list.begin() + at + (page.protocol == 6 ? 12 : 16), 8, page.identifier.begin());
        } else {
            std::copy_n(list.begin() + at + 8, 16, page.identifier.begin());
        }
        for (std::size_t d = at + 32; d < at + 4 + length; d += 20) {
            const std::uint8_t* lun = list.data() + d + 4;
            // Accepts only flat-space LUNs, the form flatLun writes, and both LUN fields must name
            // the same drive.
            if ((lun[0] & 0xC0) != 0x40 || !std::equal(lun, lun + 2, list.data() + d + 12)) {
                return invalidFieldInParameters();
            }
            const std::uint16_t drive = static_cast<std::uint16_t>((lun[0] & 0x3F) << 8 | lun[1]);
            if (drive >= box.maxLogicalDrives) {
                return invalidFieldInParameters();
            }
            page.drives.insert(drive);
        }
        // Type and identifier decide whose entry it is. Two pages for the same initiator in one
        // request therefore end as one entry, the later one.
        const auto same = std::find_if(pages.begin(), pages.end(), [&page](const AccessPage& p) {
            return p.type == page.type && p.identifier == page.identifier;
        });
        if (same != pages.end()) {
            *same = page;
        } else {
            pages.push_back(page);
        }
        at += 4 + length;
    }
    // Checked after merging, since replacing an entry does not lengthen the list. A full list can
    // still be changed this way.
    if (pages.size() > kMostAccessPages) {
        return invalidFieldInParameters();
    }
    state["accessList"] = accessListState(pages);
    state["accessListEnabled"] = true;
    return accepted(state, box);
}

// ACCESS CONTROL OUT 0x01: enforcement off; the list is kept.
ScsiResult disableAccessList(const Box& box, json& state, const ScsiRequest& request) {
    Bytes list;
    // 12 bytes are enough here: 4 bytes and then the key. This action does not compare the
    // generation, but raises it like the others.
    if (!outParameters(request, 12, list)) {
        return Kestrel::parameterListLength();
    }
    if (!keyOpens(box, list.data() + 4)) {
        return invalidFieldInParameters();
    }
    state["accessListEnabled"] = false;
    return accepted(state, box);
}

ScsiResult accessControlOut(const Box& box, json* state, const ScsiRequest& request) {
    if (request.cdbLength < 2) {
        return invalidFieldInCdb();
    }
    const std::uint8_t action = request.cdb[1] & 0x1F;
    // Unknown actions are refused before the state is needed, so they get a normal answer even
    // where no writable state was passed.
    if (action != 0x19 && action != 0x00 && action != 0x01) {
        return invalidFieldInCdb();
    }
    if (state == nullptr) {
        // A mistake of the calling code, not of the sender: a command that may change the box was
        // passed on without a writable host.
        throw std::logic_error("a request that changes the storage box, on a state it may not change");
    }
    switch (action) {
    case 0x19: return maintainHostRecords(box, *state, request);
    case 0x00: return manageAccessList(box, *state, request);
    default: return disableAccessList(box, *state, request);
    }
}

// ---------------------------------------------------------------- BMIC

Bytes serverNameTable(const Box& box) {
    Bytes bytes(kServerNameBytes, 0);
    // One byte holds the count because at most 63 names are accepted; the second count byte stays
    // zero. bmicWrite reads both bytes as a little-endian number.
    bytes[0] = static_cast<std::uint8_t>(box.serverNames.size());
    std::size_t at = 2;
    for (const auto& [name, identifier] : box.serverNames) {
        std::copy(name.begin(), name.end(), bytes.begin() + at);
        std::copy(identifier.begin(), identifier.end(), bytes.begin() + at + 16);
        at += 32;
    }
    return bytes;
}

// BMIC 0xD8: selector 0 the initiators logged in to the box, 16 bytes each
// after an 8-byte header that counts them; selector 1 (other paths) none.
Bytes loggedIn(const Box& box, std::uint8_t selector) {
    // Collected first because the count sets the size of the answer. The pointers lead into the
    // box, which outlives this call.
    std::vector<const Initiator*> online;
    if (selector == 0) {
        for (const Initiator& initiator : box.initiators) {
            if (initiator.online) {
                online.push_back(&initiator);
            }
        }
    }
    // Each identifier fills 8 bytes of its 16-byte entry and the rest stays zero. Three initiators
    // online give 8 + 48 = 56 bytes.
    Bytes bytes(8 + 16 * online.size(), 0);
    putBigEndian(bytes, 0, 4, online.size());
    std::size_t at = 8;
    for (const Initiator* initiator : online) {
        std::copy(initiator->identifier.begin(), initiator->identifier.end(), bytes.begin() + at);
        at += 16;
    }
    return bytes;
}

// The caller has checked that the command block holds at least 10 bytes. Box answers are built
// here and take precedence; other BMIC commands go to the emulated drive controller when the box
// controller has one.
ScsiResult bmicRead(const Box& box, const BoxController& controller, const ScsiRequest& request) {
    const std::uint8_t* cdb = request.cdb;
    const std::uint16_t unit = static_cast<std::uint16_t>(cdb[1] | (cdb[9] << 8));
    const std::uint8_t command = cdb[6];
    const std::size_t asked = bigEndian(cdb + 7, 2);
    switch (command) {
    case 0x11: return answer(request, patched(controller, "0x11", identifyController(box, controller)), asked);
    case 0x64: return answer(request, patched(controller, "0x64", controllerParameters(box)), asked);
    case 0x66: return answer(request, patched(controller, "0x66", subsystemInformation(box, controller)), asked);
    case 0x70: return answer(request, patched(controller, "0x70", Bytes(sizeOf("SURFACE_STATUS"), 0)), asked);
    case 0x72: return answer(request, patched(controller, "0x72", Bytes(sizeOf("MNP_STATUS"), 0)), asked);
    case 0x82: return answer(request, patched(controller, "0x82", redundantParameters(box, controller)), asked);
    case 0xC1:
        if ((unit & 0xFF) != 0) {
            return invalidBmicCommand();  // the cache-LUN form: the box holds no such cache
        }
        return answer(request, patched(controller, "0xC1", cacheStatus(box)), asked);
    case 0xD7: return answer(request, serverNameTable(box), asked);
    case 0xD8: return answer(request, loggedIn(box, cdb[2]), asked);
    default:
        if (controller.drives) {
            return driveControllerCommand(controller, request);
        }
        return invalidBmicCommand();
    }
}

// The data block of a BMIC write, exactly `size` bytes of it.
bool writeBlock(const ScsiRequest& request, std::size_t size, Bytes& block) {
    // Both the data and the length in the command block must cover the full size. More is allowed,
    // but the surplus is ignored.
    if (request.direction != DataDirection::ToDevice || request.data == nullptr || request.dataLength < size ||
        bigEndian(request.cdb + 7, 2) < size) {
        return false;
    }
    block.assign(request.data, request.data + size);
    return true;
}

ScsiResult bmicWrite(const Box& box, std::size_t position, json* state, const ScsiRequest& request) {
    const std::uint8_t command = request.cdb[6];
    if (command != 0x63 && command != 0x81 && command != 0xD6) {
        return invalidBmicCommand();
    }
    // Stands after the command check, so an unsupported write gets its normal refusal even on a
    // state that may not change.
    if (state == nullptr) {
        throw std::logic_error("a request that changes the storage box, on a state it may not change");
    }
    Bytes block;
    ScsiResult result;
    switch (command) {
    case 0x63: {  // controller parameters, the box name among them
        if (!writeBlock(request, sizeOf("CONTROLLER_PARAMETERS"), block)) {
            return invalidFieldInCdb();
        }
        const auto& name = fieldOf("CONTROLLER_PARAMETERS", "sHardwareName");
        // The field need not end in a zero byte. Building the string first adds one, so the strlen
        // below stops at the field's end at the latest and cuts the padding off.
        std::string text(block.begin() + name.offset, block.begin() + name.offset + name.size);
        text.resize(std::strlen(text.c_str()));
        (*state)["hardwareName"] = text;
        (*state)["parameters"] = hex(block.data(), block.size());
        break;
    }
    case 0x81: {  // redundant-controller parameters of the addressed controller
        if (!writeBlock(request, sizeOf("REDUNDANT_CONTROLLER_PARAMETERS"), block)) {
            return invalidFieldInCdb();
        }
        (*state)["controllers"][position]["redundantParameters"] = hex(block.data(), block.size());
        break;
    }
    default: {  // 0xD6 the server-name table
        if (!writeBlock(request, kServerNameBytes, block)) {
            return invalidFieldInCdb();
        }
        // Little-endian and read in full, so a count such as 0x0100 is seen as 256 and refused
        // instead of passing as 0. With at most 63 records, the last ends at byte 2018 of 2048.
        const std::size_t count = block[0] | (block[1] << 8);
        if (count > kMostServerNames) {
            return invalidFieldInParameters();
        }
        json names = json::array();
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t* record = block.data() + 2 + 32 * i;
            std::string name(record, record + 16);
            name.resize(std::strlen(name.c_str()));
            names.push_back(json{{"name", name}, {"identifier", hex(record + 16, 16)}});
        }
        (*state)["serverNames"] = names;
        break;
    }
    }
    (void)box;
    result.stateChanged = true;
    return result;
}

// Periphery and chassis get the first look at each command, and an empty optional means it is not
// theirs. Only then do the box's own commands follow, and last the emulated drive controller, if
// there is one. The order decides who answers when two could.
ScsiResult boxCommand(const Box& box, std::size_t position, json* state, const ScsiRequest& request) {
    const BoxController& controller = box.controllers[position];
    const std::uint8_t* cdb = request.cdb;
    // The callback lets the periphery code get the 0x82 block of any controller of the box by its
    // position, without knowing the Box type.
    if (std::optional<ScsiResult> periphery = answerBoxPeriphery(
            state, position, box.controllers.size(),
            [&box](std::size_t k) { return redundantParameters(box, box.controllers[k]); }, request)) {
        return *periphery;
    }
    if (std::optional<ScsiResult> chassis = answerBoxChassis(controller.drives.get(), state, position, request)) {
        return *chassis;
    }
    switch (cdb[0]) {
    case 0x12: {  // INQUIRY
        if (request.cdbLength < 6 || request.direction != DataDirection::FromDevice) {
            return invalidFieldInCdb();
        }
        // Only the standard inquiry is answered here; requests for vital product data or with a
        // page code are refused.
        if ((cdb[1] & 0x01) != 0 || cdb[2] != 0) {
            return invalidFieldInCdb();
        }
        return answer(request, standardInquiry(box), bigEndian(cdb + 3, 2));
    }
    case 0x86:  // ACCESS CONTROL IN
        // Without host modes, only the access list action is known to the box and the others look
        // like an unsupported command. A block too short to hold the action goes on to
        // accessControlIn, which refuses it by its length.
        if (!box.hostModesModelled && request.cdbLength >= 2 && (cdb[1] & 0x1F) != 0x00) {
            return invalidOpcode();
        }
        return accessControlIn(box, request);
    case 0x87:  // ACCESS CONTROL OUT
        return accessControlOut(box, state, request);
    case 0x26:  // BMIC read
        if (request.cdbLength < 10 || request.direction != DataDirection::FromDevice) {
            return invalidFieldInCdb();
        }
        return bmicRead(box, controller, request);
    case 0x27:  // BMIC write
        // The direction is not checked here but in writeBlock, after the command itself is
        // recognised.
        if (request.cdbLength < 10) {
            return invalidFieldInCdb();
        }
        return bmicWrite(box, position, state, request);
    default:
        if (controller.drives) {
            return driveControllerCommand(controller, request);
        }
        return invalidOpcode();
    }
}


std::array<std::uint8_t, 8> boxLun(std::size_t position) {
    // The first controller gets 01 00 00 01 00 00 00 00 and the second 01 00 00 02 00 00 00 00.
    // Requests are matched against exactly these bytes and addStorageBoxLuns reports the same
    // ones, so both must go through this function.
    return {kLunFirstByte, 0, 0, static_cast<std::uint8_t>(position + 1), 0, 0, 0, 0};
}

}  // namespace

// Returns false, with the result untouched, when the host has no box or the LUN is not one of its
// controllers; the caller can then handle the request otherwise. A null writableHost means the
// state may not change, and commands that would change it then throw std::logic_error.
bool answerStorageBox(const json& host, json* writableHost, const ScsiRequest& request, ScsiResult& result) {
    Box box;
    if (!boxOf(host, box)) {
        return false;
    }
    for (std::size_t k = 0; k < box.controllers.size(); ++k) {
        if (request.lun == boxLun(k)) {
            // Must describe the same host as `host`: the box is read from there and the changes
            // are written here.
            json* state = writableHost != nullptr ? &(*writableHost)["storageSystem"] : nullptr;
            try {
                // An empty command is answered at once, because boxCommand reads the first byte
                // without checking.
                result = request.cdb == nullptr || request.cdbLength == 0 ? invalidOpcode()
                                                                           : boxCommand(box, k, state, request);
            } catch (const BoxError& error) {
                throw ControllerStateError("storageSystem." + error.field, error.what);
            }
            return true;
        }
    }
    return false;
}

// Hosts cabled to one box each hold a full copy of its state. After a change through one host,
// this brings the others along. `before` must be a copy taken before the change, since it is the
// only way to tell which hosts had the same box.
void shareStorageBoxChange(json& machine, std::size_t position, const json& before) {
    json& controllers = machine["controllers"];
    const json& after = controllers[position]["storageSystem"];
    for (std::size_t i = 0; i < controllers.size(); ++i) {
        json& other = controllers[i];
        // The changed host itself is skipped. A host whose description differed from the old state
        // belongs to another box and is left alone.
        if (i != position && other.is_object() && other.contains("storageSystem") && other["storageSystem"] == before) {
            other["storageSystem"] = after;
        }
    }
}

void addStorageBoxLuns(const json& host, std::uint8_t flags, std::vector<std::uint8_t>& list) {
    Box box;
    // The flags and the 8-byte header are checked before the state is read, so a list that gets no
    // box LUNs does not fail over a bad description.
    if ((flags != 0x00 && flags != 0x40) || list.size() < 8 || !boxOf(host, box)) {
        return;
    }
    for (std::size_t k = 0; k < box.controllers.size(); ++k) {
        const std::array<std::uint8_t, 8> lun = boxLun(k);
        list.insert(list.end(), lun.begin(), lun.end());
    }
    // The header holds the byte count of the LUNs without the header itself. One LUN already
    // listed and two box controllers make 32 bytes, so 24 is written.
    putBigEndian(list, 0, 4, list.size() - 8);
}

// Reads every box once so that errors surface with file and path, and makes sure that hosts naming
// the same chassis describe it identically. shareStorageBoxChange depends on that, as it finds the
// hosts of a box by equal state.
void validateStorageSystems(const json& machine, const std::string& file) {
    const json* controllers = machine.is_object() ? member(machine, "controllers") : nullptr;
    if (controllers == nullptr || !controllers->is_array()) {
        return;
    }
    // chassis serial number -> (first description, its path)
    std::map<std::string, std::pair<const json*, std::string>> seen;
    for (std::size_t i = 0; i < controllers->size(); ++i) {
        const json& host = (*controllers)[i];
        const json* state = host.is_object() ? member(host, "storageSystem") : nullptr;
        if (state == nullptr) {
            continue;
        }
        const std::string path = "controllers[" + std::to_string(i) + "].storageSystem";
        Box box;
        try {
            box = readBox(*state);
        } catch (const BoxError& error) {
            throwFieldError(file, path + (error.field.empty() ? std::string() : "." + error.field), error.what);
        }
        // emplace keeps the first description of a chassis, and each later one is compared with it
        // as JSON. A default written out in one copy and left out in another therefore counts as a
        // difference, although both read as the same Box.
        const auto [found, added] = seen.emplace(box.chassis, std::make_pair(state, path));
        if (!added && *found->second.first != *state) {
            throwFieldError(file, path,
                            "describes the box of chassis serial number \"" + box.chassis + "\" otherwise than " +
                                found->second.second);
        }
    }
}

}  // namespace Emulator
