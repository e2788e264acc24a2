/*
 * Emulates the controllers of an external storage box that a host controller reaches by LUN.
 * Nothing is kept between calls: each entry point reads the box description afresh from JSON
 * through readBox, which checks the fields it reads and fills a Box. answerStorageBox then matches
 * the request's LUN and hands the command to boxCommand, which builds a zeroed structure, fills it
 * from the Box, and for BMIC reads lays the byte patches on top. addStorageBoxLuns uses the same
 * boxLun addresses, so listed and answered LUNs agree. validateStorageSystems runs the same reader
 * over a whole machine and compares descriptions that share a chassis serial number.
 */
#include "platform/emulator/kestrel/storage_box.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "dictionary/structure_table.h"
#include "platform/emulator/kestrel/controller_internal.h"
#include "platform/emulator/machine.h"
#include "schema/catalogue/hardware_ids.h"

namespace Emulator {

namespace {

using nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

// A box state that does not follow the schema: the field below
// "storageSystem" and what is wrong with it.
struct BoxError {
    // Path relative to "storageSystem", such as "controllers[1].slot"; empty when the whole
    // description is at fault. The catching function puts its own prefix before it.
    std::string field;
    std::string what;
};

[[noreturn]] void boxError(const std::string& field, const std::string& what) {
    throw BoxError{field, what};
}

// One controller of the box after its state has been checked. The numeric fields are already
// within the ranges the reader allows, so the answer builders use them as they are.
struct BoxController {
    std::string serial;
    std::uint8_t slot = 0;
    std::uint8_t status = 0;
    // Answer key, such as "0x82", to (offset, bytes) pairs in the order the state lists them. Each
    // pair was checked to fit its structure when it was read.
    std::map<std::string, std::vector<std::pair<std::size_t, Bytes>>> patches;
};

// The checked description of a box. The initial values here serve as the defaults: readBox passes
// product and firmware back in as fallbacks, so changing them here changes what an absent field
// means.
struct Box {
    std::string product = Schema::HardwareIds::ProductChalvornS1;
    std::string chassis;
    std::string firmware = "0100";
    std::string hardwareName;
    std::array<std::uint8_t, 8> nodeName{};
    std::uint8_t supportedModes = 0;
    std::uint8_t currentMode = 0;
    // Set by the presence of "hostModes", even with an empty array. An empty table is reported as
    // a bare header, while an absent one makes the whole command unknown.
    bool hostModesModelled = false;
    // Ordered by number, so the report lists the modes in ascending order whatever their order in
    // the state.
    std::map<std::uint8_t, std::string> hostModes;
    // Tells whether the state has an "accessKey" at all; only then is the key in a request
    // compared.
    bool keyChecked = false;
    std::string accessKey;
    std::vector<BoxController> controllers;
};

// Raising this needs more than a new number: the position is the fallback for "slot", and
// fallbacks are not checked against the highest value 1 that a given slot must respect. The error
// text for "controllers" also speaks of one or two.
constexpr std::size_t kMostBoxControllers = 2;
constexpr std::uint8_t kLunFirstByte = 0x01;

// ---------------------------------------------------------------- layouts

// A structure being filled by its dictionary field names.
class Block {
public:
    // The buffer has the full size of the structure and starts as zeros, so a field that is not
    // set reads as 0. Only the pointer to the name is kept, so the name must outlive the block;
    // the callers pass literals.
    explicit Block(const char* structure) : structure_(structure), bytes_(sizeOf(structure), 0) {}

