// The manual's page of limits, row by row: each table of docs/limits.md is
// read from the page and every row is run through the program on the
// emulated machine, a size, level or stripe size made and read back from a
// capture, a refusal checked by its code. A row the page changes changes the
// test, so the page cannot claim a limit the program does not keep.

#include "scenario.h"

#include "emulation/machine/machine.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace ManualLimitsScenariosTestFile {

namespace {

using nlohmann::json;

// These lines open the custom-configure scripts below, and the text added after them continues the
// same controller block. The string therefore ends with a line end, as must whatever is joined on
// between it and the next piece.
const char* const kConfigure = "Action= Configure\nMethod= Custom\nController= SLOT 1\n";
// Added straight after kConfigure where a test numbers its logical drives from 1 on array A. Tests
// without it keep the default machine's array A and its one logical drive, so they build array B
// with logical drive 2.
const char* const kClear = "ClearConfigurationWithDataLoss= Yes\n";

// One table row: its cells in column order, which the tests pick by index, and its place as
// "path:line" so that a failure points into the page.
struct Row {
    std::vector<std::string> cells;
    std::string where;
};

// Splits "| 4 | 0, 5 |" into "4" and "0, 5". The leading bar is cut off first, or it would give an
// empty first cell. The closing bar adds no cell, because getline fails once nothing is left to
// read. The line must not be empty, since substr(1) would throw; callers pass lines that begin
// with a bar.
std::vector<std::string> cellsOf(const std::string& line) {
    std::vector<std::string> cells;
    std::string cell;
    std::istringstream parts(line.substr(1));
    while (std::getline(parts, cell, '|')) {
        const auto first = cell.find_first_not_of(' ');
        const auto last = cell.find_last_not_of(' ');
        // A blank cell has no first non-blank character, and substr(npos) would throw, so it
        // becomes an empty string and keeps its column.
        cells.push_back(first == std::string::npos ? std::string() : cell.substr(first, last - first + 1));
    }
    return cells;
}

// The rows of the page's table whose head is `head`, its cells parted by "|".
std::vector<Row> tableRows(const std::string& head) {
    const std::string path = std::string(ZRN_DOCS_DIR) + "/limits.md";
    std::ifstream page(path);
    EXPECT_TRUE(page.is_open()) << path;
    std::vector<Row> rows;
    std::string line;
    int number = 0;
    bool inTable = false;
    while (std::getline(page, line)) {
        ++number;
        // A line that does not begin with a bar ends the table, so a later table on the page is
        // not read as more rows of this one.
        if (line.rfind("|", 0) != 0) {
            inTable = false;
        } else if (line == head) {
            // The head must match the whole line exactly. Renaming or reordering a column on the
            // page thus stops the table from being found, instead of letting the tests read the
            // wrong cells.
            inTable = true;
        } else if (inTable && line.rfind("|---", 0) != 0) {
            // The rule under the head is recognised by "|---" with no blank after the bar; written
            // as "| ---" it would be taken for a row.
            rows.push_back(Row{cellsOf(line), path + ":" + std::to_string(number)});
            EXPECT_EQ(rows.back().cells.size(), cellsOf(head).size()) << rows.back().where;
        }
    }
    // The tests loop over the rows, so a table that was not found would otherwise let them pass
    // without checking anything.
    EXPECT_FALSE(rows.empty()) << path << " has no table headed " << head;
    return rows;
}

// The page sets values and field names in backticks; scripts, captures and JSON keys need the bare
// text.
std::string withoutTicks(std::string text) {
    std::string plain;
    for (const char c : text) {
        if (c != '`') {
            plain += c;
        }
    }
    return plain;
}

// The number a cell spells, its thousands commas and any words after it left
// out.
unsigned long long numberIn(const std::string& text) {
    // Characters before the first digit are skipped, then the first one that is neither digit nor
    // comma ends the number: "refused: 2842" gives 2842 and "1,000 blocks" gives 1000. A comma
    // directly between digits joins them, so "4,5" would read as 45, while "4, 5" stops at the
    // blank and gives 4.
    std::string digits;
    for (const char c : withoutTicks(text)) {
        if (std::isdigit(static_cast<unsigned char>(c))) {
            digits += c;
        } else if (c != ',' && !digits.empty()) {
            break;
        }
    }
    EXPECT_FALSE(digits.empty()) << "no number in \"" << text << "\"";
    // stoull throws on an empty string, so a cell without digits returns 0 after the failure is
    // recorded and the test goes on.
    return digits.empty() ? 0 : std::stoull(digits);
}

// Splits "0, 1, 5" into "0", "1" and "5". Blanks are cut only in front of an item; the end of the
// last item is already clean because cellsOf trimmed the cell. An empty text gives an empty list.
std::vector<std::string> listIn(const std::string& text) {
    std::vector<std::string> items;
    std::istringstream parts(text);
    for (std::string item; std::getline(parts, item, ',');) {
        const auto first = item.find_first_not_of(' ');
        items.push_back(first == std::string::npos ? std::string() : item.substr(first));
    }
    return items;
}

// "1:0, 1:1, ..." for the first `count` drives of the controller, from `first`.
std::string drives(unsigned count, unsigned first = 0) {
    std::string list;
    for (unsigned i = 0; i < count; ++i) {
        // For example, drives(3, 2) gives "1:2, 1:3, 1:4". The tests use the same text in the
        // script and in the line they expect of the capture, so the separator must stay a comma
        // and one blank.
        list += (i == 0 ? "1:" : ", 1:") + std::to_string(first + i);
    }
    return list;
}

// What follows `start` on each line of `text` that begins with it, in order.
std::vector<std::string> linesStarting(const std::string& text, const std::string& start) {
    std::vector<std::string> found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(start, 0) == 0) {
            found.push_back(line.substr(start.size()));
        }
    }
    return found;
}

