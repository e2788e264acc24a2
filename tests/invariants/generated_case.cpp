/*
 * Makes random test cases and the models they are built from. generateMachine draws a JSON
 * machine, and generateFault sometimes a fault rule for it. readCapture turns a captured
 * configuration into controllers, arrays and logical drives, and generateScript uses that model
 * together with the machine to write script lines that mostly fit what is there, with a few wrong
 * ones mixed in. Script::text and Script::xml then render the same lines in two forms. Random
 * choices come from the Rng passed in, so adding, dropping or reordering a draw changes whatever
 * is drawn after it.
 */
#include "invariants/generated_case.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <sstream>

#include "emulation/machine/machine.h"

namespace Invariants {

namespace {

// The lambda takes an unsigned char because std::toupper is undefined for negative values, which a
// plain char can hold.
std::string upper(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// Strips carriage returns as well as blanks and tabs. Text with nothing else in it returns early,
// since substr would throw if given npos as its start.
std::string trimmed(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return std::string();
    }
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Items that are empty after trimming are dropped, so "1:0, ,1:1" gives two items and an empty
// string gives none.
std::vector<std::string> splitList(const std::string& text)
{
    std::vector<std::string> items;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');) {
        item = trimmed(item);
        if (!item.empty()) {
            items.push_back(item);
        }
    }
    return items;
}

// Undoes splitList for items that hold no comma and no outer blanks. An empty list gives an empty
// string, so callers that need a value on the line must check first.
std::string joined(const std::vector<std::string>& items)
{
    std::string text;
    for (const std::string& item : items) {
        text += (text.empty() ? "" : ", ") + item;
    }
    return text;
}

// Works in one pass over the input, so the ampersand of an entity just written is not escaped
// again. Apostrophes can stay as they are because xml() puts attribute values in double quotes.
std::string xmlEscaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

}  // namespace

// Gives the nesting depth of the block a key opens, ignoring case, or 0 for a setting inside a
// block. xml() compares these numbers to decide which elements to close, so a deeper block must
// have the larger number.
int blockLevel(const std::string& key)
{
    const std::string word = upper(key);
    if (word == "CONTROLLER") {
        return 2;
    }
    if (word == "ARRAY" || word == "ARRAYR0" || word == "CACHINGARRAY") {
        return 3;
    }
    if (word == "LOGICALDRIVE" || word == "CACHINGLOGICALDRIVE") {
        return 4;
    }
    return 0;
}

std::string Script::text() const
{
    std::string out;
    for (const Line& line : lines) {
        // Controller and array blocks get an empty line before them; logical drives follow on
        // directly. The line {"Array", "A"} comes out as an empty line and then "Array= A".
        if (blockLevel(line.key) == 2 || blockLevel(line.key) == 3) {
            out += "\n";
        }
        out += line.key + "= " + line.value + "\n";
    }
    return out;
}

// The XML form the capture writes: each block an element with its ID, the
// block's own lines inside it, the blocks below it nested.
std::string Script::xml() const
{
    std::string out = "<?xml version=\"1.0\"?>\n<Config.document>\n";
    std::vector<std::string> open;  // element names, outermost first
    std::vector<int> levels;
    for (const Line& line : lines) {
        const int level = blockLevel(line.key);
        // ArrayR0 has level 3, so it ends an open array, but its value is a list of drives and not
        // an ID. It is written as a plain element and never pushed, so the lines after it belong
        // to the controller again.
        const bool opensWithId = level == 2 || (level == 3 && upper(line.key) != "ARRAYR0") || level == 4;
        if (level != 0) {
            // A new block closes the open ones at its own level or deeper. With levels 2, 3, 4
            // open, an Array line (3) closes the logical drive and the old array, leaves the
            // controller open and is itself indented by one tab. The two vectors must be pushed
            // and popped together, as the indent is taken from one and the names from the other.
            while (!levels.empty() && levels.back() >= level) {
                out += std::string(levels.size() - 1, '\t') + "</" + open.back() + ">\n";
                open.pop_back();
                levels.pop_back();
            }
        }
        const std::string indent(levels.size(), '\t');
        if (opensWithId) {
            out += indent + "<" + line.key + " ID=\"" + xmlEscaped(line.value) + "\">\n";
            open.push_back(line.key);
            levels.push_back(level);
        } else {
            out += indent + "<" + line.key + ">" + xmlEscaped(line.value) + "</" + line.key + ">\n";
        }
    }
    // What is still open at the end is closed innermost first, each end tag at the indent of its
    // start tag.
    while (!open.empty()) {
        out += std::string(open.size() - 1, '\t') + "</" + open.back() + ">\n";
        open.pop_back();
    }
    return out + "</Config.document>\n";
}

// The first match in capture order wins. An empty id matches nothing, because drives captured
// without an ID have an empty uniqueId and would otherwise be found by it. The result and *array
// point into this model, so they last only as long as its vectors are unchanged; *array is not
// written when nothing is found.
const CapturedLogicalDrive* CaptureModel::byUniqueId(const std::string& id, const CapturedArray** array) const
{
    for (const CapturedController& controller : controllers) {
        for (const CapturedArray& each : controller.arrays) {
            for (const CapturedLogicalDrive& drive : each.logicalDrives) {
                if (!id.empty() && drive.uniqueId == id) {
                    if (array != nullptr) {
                        *array = &each;
                    }
                    return &drive;
                }
            }
        }
    }
    return nullptr;
}

// A slot that is not in the capture gives 0, the same as a controller without logical drives.
std::size_t CaptureModel::logicalDriveCount(const std::string& slot) const
{
    std::size_t count = 0;
    for (const CapturedController& controller : controllers) {
        if (controller.slot == slot) {
            for (const CapturedArray& array : controller.arrays) {
                count += array.logicalDrives.size();
            }
        }
    }
    return count;
}

// Reads line by line with no separate parse state but the model itself: each line goes to the last
// controller, array or logical drive added so far. Values are kept as text exactly as they follow
// the prefix, and lines with no known prefix are ignored.
CaptureModel readCapture(const std::string& text)
{
    CaptureModel model;
    std::istringstream in(text);
    bool unassigned = false;
    for (std::string line; std::getline(in, line);) {
        // The flag lets the comment lines after this heading be read as drives, which go to the
        // last controller. It stays set until a line comes that is neither a heading nor such a
        // comment.
        if (line.rfind("; Unassigned Drives", 0) == 0) {
            unassigned = true;
            continue;
        }
        if (unassigned && line.rfind("; ", 0) == 0 && !model.controllers.empty()) {
            // "; 1I:1:3 (300 GB, SAS), 1I:1:4 (300 GB, SAS)"
            std::string rest = line.substr(2);
            // Names are cut at " (" and not at commas, since the text in brackets has commas too.
            // In the example the first name ends at offset 6, the search moves on past the closing
            // bracket, and skipping ", " lands on 1I:1:4. A missing bracket ends the line's list
            // without an error.
            std::size_t at = 0;
            while (at < rest.size()) {
                const std::size_t open = rest.find(" (", at);
                if (open == std::string::npos) {
                    break;
                }
                model.controllers.back().unassigned.push_back(trimmed(rest.substr(at, open - at)));
                const std::size_t close = rest.find(')', open);
                if (close == std::string::npos) {
                    break;
                }
                at = rest.find_first_not_of(", ", close + 1);
                if (at == std::string::npos) {
                    break;
                }
            }
            continue;
        }
        unassigned = false;
        // Returns what follows the prefix, or null when the line does not start with it. An empty
        // remainder is a non-null pointer to "", so the branch is still taken. The pointer looks
        // into line and must be copied before the next getline.
        const auto value = [&](const char* prefix) -> const char* {
            const std::size_t length = std::char_traits<char>::length(prefix);
            return line.compare(0, length, prefix) == 0 ? line.c_str() + length : nullptr;
        };
        if (const char* slot = value("Controller= SLOT ")) {
            model.controllers.push_back(CapturedController{});
            model.controllers.back().slot = slot;
        } else if (model.controllers.empty()) {
            // The order of this chain matters: each guard for an empty vector stands after the
            // branch that adds to it and before the branches that call back() on it. A
            // logical-drive line before the first array, for instance, is skipped here or at the
            // next guard.
            continue;
        } else if (const char* label = value("Array= ")) {
            model.controllers.back().arrays.push_back(CapturedArray{});
            model.controllers.back().arrays.back().label = label;
        } else if (model.controllers.back().arrays.empty()) {
            continue;
        } else if (const char* status = value("; Array Status is ")) {
            model.controllers.back().arrays.back().status = status;
        } else if (const char* drives = value("Drive= ")) {
            model.controllers.back().arrays.back().drives = splitList(drives);
        } else if (const char* spares = value("OnlineSpare= ")) {
            // "No" means there are no spares, so the list stays empty and does not gain a drive of
            // that name.
            if (std::string(spares) != "No") {
                model.controllers.back().arrays.back().spares = splitList(spares);
            }
        } else if (const char* number = value("LogicalDrive= ")) {
            model.controllers.back().arrays.back().logicalDrives.push_back(CapturedLogicalDrive{});
            model.controllers.back().arrays.back().logicalDrives.back().number = number;
        } else if (model.controllers.back().arrays.back().logicalDrives.empty()) {
            continue;
        } else {
            // Settings are matched only once a logical drive is open, and go to the latest one. If
            // a key comes twice for the same drive, the later value replaces the earlier.
            CapturedLogicalDrive& drive = model.controllers.back().arrays.back().logicalDrives.back();
            if (const char* raid = value("RAID= ")) {
                drive.raid = raid;
            } else if (const char* size = value("Size= ")) {
                drive.size = size;
            } else if (const char* blocks = value("; SizeBlocks= ")) {
                drive.sizeBlocks = blocks;
            } else if (const char* strip = value("StripSize= ")) {
                drive.stripSize = strip;
            } else if (const char* sectors = value("Sectors= ")) {
                drive.sectors = sectors;
            } else if (const char* caching = value("Caching= ")) {
                drive.caching = caching;
            } else if (const char* id = value("; VolumeUniqueID= ")) {
                drive.uniqueId = id;
            }
        }
    }
    return model;
}

// ---------------------------------------------------------------------------
// Machines

namespace {

// Drive sizes in 512-byte blocks: 72, 146, 300, 600 GB and 1 and 3 TB.
const std::vector<std::uint64_t> kDriveBlocks = {143374000ull, 286749488ull, 585937500ull,
                                                  1171875000ull, 1953525168ull, 5860533168ull};

// The RAID levels an array of `drives` may hold.
// The mirrors of three copies only in scripts: the controller offers them by
// its stripe limits, which the generated machines leave at the default.
std::vector<std::string> levelsFor(std::size_t drives, const json& features, bool inMachine = false)
{
    // RAID 0 goes in for any number of drives, so the list is never empty and can be handed to
    // rng.pick. Six drives with raid6 and adm give 0, 10, 5, 6 and 10ADM; with inMachine set the
    // last one is left out.
    std::vector<std::string> levels = {"0"};
    if (drives == 2) {
        levels.push_back("1");
    }
    if (drives >= 4 && drives % 2 == 0) {
        levels.push_back("10");
    }
    if (drives >= 3) {
        levels.push_back("5");
    }
    if (drives >= 4 && features.value("raid6", false)) {
        levels.push_back("6");
    }
    if (inMachine) {
        return levels;
    }
    if (drives == 3 && features.value("adm", false)) {
        levels.push_back("1ADM");
    }
    if (drives >= 6 && drives % 3 == 0 && features.value("adm", false)) {
        levels.push_back("10ADM");
    }
    return levels;
}

// Data drives per logical-drive block: what the level keeps of `drives`.
std::uint64_t dataDrives(const std::string& raid, std::uint64_t drives)
{
    // Turns room per drive into room for data: of six drives, RAID 10 keeps 3, 10ADM keeps 2 and
    // RAID 5 keeps 5. Levels not named here, such as 50, count every drive, so sizes drawn for
    // them can be too large.
    if (raid == "1" || raid == "10") {
        return drives / 2;
    }
    if (raid == "1ADM" || raid == "10ADM") {
        return drives / 3;
    }
    if (raid == "5") {
        return drives - 1;
    }
    if (raid == "6") {
        return drives - 2;
    }
    return drives;
}

}  // namespace

// Starts from the default machine's facts and its first controller, so a field not set here keeps
// the default's value. With small set, there are fewer controllers and drives, and the large drive
// counts are not drawn.
json generateMachine(Rng& rng, bool small)
{
    const json base = json::parse(Emulator::defaultMachineText());
    json machine = json::object();
    machine["facts"] = base["facts"];
    machine["facts"]["virtualTime"] = true;
    machine["facts"]["calendarStart"] = 1800000000;
    machine["controllers"] = json::array();
    const int controllers = rng.oneIn(4) ? rng.between(2, small ? 2 : 3) : 1;
    const char* const flags[] = {"raid6",    "parityGroups",   "adm",        "ace",          "moveLogicalDrive",
                                 "reorder",  "splitMirror",    "rollback",   "largePhysicalDrives",
                                 "roamingSpares", "predictiveSpareRebuild", "noBatteryWriteCache", "vod",
                                 "rapidRebuild", "enhancedRpi"};
    for (int c = 0; c < controllers; ++c) {
        json controller = base["controllers"][0];
        controller.erase("port");
        // Bus, slot and serial number are made to differ between controllers: the second gets bus
        // 4, slot 2 and a serial number ending in C1. The suffix keeps the serial numbers apart
        // even if the six random digits agree.
        controller["pci"]["bus"] = 3 + c;
        controller["slot"] = c + 1;
        controller["serialNumber"] = "ZRNGEN" + std::to_string(rng.below(900000) + 100000) + "C" + std::to_string(c);
        controller["sas"] = !rng.oneIn(4);
        // Mostly the default's features; now and then a controller without some.
        json features = json::object();
        const bool sparse = rng.oneIn(3);
        // Each flag in the list gets an explicit value. The code below that reads
        // largePhysicalDrives with get<bool>() depends on this, since a missing key would make it
        // throw. A sparse controller tosses a coin for each flag; otherwise the default's value is
        // kept and now and then turned round.
        for (const char* flag : flags) {
            const bool usual = base["controllers"][0]["features"].value(flag, false);
            features[flag] = sparse ? rng.oneIn(2) : (rng.oneIn(8) ? !usual : usual);
        }
        controller["features"] = features;
        controller["largeLogicalDrives"] = !rng.oneIn(4);
        json cache = {{"totalMemoryMiB", 1024}, {"readPercent", 25}};
        if (!rng.oneIn(4)) {
            cache["batteries"] = 1;
            cache["batteryStatus"] = rng.oneIn(6) ? "charging" : "charged";
        }
        cache["configured"] = !rng.oneIn(3);
        controller["cache"] = cache;

        // Mostly a few drives (a run's time grows with them), now and then many.
        const int count = small ? rng.between(2, 6) : rng.oneIn(6) ? rng.between(9, 24) : rng.between(2, 8);
        const std::uint64_t common = rng.pick(kDriveBlocks);
        const bool sata = rng.oneIn(4);
        json drives = json::array();
        std::vector<std::size_t> usable;
        for (int d = 0; d < count; ++d) {
            json drive = {{"bay", d + 1},
                          {"serialNumber", "ZG" + std::to_string(c) + "D" + std::to_string(100 + d)},
                          {"blocks", rng.oneIn(4) ? rng.pick(kDriveBlocks) : common}};
            // Unequal here means exclusive or: a drive is of the controller's usual type unless
            // the draw flips it, so a SATA controller gets a few SAS drives and the other way
            // round. SAS is never written out; a drive without a type counts as SAS in kind()
            // below.
            if (sata != rng.oneIn(6)) {
                drive["type"] = "sata";
            }
            if (rng.oneIn(8)) {
                drive["ssd"] = true;
            }
            if (rng.oneIn(15)) {
                drive["failed"] = true;
            } else if (rng.oneIn(15)) {
                drive["predictiveFailure"] = true;
            } else {
                // Failed and failing drives stay in the machine but are kept out of this list, so
                // the arrays below are made of healthy ones. The entries are indexes into drives
                // from 0, one less than the bay number.
                usable.push_back(static_cast<std::size_t>(d));
            }
            drives.push_back(drive);
        }
        controller["physicalDrives"] = drives;

        // Existing arrays of the usable drives, each full of logical drives or not.
        json arrays = json::array();
        if (rng.oneIn(2)) {
            // A Fisher-Yates shuffle from the end. The later sort by kind is stable, so this
            // random order survives among drives of one kind.
            for (std::size_t i = usable.size(); i > 1; --i) {
                std::swap(usable[i - 1], usable[rng.below(i)]);
            }
            // An array holds drives of one kind (the program makes no other):
            // the usable drives ordered by kind, so that each array takes
            // neighbours of one kind.
            const auto kind = [&](std::size_t d) {
                return drives[d].value("type", std::string("sas")) + (drives[d].value("ssd", false) ? "ssd" : "");
            };
            std::stable_sort(usable.begin(), usable.end(),
                             [&](std::size_t a, std::size_t b) { return kind(a) < kind(b); });
            std::size_t next = 0;
            const int arrayCount = rng.between(1, 3);
            // next is the first usable drive not yet taken by an array or as a spare, so no drive
            // is used twice. The loop ends when fewer than two are left.
            for (int a = 0; a < arrayCount && next + 1 < usable.size(); ++a) {
                const std::size_t left = usable.size() - next;
                const std::size_t size = std::min<std::size_t>(left, static_cast<std::size_t>(rng.between(1, 6)));
                json array = {{"physicalDrives", json::array()}, {"logicalDrives", json::array()}};
                std::uint64_t smallest = ~0ull;
                // The first drive is taken whatever its kind, so an array is never empty. A change
                // of kind then ends it early: with usable drives sas, sas, sata and size 3, the
                // array gets two, and the next one starts at the SATA drive. smallest follows the
                // drives really taken.
                for (std::size_t k = 0; k < size; ++k) {
                    if (k > 0 && kind(usable[next]) != kind(usable[next - 1])) {
                        break;
                    }
                    array["physicalDrives"].push_back(usable[next]);
                    smallest = std::min<std::uint64_t>(smallest, drives[usable[next]]["blocks"].get<std::uint64_t>());
                    ++next;
                }

                // The levels come from the number of drives taken, which may be less than size.
                const std::vector<std::string> levels = levelsFor(array["physicalDrives"].size(), features, true);
                const int logical = rng.between(0, 3);
                // Blocks are counted per drive, and the smallest drive limits them all. A
                // sixteenth is held back: a drive of 143374000 blocks leaves room for 134413125.
                // Each logical drive then takes from room and moves offset on by the same amount.
                std::uint64_t room = smallest - smallest / 16;
                std::uint64_t offset = 0;
                for (int l = 0; l < logical && room > 4096; ++l) {
                    std::uint64_t blocks = room / static_cast<std::uint64_t>(rng.between(1, 4));
                    if (!rng.oneIn(3)) {
                        blocks -= blocks % 2048;  // whole MiB, as the program makes them
                    }
                    // At offset 0 the limit of 4294967295 is rounded down to 4294965248, a whole
                    // MiB. The inner min keeps the unsigned subtraction from wrapping.
                    if (!features["largePhysicalDrives"].get<bool>()) {
                        // At most 2^32 blocks of each drive, none beyond block 2^32.
                        const std::uint64_t limit = 0xFFFFFFFFull - std::min<std::uint64_t>(0xFFFFFFFFull, offset);
                        blocks = std::min<std::uint64_t>(blocks, limit - limit % 2048);
                    }
                    // Keeps the blocks over all drives of the array below 2^32. For a size of four
                    // that is at most 1073741823 on each. size is never less than the number of
                    // drives taken, so the bound also holds for a shorter array.
                    if (!controller["largeLogicalDrives"].get<bool>()) {
                        blocks = std::min<std::uint64_t>(blocks, 0xFFFFFFFFull / size);
                    }
                    // Rounding a share under 2048 blocks gives zero, and so does a limit that is
                    // used up. An empty logical drive must not go into the machine.
                    if (blocks == 0) {
                        break;
                    }
                    array["logicalDrives"].push_back(json{{"raid", rng.pick(levels)}, {"blocksPerDrive", blocks}});
                    room -= blocks;
                    offset += blocks;
                }
                // A spare only beside fault-tolerant logical drives and no
                // smaller than the array's drives, as the program gives one.
                bool tolerant = !array["logicalDrives"].empty();
                // One RAID 0 logical drive is enough to rule out a spare, and so is having no
                // logical drives at all.
                for (const json& drive : array["logicalDrives"]) {
                    tolerant = tolerant && drive["raid"] != "0";
                }
                // usable[next - 1] is the last drive the array took, so this compares the spare's
                // kind with the array's. The range check must come before usable[next] is read.
                if (tolerant && next < usable.size() && rng.oneIn(3) && kind(usable[next]) == kind(usable[next - 1]) &&
                    drives[usable[next]]["blocks"].get<std::uint64_t>() >= smallest) {
                    // Moving next on here keeps the following array from taking the spare as a
                    // data drive.
                    array["spares"] = json::array({usable[next++]});
                }
                arrays.push_back(array);
            }
        }
        controller["arrays"] = arrays;
        machine["controllers"].push_back(controller);
    }
    return machine;
}

// A null value means no fault. Otherwise the rule has one of three kinds of fault and an
// afterWrites count from 0 to 5.
json generateFault(Rng& rng)
{
    if (!rng.oneIn(4)) {
        return json();
    }
    json rule;
    switch (rng.below(3)) {
    case 0: rule = {{"error", 31}, {"times", 1}}; break;
    case 1: rule = {{"busy", 1000}}; break;
    default: rule = {{"short", true}}; break;
    }
    rule["afterWrites"] = rng.below(6);
    return rule;
}

// ---------------------------------------------------------------------------
// Scripts

namespace {

// Counts A to Z, then AA, AB and so on. As there is no digit for zero, one is taken off before
// each division: index 27 becomes 28, then 27 gives B and leaves 1, which becomes 0 and gives A,
// so the label is AB.
std::string label(std::size_t index)
{
    std::string text;
    ++index;
    while (index > 0) {
        --index;
        text.insert(text.begin(), static_cast<char>('A' + index % 26));
        index /= 26;
    }
    return text;
}

// Some of `from`, in a random order.
std::vector<std::string> takeSome(Rng& rng, std::vector<std::string>& from, std::size_t count)
{
    // What is taken is removed from the caller's list, so later blocks of the same controller do
    // not name it again. Asking for more than there is gives all of it, and an empty list gives
    // none.
    std::vector<std::string> taken;
    for (std::size_t i = 0; i < count && !from.empty(); ++i) {
        const std::size_t at = rng.below(from.size());
        taken.push_back(from[at]);
        from.erase(from.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return taken;
}

// Returns a reference into machine, so that must outlive the result. An unknown slot gives a
// static empty object, on which the callers' value() calls fall back to their defaults.
const json& controllerAt(const json& machine, const std::string& slot)
{
    static const json none = json::object();
    for (const json& controller : machine["controllers"]) {
        if (std::to_string(controller.value("slot", 0)) == slot) {
            return controller;
        }
    }
    return none;
}

void settings(Rng& rng, Script& script)
{
    if (rng.oneIn(4)) {
        script.lines.push_back({"RebuildPriority", rng.pick<std::string>({"Low", "Medium", "High", "MediumHigh"})});
    }
    if (rng.oneIn(5)) {
        script.lines.push_back({"ExpandPriority", rng.pick<std::string>({"Low", "Medium", "High"})});
    }
    if (rng.oneIn(6)) {
        script.lines.push_back({"SurfaceScanMode", rng.pick<std::string>({"Idle", "High", "Disabled"})});
    }
    if (rng.oneIn(8)) {
        // The two cache shares are written as a pair that adds up to 100, for example 75 and 25.
        const int read = rng.between(0, 4) * 25;
        script.lines.push_back({"ReadCache", std::to_string(read)});
        script.lines.push_back({"WriteCache", std::to_string(100 - read)});
    }
}

// A logical-drive size: MiB, MAX or none.
void sizeLine(Rng& rng, Script& script, std::uint64_t roomMiB)
{
    // Two draws in five reach the default, which asks for the whole room or a half, third or
    // quarter of it. The lower bound of 1 avoids writing "Size= 0", which in a reconfiguration
    // deletes the drive. Case 2 ignores the room, so it may ask for too much.
    switch (rng.below(5)) {
    case 0: break;
    case 1: script.lines.push_back({"Size", "MAX"}); break;
    case 2: script.lines.push_back({"Size", std::to_string(rng.between(1, 100000))}); break;
    default:
        script.lines.push_back({"Size", std::to_string(std::max<std::uint64_t>(1, roomMiB / (1 + rng.below(4))))});
    }
}

void logicalDriveBlocks(Rng& rng, Script& script, std::size_t drives, const json& features, std::size_t& number,
                        std::uint64_t roomMiB)
{
    // number holds how many logical drives come before this block, and the caller carries it from
    // one block to the next. The first new drive is therefore number + 1, and a draw of number + 3
    // leaves a gap on purpose.
    const int count = rng.between(rng.oneIn(6) ? 0 : 1, 3);
    const std::vector<std::string> levels = levelsFor(std::max<std::size_t>(drives, 1), features);
    for (int l = 0; l < count; ++l) {
        const bool next = rng.oneIn(4);
        script.lines.push_back({"LogicalDrive", next ? "NEXT" : std::to_string(rng.oneIn(12) ? number + 3 : number + 1)});
        std::size_t made = 1;
        if (rng.oneIn(8)) {
            // A Repeat of 0 is written to the script as drawn, but counts as one drive in the
            // numbering here.
            made = static_cast<std::size_t>(rng.between(0, 3));
            script.lines.push_back({"Repeat", std::to_string(made)});
            made = std::max<std::size_t>(made, 1);
        }
        number += made;
        // One draw in ten takes a level without regard to the number of drives or the features, to
        // reach the refusals as well.
        script.lines.push_back({"RAID", rng.oneIn(10) ? rng.pick<std::string>({"50", "60", "6", "1ADM", "4", "7"})
                                                      : rng.pick(levels)});
        // Reads the level back from the RAID line just added, so no other line may be pushed in
        // between. With 1000 MiB per drive, RAID 5 on four drives has 3000 MiB, and two logical
        // drives are offered 1500 each. Taking at least one drive keeps RAID 5 from computing 0 -
        // 1 in unsigned numbers.
        const std::uint64_t share = roomMiB * dataDrives(script.lines.back().value, std::max<std::size_t>(drives, 1));
        sizeLine(rng, script, share / static_cast<std::uint64_t>(count));
        if (rng.oneIn(5)) {
            script.lines.push_back({"Sectors", rng.pick<std::string>({"32", "63"})});
        }
        if (rng.oneIn(5)) {
            script.lines.push_back({"StripSize", rng.pick<std::string>({"16", "64", "128", "256", "1024"})});
        }
        if (rng.oneIn(5)) {
            script.lines.push_back({"Caching", rng.pick<std::string>({"Enabled", "Disabled"})});
        }
    }
}

// Looks at all of the controller's drives, in use or not. 2048 blocks of 512 bytes make a MiB, so
// 286749488 blocks give 140014. Without drives the start value remains and is turned into 0.
std::uint64_t smallestMiB(const json& controller)
{
    std::uint64_t smallest = ~0ull;
    for (const json& drive : controller.value("physicalDrives", json::array())) {
        smallest = std::min<std::uint64_t>(smallest, drive.value("blocks", 0ull));
    }
    return smallest == ~0ull ? 0 : smallest / 2048;
}

void configureCustom(Rng& rng, Script& script, const json& machine, const CapturedController& before)
{
    const json& controller = controllerAt(machine, before.slot);
    const json features = controller.value("features", json::object());
    const bool clear = rng.oneIn(8);
    if (clear) {
        script.lines.push_back({"ClearConfigurationWithDataLoss", "Yes"});
    }
    settings(rng, script);
    // A working copy that shrinks as blocks take drives from it; the captured model stays as it
    // was.
    std::vector<std::string> free = before.unassigned;
    // The count of arrays gives the next label, and the count of logical drives the next number.
    // After a clear both start from nothing, so the first array is A and the first logical drive
    // 1.
    std::size_t arrays = clear ? 0 : before.arrays.size();
    std::size_t number = 0;
    if (!clear) {
        for (const CapturedArray& array : before.arrays) {
            number += array.logicalDrives.size();
        }
    }
    // Clearing gives back the drives and spares of the old arrays, so the new blocks may name them
    // too.
    if (clear) {
        for (const CapturedArray& array : before.arrays) {
            free.insert(free.end(), array.drives.begin(), array.drives.end());
            free.insert(free.end(), array.spares.begin(), array.spares.end());
        }
    }
    const std::uint64_t room = smallestMiB(controller);
    const int blocks = rng.between(1, 3);
    for (int b = 0; b < blocks; ++b) {
        const std::size_t kind = rng.below(10);
        if (kind == 0) {
            // One RAID 0 array per drive.
            std::vector<std::string> some = takeSome(rng, free, static_cast<std::size_t>(rng.between(1, 3)));
            script.lines.push_back({"ArrayR0", rng.oneIn(3) || some.empty() ? "*" : joined(some)});
            arrays += some.size();
            continue;
        }
        if (kind == 1 && !clear && !before.arrays.empty()) {
            // More logical drives in an array that is there.
            const CapturedArray& array = rng.pick(before.arrays);
            script.lines.push_back({"Array", array.label});
            if (rng.oneIn(6)) {
                script.lines.push_back({"Drive", joined(array.drives)});  // refused: it exists
            }
            logicalDriveBlocks(rng, script, array.drives.size(), features, number, room / 4);
            continue;
        }
        const bool wrongLabel = rng.oneIn(12);
        // label(arrays) is the first label not in use: with two arrays there, C. The wrong label
        // skips one and gives D.
        script.lines.push_back({"Array", rng.oneIn(4) ? "NEXT" : label(wrongLabel ? arrays + 1 : arrays)});
        std::size_t drives = 0;
        switch (rng.below(4)) {
        // With a bare count the program chooses the drives, so nothing is taken from free, and a
        // later block may name a drive it has already chosen. The same goes for "*" below.
        case 0:
            drives = static_cast<std::size_t>(rng.between(1, 4));
            script.lines.push_back({"Drive", std::to_string(drives)});
            break;
        case 1:
            drives = free.size();
            script.lines.push_back({"Drive", "*"});
            break;
        default: {
            // Now and then a drive that does not exist joins the list. If no drive is free, a bay
            // far beyond the generated counts is named, because an empty list would leave the line
            // without a value.
            std::vector<std::string> some = takeSome(rng, free, static_cast<std::size_t>(rng.between(1, 5)));
            if (rng.oneIn(15)) {
                some.push_back("9Z:9:9");
            }
            drives = some.size();
            script.lines.push_back({"Drive", some.empty() ? "1I:1:99" : joined(some)});
        }
        }
        if (rng.oneIn(6)) {
            script.lines.push_back({"DriveType", rng.pick<std::string>({"SAS", "SATA", "SASSSD"})});
        }
        switch (rng.below(5)) {
        case 0: script.lines.push_back({"OnlineSpare", "No"}); break;
        case 1: script.lines.push_back({"OnlineSpare", "1"}); break;
        case 2: {
            // Drawn from what the Drive line left over, so the spare is not one of the drives
            // listed for the array.
            std::vector<std::string> spare = takeSome(rng, free, 1);
            if (!spare.empty()) {
                script.lines.push_back({"OnlineSpare", spare[0]});
            }
            break;
        }
        default: break;
        }
        if (rng.oneIn(8)) {
            script.lines.push_back({"OnlineSpareMode", rng.pick<std::string>({"Dedicated", "AutoReplace"})});
        }
        ++arrays;
        logicalDriveBlocks(rng, script, drives, features, number, room);
    }
}

// Changes only arrays that the capture shows, and for each may change its drives, its spare and
// some of its logical drives. total, the number of logical drives on the controller, bounds the
// numbers used for Renumber.
void reconfigure(Rng& rng, Script& script, const json& machine, const CapturedController& before)
{
    const json& controller = controllerAt(machine, before.slot);
    const json features = controller.value("features", json::object());
    settings(rng, script);
    std::vector<std::string> free = before.unassigned;
    std::size_t total = 0;
    for (const CapturedArray& array : before.arrays) {
        total += array.logicalDrives.size();
    }
    std::vector<std::size_t> order(before.arrays.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    const std::size_t named = order.empty() ? 0 : 1 + rng.below(order.size());
    for (std::size_t n = 0; n < named; ++n) {
        // The same array can be drawn more than once, so a script may name it in two blocks.
        const CapturedArray& array = before.arrays[order[rng.below(order.size())]];
        script.lines.push_back({"Array", rng.oneIn(15) ? label(before.arrays.size() + 2) : array.label});
        std::size_t drives = array.drives.size();
        switch (rng.below(6)) {
        // The Drive line gives the complete new set, so an expansion repeats the present drives
        // before the added ones. drives follows the new length, so that the RAID levels drawn
        // below suit the array as it will be.
        case 0: {  // expand
            std::vector<std::string> list = array.drives;
            std::vector<std::string> more = takeSome(rng, free, static_cast<std::size_t>(rng.between(1, 2)));
            list.insert(list.end(), more.begin(), more.end());
            drives = list.size();
            script.lines.push_back({"Drive", joined(list)});
            break;
        }
        case 1: {  // move
            std::vector<std::string> other = takeSome(rng, free, array.drives.size());
            if (!other.empty()) {
                script.lines.push_back({"Drive", joined(other)});
            }
            break;
        }
        case 2: {  // shrink
            // An array of one drive is left alone, since removing it would leave an empty list.
            if (array.drives.size() > 1) {
                std::vector<std::string> list = array.drives;
                list.erase(list.begin() + static_cast<std::ptrdiff_t>(rng.below(list.size())));
                drives = list.size();
                script.lines.push_back({"Drive", joined(list)});
            }
            break;
        }
        case 3:  // a count of drives
            script.lines.push_back({"Drive", std::to_string(array.drives.size() + 1)});
            break;
        default: break;
        }
        if (rng.oneIn(4)) {
            std::vector<std::string> spare = takeSome(rng, free, 1);
            script.lines.push_back({"OnlineSpare", spare.empty() || rng.oneIn(3) ? "No" : spare[0]});
        }
        if (rng.oneIn(8)) {
            script.lines.push_back({"OnlineSpareMode", rng.pick<std::string>({"Dedicated", "AutoReplace"})});
        }
        if (rng.oneIn(10)) {
            script.lines.push_back({"SSDArdent", rng.pick<std::string>({"Enable", "Disable"})});
        }
        const std::vector<std::string> levels = levelsFor(drives, features);
        for (const CapturedLogicalDrive& drive : array.logicalDrives) {
            if (!rng.oneIn(2)) {
                continue;
            }
            script.lines.push_back({"LogicalDrive", rng.oneIn(15) ? std::to_string(total + 5) : drive.number});
            // strtoull stops at the first character that is not a digit and gives 0 for text
            // without a number, so a size such as "MAX" still leads to a valid positive number in
            // the cases below.
            const std::uint64_t mib = std::strtoull(drive.size.c_str(), nullptr, 10);
            switch (rng.below(9)) {
            case 0: script.lines.push_back({"Size", std::to_string(mib + 1 + rng.below(20000))}); break;  // extend
            case 1: script.lines.push_back({"Size", "0"}); break;                                           // delete
            case 2: script.lines.push_back({"Size", "MAX"}); break;
            case 3:
                // Grows the drive by 1 to 100 whole MiB, counted in blocks.
                script.lines.push_back({"SizeBlocks", std::to_string(std::strtoull(drive.sizeBlocks.c_str(), nullptr, 10) +
                                                                     2048 * (1 + rng.below(100)))});
                break;
            case 4: script.lines.push_back({"ShrinkSize", std::to_string(std::max<std::uint64_t>(1, mib / 2))}); break;
            case 5: script.lines.push_back({"RAID", rng.pick(levels)}); break;  // migrate
            case 6: script.lines.push_back({"StripSize", rng.pick<std::string>({"16", "64", "128", "256"})}); break;
            case 7:
                // total is at least 1 here, as this loop is on one of the drives it counts.
                // Usually the new number is one in use; with the extra 3 it can lie past the last.
                script.lines.push_back({"Renumber", std::to_string(1 + rng.below(total + (rng.oneIn(6) ? 3 : 0)))});
                break;
            default: break;
            }
            if (rng.oneIn(5)) {
                script.lines.push_back({"Caching", rng.pick<std::string>({"Enabled", "Disabled"})});
            }
            if (rng.oneIn(8)) {
                script.lines.push_back({"ArrayAccelerator", rng.pick<std::string>({"Enable", "Disable"})});
            }
        }
    }
}

}  // namespace

// Of ten equally likely actions, 0 configures automatically, 1 to 5 configure by hand and 6 to 9
// reconfigure. Action and Method come first and apply to the whole script; the controller blocks
// follow.
Script generateScript(Rng& rng, const json& machine, const CaptureModel& before)
{
    Script script;
    const std::size_t action = rng.below(10);
    const bool auto_ = action == 0;
    const bool reconfig = action >= 6;
    script.lines.push_back({"Action", reconfig ? "Reconfigure" : "Configure"});
    script.lines.push_back({"Method", auto_ ? "Auto" : "Custom"});
    std::vector<const CapturedController*> targets;
    for (const CapturedController& controller : before.controllers) {
        // The first controller is always taken, so a capture with a controller never gives a
        // script without one. The pointers look into before and are used only during this call.
        if (targets.empty() || rng.oneIn(2)) {
            targets.push_back(&controller);
        }
    }
    for (const CapturedController* controller : targets) {
        // Slot 9 is beyond the slots generateMachine gives out. The block below it is still built
        // from the real controller, so the slot is what is wrong with it.
        script.lines.push_back({"Controller", "SLOT " + (rng.oneIn(20) ? std::string("9") : controller->slot)});
        if (auto_) {
            settings(rng, script);
        } else if (reconfig) {
            reconfigure(rng, script, machine, *controller);
        } else {
            configureCustom(rng, script, machine, *controller);
        }
    }
    // Now and then a line the reader or the checks refuse.
    if (rng.oneIn(12) && script.lines.size() > 3) {
        // Starts after Action, Method and the first Controller line. If the draw lands on a line
        // that opens a block, nothing is changed, so the structure of the script stays whole and
        // only a setting's value is spoiled.
        const std::size_t at = 3 + rng.below(script.lines.size() - 3);
        Line& line = script.lines[at];
        if (blockLevel(line.key) == 0) {
            line.value = rng.pick<std::string>({"-1", "BOGUS", "99999999999999999999", ""});
        }
    }
    return script;
}

}  // namespace Invariants