    // Stores the value little-endian in as many bytes as the field has. For 128 in a two-byte
    // field that is 80 00. Higher bytes that do not fit are dropped, and the limit of 8 keeps the
    // shift below the 64 bits of the value.
    void set(const char* name, std::uint64_t value) {
        const auto& field = fieldOf(structure_, name);
        for (std::size_t i = 0; i < field.size && i < 8; ++i) {
            bytes_.at(field.offset + i) = static_cast<std::uint8_t>(value >> (8 * i));
        }
    }
    // Fills the whole field: a longer value is cut at the field's end and a shorter one is
    // followed by the pad character. No terminator is added to a value that fills the field.
    void text(const char* name, const std::string& value, char pad) {
        const auto& field = fieldOf(structure_, name);
        for (std::size_t i = 0; i < field.size; ++i) {
            bytes_.at(field.offset + i) = static_cast<std::uint8_t>(i < value.size() ? value[i] : pad);
        }
    }
    // Copies no more than the field holds; when the value is shorter, the rest of the field keeps
    // what it had.
    void raw(const char* name, const std::uint8_t* value, std::size_t length) {
        const auto& field = fieldOf(structure_, name);
        std::copy_n(value, std::min<std::size_t>(length, field.size), bytes_.begin() + field.offset);
    }
    Bytes& bytes() { return bytes_; }

private:
    const char* structure_;
    Bytes bytes_;
};

// The answers a box controller may patch, with their structures.
const char* patchableStructure(const std::string& key) {
    // Keys are compared character by character, so "0xc1" is not found. The structure named here
    // gives the size against which patches are checked, so it must be the one bmicRead answers
    // with under the same key.
    static const std::map<std::string, const char*> structures = {
        {"0x11", "IDENTIFY_CONTROLLER"}, {"0x64", "CONTROLLER_PARAMETERS"}, {"0x66", "SUBSYSTEM_PARAMETERS"},
        {"0x70", "SURFACE_STATUS"},      {"0x72", "MNP_STATUS"},            {"0x82", "REDUNDANT_CONTROLLER_PARAMETERS"},
        {"0xC1", "CACHE_CONFIG_STATUS"}};
    const auto found = structures.find(key);
    return found == structures.end() ? nullptr : found->second;
}

// ---------------------------------------------------------------- state reading

const json* member(const json& object, const char* name) {
    // The pointer leads into the object and is valid only as long as that object is. A field
    // present with the value null is returned like any other, so the readers below refuse it
    // instead of using their default.
    const auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

std::uint64_t number(const json& object, const char* name, const std::string& path, std::uint64_t fallback,
                     std::uint64_t highest) {
    const json* value = member(object, name);
    if (value == nullptr) {
        return fallback;
    }
    // The JSON library keeps signed and unsigned integers apart. A parsed 5 is unsigned, but a 5
    // stored from a C++ int is signed, so both kinds are accepted and only negatives and fractions
    // fail. The sign is tested before the value is read as unsigned.
    const bool whole = value->is_number_unsigned() || (value->is_number_integer() && value->get<std::int64_t>() >= 0);
    if (!whole || value->get<std::uint64_t>() > highest) {
        boxError(path + name, "must be a whole number from 0 to " + std::to_string(highest));
    }
    return value->get<std::uint64_t>();
}

std::string text(const json& object, const char* name, const std::string& path, const std::string& fallback,
                 std::size_t longest) {
    const json* value = member(object, name);
    if (value == nullptr) {
        return fallback;
    }
    // The size counts bytes, so a UTF-8 letter of two bytes uses up two of the allowed characters.
    // This bound is what lets later copies into fixed-width fields do without a check.
    if (!value->is_string() || value->get<std::string>().size() > longest) {
        boxError(path + name, "must be a text of at most " + std::to_string(longest) + " characters");
    }
    return value->get<std::string>();
}

// Checks the patches of one controller and stores them without applying them; patched() does that
// when an answer is built. An unknown key is an error, so a mistyped one does not silently leave
// an answer unchanged.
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
            // With the offset limited to size - 1, the subtraction size - offset below cannot wrap
            // around.
            const std::uint64_t offset = number(list[i], "offset", item + ".", 0, size - 1);
            const json* hex = member(list[i], "hex");
            Bytes bytes;
            if (hex == nullptr || !hex->is_string() || !parseHexBytes(hex->get<std::string>(), bytes)) {
                boxError(item + ".hex", "must be a string of hexadecimal digit pairs");
            }
            // In a structure of 64 bytes, for example, offset 60 leaves room for 4 bytes; a patch
            // of 5 is refused.
            if (bytes.size() > size - offset) {
                boxError(item + ".hex", "reaches past the end of the answer");
            }
            controller.patches[key].emplace_back(static_cast<std::size_t>(offset), std::move(bytes));
        }
    }
}