// Skips the eight characters of "ERROR: (" and lets stoi stop at the first character that is not a
// digit. With no such entry it returns 0, so a run that was wrongly accepted fails the comparison
// with the expected code.
int firstErrorCode(const std::string& errorFile) {
    const auto at = errorFile.find("ERROR: (");
    return at == std::string::npos ? 0 : std::stoi(errorFile.substr(at + 8));
}

// Runs scripts against one machine and compares what they leave with the page. Runs and captures
// go through the same Scenario, so a capture shows the state left by the scripts before it. Tests
// that need an untouched machine for each attempt make a new LimitRun.
class LimitRun {
public:
    // The change edits the first controller of the default machine's JSON in place, and the result
    // is written before any run. Without a change no machine file is written here.
    explicit LimitRun(const std::function<void(json&)>& change = nullptr) {
        if (change) {
            json machine = json::parse(Emulator::defaultMachineText());
            change(machine["controllers"][0]);
            scenario_.writeMachine(machine.dump(2));
        }
    }

    // Error.ini is emptied first so that any text found in it afterwards comes from this run and
    // not from an earlier one. Nothing is asserted here; the callers judge the result, because
    // some expect an error.
    ScenarioResult apply(const std::string& script) {
        scenario_.writeFile("zrninput.ini", script);
        scenario_.writeFile("error.ini", "");
        return scenario_.run({"-i", "zrninput.ini"});
    }

    // A second run of the program, with its own exit status. It must succeed even after a refused
    // script, since the checks for what was not made read its output.
    std::string capture() {
        const ScenarioResult run = scenario_.run({"-c", "zrnoutput.ini"});
        EXPECT_EQ(run.exitStatus, 0);
        return run.file("zrnoutput.ini");
    }

    // Reads the machine file itself, for facts the tests do not take from a capture, such as the
    // number of arrays or the stored recovery question. The caller gets a copy, so it must be
    // called again after another run.
    json controller() const { return Emulator::loadMachine(scenario_.machineFile())["controllers"][0]; }

