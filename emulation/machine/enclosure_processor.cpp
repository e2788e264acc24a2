/*
 * Emulates the SCSI processor of a disk enclosure, whose whole state is one JSON object.
 * answerEnclosureProcessor builds replies of fixed layout from its fields without changing them;
 * enclosureProcessorFault holds those fields to the widths the layouts can carry.
 * writeEnclosureProcessor collects a firmware download in the object across several commands, has
 * the finished image checked, and then either activates it or keeps its version for a later
 * activation. Activation makes the processor absent for a while, which enclosureProcessorAbsent
 * tells from the stored time and run mark. Configuration mode commands are handed on to separate
 * functions.
 */
#include "emulation/machine/enclosure_processor.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "common/hex.h"
#include "emulation/machine/firmware_image.h"
#include "emulation/machine/json_fields.h"

namespace Emulator {

namespace {

using nlohmann::json;

constexpr std::size_t kInquiryLength = 96;
// Room for a 4-byte header and 19 records of 8 bytes, 156 bytes in all; the last 8 stay zero.
constexpr std::size_t kVersionsLength = 164;
constexpr std::size_t kMaxComponents = 19;
constexpr std::size_t kPageLength = 1032;
// With the 4-byte page header this makes 255 bytes, and the length still fits the page's single
// length byte.
constexpr std::size_t kMaxSerial = 251;
constexpr std::size_t kElementTypes = 22;

// Writes exactly width bytes, cutting longer text and padding shorter: "AB" with width 4 and a
// space gives "AB" and two spaces. It doesn't grow the vector, so at + width must lie within it.
void put(std::vector<std::uint8_t>& bytes, std::size_t at, std::size_t width, const std::string& text, char pad) {
    for (std::size_t i = 0; i < width; ++i) {
        bytes[at + i] = static_cast<std::uint8_t>(i < text.size() ? text[i] : pad);
    }
}

// Status 2 is CHECK CONDITION and sense key 5 is ILLEGAL REQUEST. Callers here pass 0x20 for an
// unknown command, 0x24 for a bad field in the command block and 0x2C for a wrong sequence.
ProcessorAnswer illegal(std::uint8_t asc) {
    ProcessorAnswer a;
    a.status = 2;
    a.senseKey = 5;
    a.asc = asc;
    return a;
}

std::vector<std::uint8_t> serialPage(const json& processor) {
    const std::string serial = fieldText(processor, "serialNumber");
    std::vector<std::uint8_t> page(4 + serial.size(), 0);
    page[0] = 0x0D;
    page[1] = 0x80;
    page[3] = static_cast<std::uint8_t>(serial.size());
    put(page, 4, serial.size(), serial, ' ');
    return page;
}

// The answer keeps its 164 bytes however many components there are; only the length in the header
// tells how many records count. Record k starts at 4 + 8 * k, with the tag first, the kind two
// bytes on and the version in its last four bytes. Three components give a length of 24.
std::vector<std::uint8_t> componentVersions(const json& processor) {
    std::vector<std::uint8_t> answer(kVersionsLength, 0);
    const auto found = processor.find("components");
    std::size_t k = 0;
    if (found != processor.end() && found->is_array()) {
        for (; k < found->size() && k < kMaxComponents; ++k) {
            const json& component = (*found)[k];
            answer[4 + 8 * k] = static_cast<std::uint8_t>(fieldNumber(component, "tag", 0x10));
            answer[6 + 8 * k] = static_cast<std::uint8_t>(fieldNumber(component, "kind", 0));
            put(answer, 8 + 8 * k, 4, fieldText(component, "version"), '\0');
        }
    }
    // The length of the records that follow the header, big-endian.
    const std::size_t length = 8 * k;
    answer[2] = static_cast<std::uint8_t>(length >> 8);
    answer[3] = static_cast<std::uint8_t>(length);
    return answer;
}

// Null stands for a missing list and for one that isn't an array; enclosureProcessorFault tells
// the two apart with contains.
const json* elementTypes(const json& processor) {
    const auto found = processor.find("elementTypes");
    return found != processor.end() && found->is_array() ? &*found : nullptr;
}

// Page 1 after its enclosure descriptor: one type descriptor header each,
// the count of its elements in byte 1. Page 7: per type its overall
// descriptor (a version of 4 characters, or none) and its element
// descriptors of 4 characters each.
void elementPages(const json& processor, std::uint8_t code, std::vector<std::uint8_t>& page) {
    const json* types = elementTypes(processor);
    // Runs over all 22 types even when the list is shorter, so both pages describe the same types
    // in the same order; a type without an entry has no elements.
    for (std::size_t i = 0; i < kElementTypes; ++i) {
        const json* type = types != nullptr && i < types->size() ? &(*types)[i] : nullptr;
        // value() throws on an entry that isn't an object, so the list must have passed
        // enclosureProcessorFault.
        const json versions = type != nullptr ? type->value("versions", json::array()) : json::array();
        const std::size_t count = versions.size();
        if (code == 1) {
            page.insert(page.end(), {static_cast<std::uint8_t>(i + 1), static_cast<std::uint8_t>(count), 0, 0});
            continue;
        }
        const std::string overall = type != nullptr ? fieldText(*type, "overall") : std::string();
        // The last byte is the length of the text that follows. A type with an overall text and
        // two versions takes 4 + 4 + 2 * 8 = 24 bytes on page 7.
        page.insert(page.end(), {0, 0, 0, static_cast<std::uint8_t>(overall.empty() ? 0 : 4)});
        if (!overall.empty()) {
            page.resize(page.size() + 4, 0);
            put(page, page.size() - 4, 4, overall, '\0');
        }
        for (std::size_t k = 0; k < count; ++k) {
            // A 4-byte header with length 4 and room for the text, which is then written over the
            // last four bytes.
            page.insert(page.end(), {0, 0, 0, 4, 0, 0, 0, 0});
            put(page, page.size() - 4, 4, versions[k].is_string() ? versions[k].get<std::string>() : std::string(), '\0');
        }
    }
}

std::vector<std::uint8_t> diagnosticPage(const json& processor, std::uint8_t code) {
    // Page 1 starts with an 8-byte header and a 40-byte enclosure descriptor, so its type headers
    // begin at byte 48. Page 7 has the header only.
    std::vector<std::uint8_t> page(code == 1 ? 48 : 8, 0);
    page[0] = code;
    if (code == 1) {
        page[10] = static_cast<std::uint8_t>(kElementTypes);
        page[11] = 36;  // the enclosure descriptor's length
        put(page, 44, 4, fieldText(processor, "enclosureRevision"), ' ');
    }
    elementPages(processor, code, page);
    // The length leaves out the first four bytes. It is taken after the descriptors are appended:
    // page 1 has 48 + 22 * 4 = 136 bytes and so reports 132.
    const std::size_t length = page.size() - 4;
    page[2] = static_cast<std::uint8_t>(length >> 8);
    page[3] = static_cast<std::uint8_t>(length);
    return page;
}

// A missing field passes; a present one must be a string, so a null value fails.
bool textAtMost(const json& processor, const char* name, std::size_t width) {
    const auto found = processor.find(name);
    return found == processor.end() || (found->is_string() && found->get<std::string>().size() <= width);
}

}  // namespace

std::vector<std::uint8_t> enclosureProcessorInquiry(const json& processor) {
    std::vector<std::uint8_t> inquiry(kInquiryLength, 0);
    inquiry[0] = 0x0D;
    inquiry[2] = 0x05;
    inquiry[3] = 0x02;
    // The additional length counts the bytes after byte 4: 96 - 5 = 91.
    inquiry[4] = static_cast<std::uint8_t>(kInquiryLength - 5);
    // The default applies only when the field is missing; an empty vendor given in the machine
    // file is kept and shows as spaces.
    const std::string vendor = processor.contains("vendor") ? fieldText(processor, "vendor") : std::string("ZX");
    put(inquiry, 8, 8, vendor, ' ');
    put(inquiry, 16, 16, fieldText(processor, "product"), ' ');
    put(inquiry, 32, 4, fieldText(processor, "revision"), ' ');
    return inquiry;
}

// Every case that reads beyond the first command byte checks cdbLength first. The data is returned
// whole: the allocation length in the command block isn't applied here.
ProcessorAnswer answerEnclosureProcessor(const json& processor, const std::uint8_t* cdb, std::size_t cdbLength) {
    if (cdb == nullptr || cdbLength == 0) {
        return illegal(0x20);
    }
    ProcessorAnswer a;
    switch (cdb[0]) {
    case 0x00:  // TEST UNIT READY
        return a;
    case 0x12:  // INQUIRY
        if (cdbLength < 6) {
            return illegal(0x24);
        }
        // Without the EVPD bit this is the standard inquiry. With it, byte 2 names the page: 0x80
        // is the serial number and 0x00 the list of these two pages.
        if ((cdb[1] & 0x01) == 0) {
            a.data = enclosureProcessorInquiry(processor);
        } else if (cdb[2] == 0x80) {
            a.data = serialPage(processor);
        } else if (cdb[2] == 0x00) {
            a.data = {0x0D, 0x00, 0x00, 0x02, 0x00, 0x80};
        } else {
            return illegal(0x24);
        }
        return a;
    case 0x3C:  // READ BUFFER
        if (cdbLength < 10 || (cdb[1] & 0x1F) != 0x01 || cdb[2] != 0xD0) {
            return illegal(0x24);
        }
        a.data = componentVersions(processor);
        return a;
    case 0x1C:  // RECEIVE DIAGNOSTIC RESULTS
        // The page code in byte 2 counts only with the PCV bit set, so a request without that bit
        // is refused.
        if (cdbLength < 6 || (cdb[1] & 0x01) == 0 || (cdb[2] != 0x01 && cdb[2] != 0x07)) {
            return illegal(0x24);
        }
        a.data = diagnosticPage(processor, cdb[2]);
        // Padding comes after the page length was written, so the header still counts the
        // descriptors alone. max keeps resize from cutting a longer page.
        a.data.resize(std::max(a.data.size(), kPageLength), 0);
        return a;
    case 0x26:  // configuration mode
        return answerProcessorMode(processor, cdb, cdbLength);
    default:
        return illegal(0x20);
    }
}

// Returns an empty string for a valid object, otherwise the path of the first bad field below the
// processor and the reason, such as ".product: must be text of at most 16 characters". The leading
// dot or colon lets a caller put its own path in front.
std::string enclosureProcessorFault(const json& processor) {
    if (!processor.is_object()) {
        return ": must be an object";
    }
    // The widths match those that put writes in the inquiry and on page 1; a longer text would be
    // cut there without notice.
    const struct {
        const char* name;
        std::size_t width;
    } texts[] = {{"product", 16}, {"vendor", 8}, {"revision", 4}, {"serialNumber", kMaxSerial},
                 {"enclosureRevision", 4}};
    for (const auto& text : texts) {
        if (!textAtMost(processor, text.name, text.width)) {
            return std::string(".") + text.name + ": must be text of at most " + std::to_string(text.width) +
                   " characters";
        }
    }
    if (const json* types = elementTypes(processor)) {
        std::size_t bytes = 8;
        if (types->size() > kElementTypes) {
            return ".elementTypes: must be an array of at most 22 entries";
        }
        for (std::size_t i = 0; i < types->size(); ++i) {
            const json& t = (*types)[i];
            const std::string at = ".elementTypes[" + std::to_string(i) + "]";
            // value() may only be called on an object, so anything else gets a null here and is
            // refused by the next test.
            const json versions = t.is_object() ? t.value("versions", json::array()) : json();
            if (!t.is_object() || !versions.is_array() || versions.size() > 255 || !textAtMost(t, "overall", 4)) {
                return at + ": must be an object with \"versions\" (at most 255) and \"overall\" (at most 4 characters)";
            }
            for (const json& v : versions) {
                if (!v.is_string() || v.get<std::string>().size() > 4) {
                    return at + ".versions: must be texts of at most 4 characters";
                }
            }
            bytes += 4 + (fieldText(t, "overall").empty() ? 0 : 4) + 8 * versions.size();
        }
        if (bytes > kPageLength) {
            return ".elementTypes: must fit the 1032-byte element descriptor page";
        }
    } else if (processor.contains("elementTypes")) {
        return ".elementTypes: must be an array of at most 22 entries";
    }
    const auto components = processor.find("components");
    if (components == processor.end()) {
        return std::string();
    }
    if (!components->is_array() || components->size() > kMaxComponents) {
        return ".components: must be an array of at most 19 entries";
    }
    for (std::size_t i = 0; i < components->size(); ++i) {
        const json& c = (*components)[i];
        const std::string at = ".components[" + std::to_string(i) + "]";
        // The kind is required while the tag may be missing. Both must be stored as unsigned
        // numbers, which rules out negative and fractional values, and must fit the single byte
        // they get in the answer.
        if (!c.is_object() || !c.contains("kind") || !c["kind"].is_number_unsigned() ||
            c["kind"].get<std::uint64_t>() > 255) {
            return at + ".kind: must be a number of 0 to 255";
        }
        if (c.contains("tag") && (!c["tag"].is_number_unsigned() || c["tag"].get<std::uint64_t>() > 255)) {
            return at + ".tag: must be a number of 0 to 255";
        }
        if (!textAtMost(c, "version", 4)) {
            return at + ".version: must be text of at most 4 characters";
        }
    }
    return std::string();
}

}  // namespace Emulator