// Turns the JSON into a Box or throws BoxError at the first wrong field. The later code relies on
// the limits set here, above all the 16 bytes of a host-mode name, the 8 of the access key and the
// slot range. Fields it does not know are passed over.
Box readBox(const json& state) {
    if (!state.is_object()) {
        boxError("", "must be an object");
    }
    Box box;
    box.product = text(state, "productId", "", box.product, 16);
    box.chassis = text(state, "chassisSerialNumber", "", "", 32);
    box.firmware = text(state, "firmwareVersion", "", box.firmware, 4);
    // text() only sets the upper limit; this adds the lower one, so the revision fills its four
    // inquiry bytes exactly.
    if (box.firmware.size() != 4) {
        boxError("firmwareVersion", "must be a text of 4 characters");
    }
    box.hardwareName = text(state, "hardwareName", "", "", 32);
    if (const json* node = member(state, "nodeName")) {
        Bytes bytes;
        // The count must be tested before the copy below, which writes into an array of 8 bytes.
        if (!node->is_string() || !parseHexBytes(node->get<std::string>(), bytes) || bytes.size() != 8) {
            boxError("nodeName", "must be 16 hexadecimal digits");
        }
        std::copy(bytes.begin(), bytes.end(), box.nodeName.begin());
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
            // number() would quietly supply 0 for a missing number, so its presence is tested
            // first.
            if (member(mode, "number") == nullptr) {
                boxError(path + ".number", "is missing");
            }
            const auto n = static_cast<std::uint8_t>(number(mode, "number", path + ".", 0, 255));
            const std::string name = text(mode, "name", path + ".", "", 16);
            // emplace keeps the first entry when the number is taken; without this test a repeated
            // mode would vanish from the report unnoticed.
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
    // The tests run from left to right, so the pointer is known to be set and to lead to an array
    // before its size is used.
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
        // Without own values, controller 1 gets the serial number "ZRNBOXC1" and slot 1. The slot
        // tells the two apart in the 0x66 and 0x82 answers, but the LUN comes from the position in
        // the array, not from the slot.
        controller.serial = text(entry, "serialNumber", path + ".", "ZRNBOXC" + std::to_string(i), 32);
        controller.slot = static_cast<std::uint8_t>(number(entry, "slot", path + ".", i, 1));
        controller.status = static_cast<std::uint8_t>(number(entry, "status", path + ".", 0, 255));
        if (const json* answers = member(entry, "answers")) {
            readPatches(*answers, path + ".answers", controller);
        }
        box.controllers.push_back(std::move(controller));
    }
    return box;
}

// The box a host controller is cabled to; false when it is cabled to none.
bool boxOf(const json& host, Box& box) {
    // A host that is not an object counts as cabled to nothing here; only a box description that
    // is present can raise an error.
    const json* state = host.is_object() ? member(host, "storageSystem") : nullptr;
    if (state == nullptr) {
        return false;
    }
    try {
        box = readBox(*state);
    } catch (const BoxError& error) {
        // BoxError stays inside this file: this function turns it into a controller error,
        // validateStorageSystems into a machine error with the file name. A bad slot, for example,
        // is reported as field "storageSystem.controllers[1].slot".
        throw ControllerStateError("controller state: field \"storageSystem" +
                                   (error.field.empty() ? std::string() : "." + error.field) + "\" " + error.what);
    }
    return true;
}

// ---------------------------------------------------------------- results

// The controller's own result helpers: the box answers as its controllers do.
using Kestrel::answer;
using Kestrel::invalidBmicCommand;
using Kestrel::invalidFieldInCdb;
using Kestrel::invalidOpcode;

// ---------------------------------------------------------------- answers