    // The run made what it was asked: no error, and the capture, returned, holds
    // `lines`.
    std::string made(const std::string& script, const std::vector<std::string>& lines, const std::string& where) {
        const ScenarioResult run = apply(script);
        EXPECT_EQ(run.file("error.ini"), "") << where << "\n" << script;
        EXPECT_EQ(run.exitStatus, 0) << where;
        const std::string captured = capture();
        for (const std::string& line : lines) {
            // Each expected text is searched for as one piece. An entry of several lines therefore
            // also fixes their order and that nothing stands between them, which ties a level to
            // its logical drive.
            EXPECT_NE(captured.find(line), std::string::npos) << where << ": the capture does not hold\n"
                                                              << line << "\nIt is:\n"
                                                              << captured;
        }
        return captured;
    }

    // The blocks before the last are made, the last refused with `code`:
    // the capture, returned, holds `lines` and not `absent`.
    std::string madeThenRefused(const std::string& script,
                                const std::vector<std::string>& lines,
                                int code,
                                const std::string& absent,
                                const std::string& where) {
        const ScenarioResult run = apply(script);
        // The first error is the one compared. The capture is taken although the run failed,
        // because the blocks before the refused one must still be there.
        EXPECT_EQ(firstErrorCode(run.file("error.ini")), code) << where << "\n" << run.file("error.ini");
        const std::string captured = capture();
        for (const std::string& line : lines) {
            EXPECT_NE(captured.find(line), std::string::npos) << where << ": the capture does not hold\n"
                                                              << line << "\nIt is:\n"
                                                              << captured;
        }
        // The absent text must not be empty: find would match an empty string at position 0 and
        // the check would fail.
        EXPECT_EQ(captured.find(absent), std::string::npos) << where << ": the refused block was made";
        return captured;
    }

    // For scripts that are refused as a whole, with no capture taken. The status is only required
    // to be non-zero because a process keeps just the low 8 bits of the code: 2842 would be seen
    // as 26.
    void refused(const std::string& script, int code, const std::string& where) {
        const ScenarioResult run = apply(script);
        EXPECT_EQ(firstErrorCode(run.file("error.ini")), code) << where << "\n" << run.file("error.ini");
        EXPECT_NE(run.exitStatus, 0) << where;
    }

    // A result cell: "made", or "refused: CODE" with any words after it.
    void result(const std::string& cell,
                const std::string& script,
                const std::vector<std::string>& lines,
                const std::string& where) {
        // Only the start of the cell is compared, so the page may add words after the result. The
        // expected lines matter for a made row and are ignored for a refusal.
        if (cell.rfind("made", 0) == 0) {
            made(script, lines, where);
        } else if (cell.rfind("refused: ", 0) == 0) {
            refused(script, static_cast<int>(numberIn(cell)), where);
        } else {
            // A misspelt result must fail here, or its row would pass without being run.
            ADD_FAILURE() << where << ": a result is \"made\" or \"refused: CODE\", not \"" << cell << "\"";
        }
    }

private:
    Scenario scenario_;
};

// Builds one block to follow an Array= line or another such block. The text in `more` needs its
// own line end, because the parity group line may come right after it. Levels 50 and 60 get two
// parity groups; tests that vary the groups must write their block themselves.
std::string logicalDrive(unsigned number, const std::string& raid, const std::string& more = "") {
    std::string block = "LogicalDrive= " + std::to_string(number) + "\nRAID= " + raid + "\nSize= 1000\n" + more;
    if (raid == "50" || raid == "60") {
        block += "NumberOfParityGroups= 2\n";
    }
    return block;
}

// The level a capture shows for a level asked on so many drives.
std::string capturedLevel(const std::string& raid, unsigned driveCount) {
    // Level "1" asked on 4 drives is expected back as "10", on 2 drives as "1"; other levels come
    // back as asked.
    return raid == "1" && driveCount > 2 ? "10" : raid;
}