namespace Emulator {

namespace {

// Added to the verdict of a refused image, so that the information field of the answer tells the
// reason for the refusal.
constexpr std::uint32_t kRefusalBase = 0x100;
constexpr std::uint64_t kDefaultResetMilliseconds = 1000;
// The largest number that the 3-byte offset and length fields of the command can hold.
constexpr std::size_t kLargestDownload = 0xFFFFFF;

std::string toHex(const std::vector<std::uint8_t>& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// Stops at the first pair that isn't hexadecimal and ignores an odd last digit: "0A1B2" gives
// 0x0A, 0x1B.
std::vector<std::uint8_t> fromHex(const std::string& text) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        const int high = Common::HexDigit(static_cast<std::uint8_t>(text[i]));
        const int low = Common::HexDigit(static_cast<std::uint8_t>(text[i + 1]));
        if (high < 0 || low < 0) break;
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return bytes;
}

ProcessorAnswer refused(std::uint32_t information) {
    ProcessorAnswer a = illegal(0x2C);
    a.information = information;
    return a;
}

// Grows the image when needed, with zeros in the gap, and never shrinks it. Four bytes placed at
// offset 8 of a 4-byte image make it 12 bytes long, with bytes 4 to 7 zero.
void place(std::vector<std::uint8_t>& image, std::size_t offset, const std::uint8_t* data, std::size_t length) {
    if (image.size() < offset + length) image.resize(offset + length, 0);
    std::copy(data, data + length, image.begin() + static_cast<std::ptrdiff_t>(offset));
}

// The data records of S-record text placed at their addresses; false for text that is no S-record.
bool placeSRecords(std::vector<std::uint8_t>& image, const std::uint8_t* text, std::size_t length) {
    std::size_t at = 0;
    while (at < length) {
        if (text[at] == '\r' || text[at] == '\n') {
            ++at;
            continue;
        }
        // A record needs "S", its type and two count digits before one of them may be read.
        if (at + 4 > length || text[at] != 'S') return false;
        const int type = Common::HexDigit(text[at + 1]);
        const int high = Common::HexDigit(text[at + 2]);
        const int low = Common::HexDigit(text[at + 3]);
        if (type < 0 || high < 0 || low < 0) return false;
        // The count covers the address, the data and the checksum byte, two digits for each byte.
        const std::size_t count = static_cast<std::size_t>(high * 16 + low);
        if (at + 4 + 2 * count > length) return false;
        std::vector<std::uint8_t> bytes;
        for (std::size_t i = 0; i < count; ++i) {
            const int h = Common::HexDigit(text[at + 4 + 2 * i]);
            const int l = Common::HexDigit(text[at + 5 + 2 * i]);
            if (h < 0 || l < 0) return false;
            bytes.push_back(static_cast<std::uint8_t>(h * 16 + l));
        }
        // Types 1, 2 and 3 carry data under an address of 2, 3 or 4 bytes. Records of another type
        // must still be well formed but place nothing.
        const std::size_t addressBytes = type == 1 ? 2 : type == 2 ? 3 : type == 3 ? 4 : 0;
        if (addressBytes != 0 && count >= addressBytes + 1) {
            std::size_t address = 0;
            for (std::size_t i = 0; i < addressBytes; ++i) address = address << 8 | bytes[i];
            if (address + count > kLargestDownload) return false;
            // For "S1", count 05 and address 0010, 5 - 2 - 1 = 2 data bytes go to offset 16, and
            // the next record starts 14 characters on. A later bad record leaves the earlier ones
            // in place, so on false the caller must drop the image.
            place(image, address, bytes.data() + addressBytes, count - addressBytes - 1);
        }
        at += 4 + 2 * count;
    }
    return true;
}

// The whole image's length as its header gives it, little-endian in bytes 12 to 15: 00 20 00 00 is
// 8192. Returns 0 while the header is incomplete.
std::size_t declaredLength(const std::vector<std::uint8_t>& image) {
    if (image.size() < kFirmwareHeaderSize) return 0;
    return static_cast<std::size_t>(image[12]) | static_cast<std::size_t>(image[13]) << 8 |
           static_cast<std::size_t>(image[14]) << 16 | static_cast<std::size_t>(image[15]) << 24;
}

// This run's mark on an absence: the clock is the run's own (virtual time
// starts afresh in every run), so a time another run stored says nothing here.
const std::string& runMark() {
    static const std::string mark = [] {
        std::random_device random;
        return std::to_string(random()) + "-" + std::to_string(random());
    }();
    return mark;
}

// Shows the first four characters of the version as the revision, then sends the processor away
// from now for "resetMilliseconds", or 1000 if that isn't an unsigned number. Mark and time go
// together, since enclosureProcessorAbsent ignores a time under another run's mark. A waiting
// deferred image is dropped.
void activate(json& processor, const std::string& version, std::uint64_t now) {
    processor["revision"] = version.substr(0, 4);
    processor["absentRun"] = runMark();
    const std::uint64_t away = processor.contains("resetMilliseconds") && processor["resetMilliseconds"].is_number_unsigned()
                                   ? processor["resetMilliseconds"].get<std::uint64_t>()
                                   : kDefaultResetMilliseconds;
    processor["absentUntil"] = now + away;
    processor.erase("deferred");
}

// An answer the processor's "inject" list forces on this WRITE BUFFER, its
// count going down; false when none is left.
bool injected(json& processor, ProcessorWrite& w) {
    const auto list = processor.find("inject");
    if (list == processor.end() || !list->is_array()) return false;
    for (json& rule : *list) {
        // An entry that isn't an object counts as used up, which keeps the assignment below from
        // throwing on it.
        const std::uint64_t times = rule.is_object() ? fieldNumber(rule, "times", 1) : 0;
        if (times == 0) continue;
        // The count is written back into the state, so a rule with 2 forces two answers and then
        // gives way to the next rule in the list.
        rule["times"] = times - 1;
        w.changed = true;
        if (fieldText(rule, "answer") == "taskSetFull") {
            w.answer.status = kTaskSetFull;
        } else {
            w.answer = illegal(0x29);
            w.answer.senseKey = 6;  // UNIT ATTENTION: power on or reset occurred
        }
        return true;
    }
    return false;
}

}  // namespace

bool enclosureProcessorWrites(const std::uint8_t* cdb, std::size_t cdbLength) {
    return cdb != nullptr && cdbLength >= 10 && (cdb[0] == 0x3B || cdb[0] == 0x27);
}

bool enclosureProcessorAbsent(const json& processor, std::uint64_t now) {
    // Restarted long ago when another run sent it away.
    if (fieldText(processor, "absentRun") != runMark()) {
        return false;
    }
    const auto until = processor.find("absentUntil");
    // The end is exclusive: at absentUntil itself the processor is back, and a reset time of 0
    // causes no absence.
    return until != processor.end() && until->is_number_unsigned() && until->get<std::uint64_t>() > now;
}

ProcessorWrite writeEnclosureProcessor(json& processor, const std::uint8_t* cdb, std::size_t cdbLength,
                                       const std::uint8_t* data, std::size_t length, std::uint64_t now) {
    // Handled before the injected answers, so configuration mode commands neither receive one nor
    // use up its count.
    if (cdb != nullptr && cdbLength >= 10 && cdb[0] == 0x27) {
        return writeProcessorMode(processor, cdb, cdbLength);
    }
    ProcessorWrite w;
    if (!enclosureProcessorWrites(cdb, cdbLength)) {
        w.answer = illegal(0x20);
        return w;
    }
    if (injected(processor, w)) {
        return w;
    }
    const std::uint8_t mode = cdb[1] & 0x1F;
    // Offset and length are 3-byte big-endian fields: 00 10 00 is 4096.
    const std::size_t offset = static_cast<std::size_t>(cdb[3]) << 16 | static_cast<std::size_t>(cdb[4]) << 8 | cdb[5];
    const std::size_t sent = static_cast<std::size_t>(cdb[6]) << 16 | static_cast<std::size_t>(cdb[7]) << 8 | cdb[8];
    if (mode == 0x0F) {
        const std::string deferred = fieldText(processor, "deferred");
        // Tests for the key as well as the text, so an image whose version is empty can still be
        // activated.
        if (deferred.empty() && !processor.contains("deferred")) {
            w.answer = refused(kRefusalBase + static_cast<std::uint32_t>(FirmwareVerdict::Incomplete));
            return w;
        }
        activate(processor, deferred, now);
        w.changed = w.activated = true;
        return w;
    }
    // The length in the command must equal the data really sent. These checks come before the
    // download is touched, so a refused command leaves earlier pieces in place.
    if ((mode != 0x07 && mode != 0x0E) || sent != length || (length > 0 && data == nullptr) ||
        offset + length > kLargestDownload) {
        w.answer = illegal(0x24);
        return w;
    }
    std::vector<std::uint8_t> image = fromHex(fieldText(processor, "download"));
    if (mode == 0x07) {
        // Mode 0x07 appends each piece to what is stored, while mode 0x0E places it at the offset
        // given.
        place(image, image.size(), data, length);
    } else if (offset == 0 && length > 0 && data[0] == 'S') {
        if (!placeSRecords(image, data, length)) {
            processor.erase("download");
            w.changed = true;
            w.answer = refused(kRefusalBase + static_cast<std::uint32_t>(FirmwareVerdict::NotAnImage));
            return w;
        }
    } else {
        place(image, offset, data, length);
    }
    w.changed = true;
    const std::size_t expected = declaredLength(image);
    // A complete header with an impossible length can't be cured by more data, so such an image
    // goes straight to the check instead of waiting.
    const bool headerBad = image.size() >= kFirmwareHeaderSize && (expected < kFirmwareHeaderSize || expected > kLargestDownload);
    // Still incomplete: the pieces are kept as text until the next command. With a declared length
    // of 8192, a first piece of 4096 bytes ends here and the second goes on to the check.
    if (image.size() < kFirmwareHeaderSize || (!headerBad && image.size() < expected)) {
        processor["download"] = toHex(image);
        return w;
    }
    // Removed before the verdict, so the next download starts empty whether this image is accepted
    // or refused.
    processor.erase("download");
    FirmwareImageInfo info;
    const FirmwareVerdict verdict = checkFirmwareImage(image.data(), image.size(), FirmwareKind::EnclosureProcessor,
                                                       fieldText(processor, "product"), &info);
    if (verdict != FirmwareVerdict::Accepted) {
        w.answer = refused(kRefusalBase + static_cast<std::uint32_t>(verdict));
        return w;
    }
    if (mode == 0x07) {
        activate(processor, info.version, now);
        w.activated = true;
    } else {
        // Only the version is kept, not the image. The processor stays present with its old
        // revision until mode 0x0F activates this one; another deferred image before that replaces
        // it.
        processor["deferred"] = info.version;
    }
    return w;
}

}  // namespace Emulator