Bytes patched(const BoxController& controller, const std::string& key, Bytes bytes) {
    // Patches go on after the structure is built, so they can override any byte, the length fields
    // included. They are applied in the order of the state; where two overlap, the later one wins.
    // The buffer keeps its size.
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

// Used by several answers, which must report the same limits; change the value here, not in a
// single builder.
constexpr std::uint16_t kMaxLogicalDrives = 32;
constexpr std::uint16_t kMaxPhysicalDrives = 128;
const char* const kVendorId = "ZX";

Bytes identifyController(const Box& box) {
    Block b("IDENTIFY_CONTROLLER");
    b.text("sRAMFirmwareRev", box.firmware, ' ');
    b.text("sROMFirmwareRev", box.firmware, ' ');
    b.set("bDrivesPerBus", 16);
    b.set("wMaximumLogicalDevicesSupported", kMaxLogicalDrives);
    b.set("wMaximumPhysicalDevicesSupported", kMaxPhysicalDrives);
    b.set("wMaximumPhysicalDrivesPerLogicalUnit", kMaxPhysicalDrives);
    // The total and the fixed length are both the size of the whole structure, because nothing of
    // variable length follows it.
    b.set("dwTotalStructureLength", b.bytes().size());
    b.set("dwFixedStructureLength", b.bytes().size());
    b.text("sVendorID", kVendorId, ' ');
    b.text("sProductID", box.product, ' ');
    return b.bytes();
}

// The name is padded with zero bytes, unlike the identification texts of the inquiry and of 0x11,
// which use blanks.
Bytes controllerParameters(const Box& box) {
    Block b("CONTROLLER_PARAMETERS");
    b.text("sHardwareName", box.hardwareName, '\0');
    b.set("dwTotalStructureLength", b.bytes().size());
    return b.bytes();
}

// Combines data of the whole box (chassis, node name, product) with the slot and serial number of
// the addressed controller, so the two controllers of a box differ only in the latter unless
// patched.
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

Bytes redundantParameters(const Box& box, const BoxController& controller) {
    Block b("REDUNDANT_CONTROLLER_PARAMETERS");
    b.set("bSupportedControllerModes", box.supportedModes);
    b.set("bCurrentControllerMode", box.currentMode);
    b.set("bControllerStatus", controller.status);
    // The reader admits only 0 or 1 as the slot, so this touches nothing but bit 0 of the flags.
    b.set("bSlotControlFlags", controller.slot);
    b.set("dwTotalStructureLength", b.bytes().size());
    b.set("wMaximumLogicalDevicesSupported", kMaxLogicalDrives);
    b.set("dwFixedStructureLength", b.bytes().size());
    return b.bytes();
}

Bytes cacheStatus() {
    Block b("CACHE_CONFIG_STATUS");
    b.set("wMaximumLogicalDevicesSupported", kMaxLogicalDrives);
    b.set("dwTotalStructureLength", b.bytes().size());
    b.set("dwFixedStructureLength", b.bytes().size());
    return b.bytes();
}

Bytes standardInquiry(const Box& box) {
    Bytes bytes(36, 0);
    bytes[0] = 0x0C;  // storage array controller
    bytes[2] = 0x05;
    bytes[3] = 0x02;
    // The length byte counts what follows it: 36 - 5 = 31.
    bytes[4] = static_cast<std::uint8_t>(bytes.size() - 5);
    // Writes a fixed-width text padded with blanks and cut at the width. Vendor, product and
    // revision take bytes 8 to 15, 16 to 31 and 32 to 35, which fills the buffer exactly; a wider
    // field would write past it.
    auto put = [&bytes](std::size_t at, std::size_t width, const std::string& value) {
        for (std::size_t i = 0; i < width; ++i) bytes[at + i] = static_cast<std::uint8_t>(i < value.size() ? value[i] : ' ');
    };
    put(8, 8, kVendorId);
    put(16, 16, box.product);
    put(32, 4, box.firmware);
    return bytes;
}

// ACCESS CONTROL IN, service action 0x18: the host-mode table, 20 bytes per
// mode after the 8-byte header (data length from byte 4, generation).
ScsiResult reportHostModes(const Box& box, const ScsiRequest& request) {
    const std::uint8_t* cdb = request.cdb;
    // Bytes 2 to 9 hold the key and bytes 10 to 13 the allocation length, so a shorter command
    // block must be refused before either is read.
    if (request.cdbLength < 14 || request.direction != DataDirection::FromDevice) {
        return invalidFieldInCdb();
    }
    if (box.keyChecked) {
        // A key shorter than 8 characters is compared with zero bytes behind it, so the request
        // must carry those zeros too. The reader's limit of 8 characters keeps the copy inside the
        // array.
        std::array<std::uint8_t, 8> expected{};
        std::copy(box.accessKey.begin(), box.accessKey.end(), expected.begin());
        if (!std::equal(expected.begin(), expected.end(), cdb + 2)) {
            return invalidFieldInCdb();  // the key in the command block does not open the table
        }
    }
    // Three modes give 8 + 3 * 20 = 68 bytes, and the length field, which does not count its own 4
    // bytes, holds 64.
    Bytes bytes(8 + 20 * box.hostModes.size(), 0);
    putBigEndian(bytes, 0, 4, bytes.size() - 4);
    std::size_t at = 8;
    for (const auto& [n, name] : box.hostModes) {
        bytes[at] = n;
        // The name starts 4 bytes into the entry, which leaves exactly the 16 bytes the reader
        // allows. Shorter names are followed by the zeros already there.
        std::copy(name.begin(), name.end(), bytes.begin() + at + 4);
        at += 20;
    }
    return answer(request, bytes, bigEndian(cdb + 10, 4));
}

// Needs a command block of at least 10 bytes, which boxCommand checks before calling. Each answer
// is built from the box, patched and handed on with the length the host asked for.
ScsiResult bmicRead(const Box& box, const BoxController& controller, const ScsiRequest& request) {
    const std::uint8_t* cdb = request.cdb;
    // The unit number is split: byte 1 holds the low half and byte 9 the high half, so 0x02 and
    // 0x01 give 0x0102. Bytes 7 and 8 between them hold the transfer length.
    const std::uint16_t unit = static_cast<std::uint16_t>(cdb[1] | (cdb[9] << 8));
    const std::uint8_t command = cdb[6];
    const std::size_t asked = bigEndian(cdb + 7, 2);
    // The key given to patched() must match the spelling in patchableStructure. A new patchable
    // read needs an entry there as well as a case here, or its patches are refused when the state
    // is read.
    switch (command) {
    case 0x11: return answer(request, patched(controller, "0x11", identifyController(box)), asked);
    case 0x64: return answer(request, patched(controller, "0x64", controllerParameters(box)), asked);
    case 0x66: return answer(request, patched(controller, "0x66", subsystemInformation(box, controller)), asked);
    // This answer and the next have no fields in the box state; they are all zeros except where a
    // patch sets bytes.
    case 0x70: return answer(request, patched(controller, "0x70", Bytes(sizeOf("SURFACE_STATUS"), 0)), asked);
    case 0x72: return answer(request, patched(controller, "0x72", Bytes(sizeOf("MNP_STATUS"), 0)), asked);
    case 0x82: return answer(request, patched(controller, "0x82", redundantParameters(box, controller)), asked);
    case 0xC1:
        if ((unit & 0xFF) != 0) {
            return invalidBmicCommand();  // the cache-LUN form: the box holds no such cache
        }
        return answer(request, patched(controller, "0xC1", cacheStatus()), asked);
    case 0xD7:  // server names and logged-in hosts: host access is not modelled
    case 0xD8:
        return invalidFieldInCdb();
    default:
        return invalidBmicCommand();
    }
}

// Dispatches on the operation code and checks length and direction for each command before its
// bytes are used. The caller has made sure that there is at least one byte.
ScsiResult boxCommand(const Box& box, const BoxController& controller, const ScsiRequest& request) {
    const std::uint8_t* cdb = request.cdb;
    switch (cdb[0]) {
    case 0x12: {  // INQUIRY
        if (request.cdbLength < 6 || request.direction != DataDirection::FromDevice) {
            return invalidFieldInCdb();
        }
        // Only the standard inquiry is answered: a request for vital product data, or one with a
        // page code, is refused.
        if ((cdb[1] & 0x01) != 0 || cdb[2] != 0) {
            return invalidFieldInCdb();
        }
        return answer(request, standardInquiry(box), bigEndian(cdb + 3, 2));
    }
    case 0x86:  // ACCESS CONTROL IN
        // Tested before the service action, so a box without host modes rejects the operation code
        // itself, whatever the action.
        if (!box.hostModesModelled) {
            return invalidOpcode();
        }
        // The service action is in the low five bits of byte 1, so the upper three are masked off.
        if (request.cdbLength < 2 || (cdb[1] & 0x1F) != 0x18) {
            return invalidFieldInCdb();
        }
        return reportHostModes(box, request);
    case 0x26:  // BMIC read
        if (request.cdbLength < 10 || request.direction != DataDirection::FromDevice) {
            return invalidFieldInCdb();
        }
        return bmicRead(box, controller, request);
    case 0x27:  // BMIC write: nothing of the box can be changed here
        return invalidBmicCommand();
    default:  // 0x87 ACCESS CONTROL OUT among them
        return invalidOpcode();
    }
}

std::array<std::uint8_t, 8> boxLun(std::size_t position) {
    // Byte 3 counts from 1, so position 0 has 1 there and position 1 has 2. Listing and answering
    // both use this function, which keeps them in step.
    return {kLunFirstByte, 0, 0, static_cast<std::uint8_t>(position + 1), 0, 0, 0, 0};
}

}  // namespace