// Each row adds logical drive 2 on a new array B of a default machine and compares the size the
// capture shows. A made cell with a value in backticks gives the exact lines to find; a cell
// without one is read as a plain result, such as a refusal.
TEST(ManualLimitsScenarios, SizesAreRoundedToCylindersUpToTheLargeForm) {
    for (const Row& row : tableRows("| sectors | `Size=` | made | why |")) {
        LimitRun run;
        const std::string sectors = row.cells[0];
        const std::string script = std::string(kConfigure) +
                                   "Array= B\nDrive= 1:2, 1:3\nLogicalDrive= 2\nRAID= 0\nSectors= " + sectors +
                                   "\nSize= " + row.cells[1] + "\n";
        const std::string made = row.cells[2];
        std::vector<std::string> lines;
        // The text from the first backtick to the end of the cell becomes the Size= line, so
        // nothing may follow the closing backtick. The block count is the number at the start of
        // the same cell.
        if (made.find('`') != std::string::npos) {
            // "N blocks, `Size= M`": the logical drive's lines of the capture.
            lines.push_back(withoutTicks(made.substr(made.find('`'))) +
                            "\n; SizeBlocks= " + std::to_string(numberIn(made)) + "\nSectors= " + sectors + "\n");
        }
        if (lines.empty()) {
            run.result(made, script, lines, row.where);
        } else {
            run.made(script, lines, row.where);
        }
    }
}

// A row makes three separate runs: MAX, the largest size that can be named, and a size that is
// refused. Each has its own machine, so no attempt meets an array left by another.
TEST(ManualLimitsScenarios, TheLargestLogicalDriveWithAndWithoutLargeDriveSupport) {
    for (const Row& row : tableRows("| large-drive support | `Size= MAX` makes | "
                                    "largest `Size=` | refused |")) {
        const bool large = row.cells[0] == "on";
        // Any word but "on" would count as off, so a misspelt cell has to fail here.
        EXPECT_TRUE(large || row.cells[0] == "off") << row.where;
        const auto script = [](const std::string& size) {
            return std::string(kConfigure) + kClear + "Array= A\nDrive= *\nLogicalDrive= 1\nRAID= 0\nSize= " + size +
                   "\n";
        };
        // The lambda keeps its own copy of the flag and is applied to all three machines, so they
        // differ only in the size asked.
        const auto machine = [large](json& controller) { controller["largeLogicalDrives"] = large; };
        LimitRun(machine).made(script("MAX"), {"; SizeBlocks= " + std::to_string(numberIn(row.cells[1])) + "\n"},
                               row.where);
        // This size goes into the script and the expected line as the page writes it, so its cell
        // must hold the bare number without thousands commas or backticks.
        LimitRun(machine).made(script(row.cells[2]), {"Size= " + row.cells[2] + "\n"}, row.where);
        const std::string refused = row.cells[3];
        // The cell reads "SIZE: CODE". The code is looked for from the colon on, because numberIn
        // takes the first number and would otherwise return the size.
        LimitRun(machine).refused(script(refused.substr(0, refused.find(':'))),
                                  static_cast<int>(numberIn(refused.substr(refused.find(':')))), row.where);
    }
}

// All the levels a row lists go into one script, as logical drives 1, 2 and so on of the same
// array, followed by the level that must be refused.
TEST(ManualLimitsScenarios, RaidLevelsByDriveCount) {
    for (const Row& row : tableRows("| drives | levels made | a level refused: 2842 |")) {
        const unsigned count = static_cast<unsigned>(numberIn(row.cells[0]));
        const std::string array = std::string(kConfigure) + kClear + "Array= A\nDrive= " + drives(count) + "\n";
        std::string script = array;
        std::vector<std::string> lines;
        unsigned number = 0;
        for (const std::string& raid : listIn(row.cells[1])) {
            // With "0, 1, 5" on 4 drives the script asks for logical drives 1 to 3, the second is
            // expected as level 10, and the refused level becomes logical drive 4. The loop leaves
            // the number at the last one made, which is why the refusal uses number + 1.
            ++number;
            script += logicalDrive(number, raid);
            lines.push_back("LogicalDrive= " + std::to_string(number) + "\nRAID= " + capturedLevel(raid, count) + "\n");
        }
        // The refused level last: the run makes the others, then stops at it.
        LimitRun().madeThenRefused(script + logicalDrive(number + 1, row.cells[2]), lines, 2842,
                                   "LogicalDrive= " + std::to_string(number + 1) + "\n", row.where);
    }
}

// Both levels of a row are asked on the same drives: the first must be made as logical drive 1,
// the second refused as logical drive 2. The machine is the default one with the feature turned on
// and three stripe size limits set.
TEST(ManualLimitsScenarios, MirrorsOfThreeCopiesOnAControllerThatOffersThem) {
    const auto machine = [](json& controller) {
        controller["features"]["adm"] = true;
        for (const char* field : {"maxRaid01StripeSize", "maxRaid45StripeSize", "maxRaid6StripeSize"}) {
            controller[field] = 256;
        }
    };
    for (const Row& row : tableRows("| drives | ADM level made | refused: 2842 |")) {
        const std::string array = std::string(kConfigure) + kClear +
                                  "Array= A\nDrive= " + drives(static_cast<unsigned>(numberIn(row.cells[0]))) + "\n";
        // The level is expected exactly as the page writes it, without passing through
        // capturedLevel.
        LimitRun(machine).madeThenRefused(array + logicalDrive(1, row.cells[1]) + logicalDrive(2, row.cells[2]),
                                          {"LogicalDrive= 1\nRAID= " + row.cells[1] + "\n"}, 2842, "LogicalDrive= 2\n",
                                          row.where);
    }
}

// The block is written out here because logicalDrive always asks for two parity groups on levels
// 50 and 60, while the rows vary that number or leave it out.
TEST(ManualLimitsScenarios, ParityGroupsOfRaid50And60) {
    for (const Row& row : tableRows("| drives | RAID | `NumberOfParityGroups=` | result |")) {
        const std::string raid = row.cells[1];
        const std::string groups = row.cells[2];
        std::string script = std::string(kConfigure) + kClear +
                             "Array= A\nDrive= " + drives(static_cast<unsigned>(numberIn(row.cells[0]))) +
                             "\nLogicalDrive= 1\nRAID= " + raid + "\nSize= 1000\n";
        // The long dash means that the script leaves the line out; a plain hyphen would be sent as
        // a value. Such a row has to be a refusal, because the lines expected of a made row would
        // contain the dash itself.
        if (groups != "—") {
            script += "NumberOfParityGroups= " + groups + "\n";
        }
        LimitRun().result(row.cells[3], script, {"RAID= " + raid + "\nNumberOfParityGroups= " + groups + "\n"},
                          row.where);
    }
}