bool answerStorageBox(const json& host, const ScsiRequest& request, ScsiResult& result) {
    Box box;
    // The box is read before the LUN is compared, so a malformed description throws even when the
    // request is for another device.
    if (!boxOf(host, box)) {
        return false;
    }
    for (std::size_t k = 0; k < box.controllers.size(); ++k) {
        // A false return leaves the result untouched, and the request remains for the caller to
        // answer.
        if (request.lun == boxLun(k)) {
            result = request.cdb == nullptr || request.cdbLength == 0 ? invalidOpcode()
                                                                       : boxCommand(box, box.controllers[k], request);
            return true;
        }
    }
    return false;
}

void addStorageBoxLuns(const json& host, std::uint8_t flags, std::vector<std::uint8_t>& list) {
    Box box;
    // The cheap tests come first, so a malformed box throws only for a list that would be
    // extended. The 8 bytes are the list header, which must exist because its length field is
    // rewritten below.
    if ((flags != 0x00 && flags != 0x40) || list.size() < 8 || !boxOf(host, box)) {
        return;
    }
    for (std::size_t k = 0; k < box.controllers.size(); ++k) {
        const std::array<std::uint8_t, 8> lun = boxLun(k);
        list.insert(list.end(), lun.begin(), lun.end());
    }
    // The length leaves out the 8-byte header and covers the entries that were in the list before.
    // A bare header plus two box controllers is 24 bytes, so 16 is stored.
    putBigEndian(list, 0, 4, list.size() - 8);
}

void validateStorageSystems(const json& machine, const std::string& file) {
    // A machine of another shape is passed over without an error here; this function judges only
    // the box descriptions.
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
            throw MachineError("emulated machine file " + file + ": field \"" + path +
                               (error.field.empty() ? std::string() : "." + error.field) + "\" " + error.what);
        }
        // The first description of a chassis is kept as the reference for later ones. The stored
        // pointer leads into the machine, which does not change during the loop.
        const auto [found, added] = seen.emplace(box.chassis, std::make_pair(state, path));
        // The JSON is compared as written, not the Box read from it. Two descriptions therefore
        // differ when one spells out "status": 0 and the other leaves it out, although both read
        // the same.
        if (!added && *found->second.first != *state) {
            throw MachineError("emulated machine file " + file + ": field \"" + path +
                               "\" describes the box of chassis serial number \"" + box.chassis +
                               "\" otherwise than " + found->second.second);
        }
    }
}

}  // namespace Emulator