// Four logical drives share one array: the smallest stripe offered, the largest, one that asks for
// none and so shows the default, and one that must be refused.
TEST(ManualLimitsScenarios, StripeSizesOfferedByLevel) {
    for (const Row& row : tableRows("| RAID | drives | stripe sizes offered "
                                    "(KiB) | default | refused: 2844 |")) {
        const std::string raid = row.cells[0];
        const std::string array = std::string(kConfigure) + kClear +
                                  "Array= A\nDrive= " + drives(static_cast<unsigned>(numberIn(row.cells[1]))) + "\n";
        const std::vector<std::string> offered = listIn(row.cells[2]);
        // Calling front() or back() on an empty list is undefined, so the test has to stop here
        // and not merely record a failure.
        ASSERT_FALSE(offered.empty()) << row.where;
        // The least and the largest offered, and the default where none is asked.
        // Then the next size, refused: the run stops at it.
        const std::string captured = LimitRun().madeThenRefused(
            array + logicalDrive(1, raid, "StripeSize= " + offered.front() + "\n") +
                logicalDrive(2, raid, "StripeSize= " + offered.back() + "\n") + logicalDrive(3, raid) +
                logicalDrive(4, raid, "StripeSize= " + row.cells[4] + "\n"),
            {"LogicalDrive= 3\n"}, 2844, "LogicalDrive= 4\n", row.where);
        // Scripts ask with StripeSize= but the capture answers with StripSize=. The configuration
        // was cleared and the fourth block refused, so the list must be exactly these three values
        // in order of logical drive; one more or one fewer also fails.
        EXPECT_EQ(linesStarting(captured, "StripSize= "),
                  (std::vector<std::string>{offered.front(), offered.back(), row.cells[3]}))
            << row.where;
    }
}

// The rows are read first because every run uses a machine with the fields of all rows set, not
// just the field of the row under test.
TEST(ManualLimitsScenarios, StripeSizesUpToTheLargestTheControllerReports) {
    const std::vector<Row> rows = tableRows("| field | blocks | RAID | largest offered (KiB) | refused: 2844 |");
    const auto machine = [&rows](json& controller) {
        for (const Row& row : rows) {
            // The field cell, without its backticks, is the key in the machine file, and the
            // blocks cell is stored as a number.
            controller[withoutTicks(row.cells[0])] = numberIn(row.cells[1]);
        }
    };
    for (const Row& row : rows) {
        const std::string raid = row.cells[2];
        // The level and the stripe size are looked for separately, as other lines may stand
        // between them. Just one logical drive is made, so both belong to it. The line end after
        // the level keeps "RAID= 1" from matching "RAID= 10".
        LimitRun(machine).madeThenRefused(std::string(kConfigure) + kClear + "Array= A\nDrive= " + drives(4) + "\n" +
                                              logicalDrive(1, raid, "StripeSize= " + row.cells[3] + "\n") +
                                              logicalDrive(2, raid, "StripeSize= " + row.cells[4] + "\n"),
                                          {"RAID= " + raid + "\n", "StripSize= " + row.cells[3] + "\n"}, 2844,
                                          "LogicalDrive= 2\n", row.where);
    }
}

// The two lines serve as both request and expectation: a made ratio must come back unchanged, with
// the lines next to each other.
TEST(ManualLimitsScenarios, CacheRatioInStepsOfFive) {
    for (const Row& row : tableRows("| `ReadCache=` | `WriteCache=` | result |")) {
        const std::string lines = "ReadCache= " + row.cells[0] + "\nWriteCache= " + row.cells[1] + "\n";
        LimitRun().result(row.cells[2], std::string(kConfigure) + lines, {lines}, row.where);
    }
}

// The first cell picks the way a limit is tested, so its wording is part of the test: a new or
// reworded row needs a branch here.
TEST(ManualLimitsScenarios, LogicalDrivesAndDrivesPerControllerAndArray) {
    for (const Row& row : tableRows("| what | limit on the default machine | "
                                    "machine file field | more: refused |")) {
        const unsigned limit = static_cast<unsigned>(numberIn(row.cells[1]));
        const int code = static_cast<int>(numberIn(row.cells[3]));
        const std::string what = row.cells[0];
        // One logical drive exists already, so with a limit of 64 the script repeats 63 times, the
        // last one made is 64, and 65 is refused.
        if (what == "logical drives on a controller") {
            // Array A holds one already: a new array B fills the controller.
            LimitRun().madeThenRefused(std::string(kConfigure) +
                                           "Array= B\nDrive= 1:2, 1:3\nLogicalDrive= NEXT\nRAID= 0\nSize= "
                                           "1000\nRepeat= " +
                                           std::to_string(limit - 1) + "\n" + logicalDrive(limit + 1, "0"),
                                       {"LogicalDrive= " + std::to_string(limit) + "\n"}, code,
                                       "LogicalDrive= " + std::to_string(limit + 1) + "\n", row.where);
        } else if (what == "logical drives on an array") {
            // Here the configuration is cleared, so the whole limit is made on array A and the
            // repeat count is the limit itself.
            LimitRun run;
            run.madeThenRefused(std::string(kConfigure) + kClear +
                                    "Array= A\nDrive= 1:2, 1:3\nLogicalDrive= NEXT\nRAID= 0\nSize= "
                                    "1000\nRepeat= " +
                                    std::to_string(limit) + "\n" + logicalDrive(limit + 1, "0"),
                                {"LogicalDrive= " + std::to_string(limit) + "\n"}, code,
                                "LogicalDrive= " + std::to_string(limit + 1) + "\n", row.where);
            // A single array shows that all the logical drives ended up on the same one, so the
            // limit reached is the array's.
            EXPECT_EQ(run.controller()["arrays"].size(), 1u) << row.where;
        } else if (what == "drives in a new array" || what == "drives in an expanded array") {
            // The page names the setting its number depends on. The text must agree with the limit
            // column, because the machine below is built from that number.
            EXPECT_NE(row.cells[2].find("`maxDrivesPerArray` set to " + std::to_string(limit)), std::string::npos)
                << row.where;
            const auto machine = [limit](json& controller) { controller["maxDrivesPerArray"] = limit; };
            // A new array is placed beside array A, starting at drive 1:2, while an expansion
            // names the array's full list from 1:0. With a limit of 3, the first asks for 1:2 to
            // 1:4 and is refused with 1:5 added; the second asks for 1:0 to 1:2 and is refused
            // with 1:3 added.
            const auto script = [&what](unsigned count) {
                return what == "drives in a new array"
                           ? std::string(kConfigure) + "Array= B\nDrive= " + drives(count, 2) + "\n" +
                                 logicalDrive(2, "0")
                           : std::string(
                                 "Action= Reconfigure\nMethod= "
                                 "Custom\nController= SLOT 1\nArray= ") +
                                 "A\nDrive= " + drives(count) + "\n";
            };
            const unsigned first = what == "drives in a new array" ? 2 : 0;
            // The limit and one drive more run on separate machines, so the refusal does not
            // depend on what the first run made.
            LimitRun(machine).made(script(limit), {"Drive= " + drives(limit, first) + "\n"}, row.where);
            LimitRun(machine).refused(script(limit + 1), code, row.where);
        } else {
            // A row no branch knows must fail, or the page could state a limit that is never run.
            ADD_FAILURE() << row.where << ": no test for the row \"" << what << "\"";
        }
    }
}

TEST(ManualLimitsScenarios, SpareRules) {
    // Adds three drives for the rows to name as spares: one with fewer blocks than the other two,
    // one of type sata and one marked failed.
    const auto machine = [](json& controller) {
        json& physical = controller["physicalDrives"];
        physical.push_back({{"bay", 9}, {"serialNumber", "ZRNPD000009"}, {"blocks", 100000000}});
        physical.push_back({{"bay", 10}, {"serialNumber", "ZRNPD000010"}, {"blocks", 585937500}, {"type", "sata"}});
        physical.push_back({{"bay", 11}, {"serialNumber", "ZRNPD000011"}, {"blocks", 585937500}, {"failed", true}});
    };
    for (const Row& row : tableRows("| spare | array | result |")) {
        // "RAID r on DRIVES", and ", with predictive spare activation".
        const std::string array = row.cells[1];
        // In "RAID 5 on 1:2, 1:3, 1:4" the level starts at position 5 and ends at the next blank,
        // giving "5"; the drives start after " on ". They contain commas themselves, so only ",
        // with " can mark their end.
        const std::string raid = array.substr(5, array.find(' ', 5) - 5);
        const auto on = array.find(" on ") + 4;
        const auto with = array.find(", with ");
        const std::string members = array.substr(on, with == std::string::npos ? std::string::npos : with - on);
        const std::string spare = row.cells[0];
        std::string script = kConfigure;
        // Any clause after ", with " turns the setting on, so its wording is checked in full. The
        // line is added before Array=, among the controller's own settings.
        if (with != std::string::npos) {
            EXPECT_EQ(array.substr(with), ", with predictive spare activation") << row.where;
            script += "PredictiveSpareActivation= Enable\n";
        }
        script += "Array= B\nDrive= " + members + "\nOnlineSpare= " + spare + "\n" + logicalDrive(2, raid);
        // The spare must stand directly after the drives in the capture, which ties it to array B.
        LimitRun(machine).result(row.cells[2], script, {"Drive= " + members + "\nOnlineSpare= " + spare + "\n"},
                                 row.where);
    }
}

// A set-up in which only the password varies. It ends with a line end so that the recovery lines
// can be appended to it.
std::string encryptionSetUp(const std::string& password) {
    return std::string(kConfigure) + "Encryption= On\nEncryptionCryptoPasswordSet= " + password +
           "\nAllowPlainText= Yes\nEncryptionKeyManager= "
           "Local\nEncryptionMasterKey= MasterKey#0001\n";
}

// Passed as the change when a LimitRun is made. The recovery test later looks inside this same
// object for what the run stored.
void encrypting(json& controller) {
    controller["encryption"] = json::object();
}

TEST(ManualLimitsScenarios, EncryptionPasswords) {
    for (const Row& row : tableRows("| crypto officer's password | result |")) {
        LimitRun run(encrypting);
        run.result(row.cells[1], encryptionSetUp(withoutTicks(row.cells[0])), {"; Encryption= On\n"}, row.where);
        // This compares the whole cell, while result() accepts words after "made", so a made row
        // of this table must hold the bare word.
        if (row.cells[1] != "made") {
            // A refused set-up leaves the controller not set up.
            EXPECT_EQ(run.capture().find("; Encryption="), std::string::npos) << row.where;
        }
    }
}

// The cells give lengths, not texts, so the question and the answer are built to that many
// characters. The password is the same for every row, which leaves the two lengths as the only
// difference.
TEST(ManualLimitsScenarios, RecoveryQuestionAndAnswer) {
    for (const Row& row : tableRows("| question (characters) | answer (characters) | result |")) {
        const std::string question(numberIn(row.cells[0]), 'q');
        const std::string answer(numberIn(row.cells[1]), 'a');
        LimitRun run(encrypting);
        const std::string script = encryptionSetUp("Crypt0#Officer7") + "EncryptionRecoveryQuestion= " + question +
                                   "\nEncryptionRecoveryAnswer= " + answer + "\n";
        if (row.cells[2] == "made") {
            // A capture never shows the recovery texts: the machine keeps the
            // question.
            const ScenarioResult applied = run.apply(script);
            EXPECT_EQ(applied.file("error.ini"), "") << row.where;
            // The question is compared in full and the answer only by its presence. The default
            // value turns a missing question into an empty string, so the check fails with both
            // texts shown instead of throwing.
            EXPECT_EQ(run.controller()["encryption"].value("recoveryQuestion", std::string()), question) << row.where;
            EXPECT_TRUE(run.controller()["encryption"].contains("recoveryAnswer")) << row.where;
        } else {
            run.result(row.cells[2], script, {}, row.where);
            // The error code alone would not show whether something was stored before the refusal,
            // so the machine file is checked as well.
            EXPECT_FALSE(run.controller()["encryption"].contains("recoveryQuestion")) << row.where;
        }
    }
}

}  // namespace

}  // namespace ManualLimitsScenariosTestFile
