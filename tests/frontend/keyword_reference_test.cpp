// The manual's keyword reference against the keyword table the script reader
// uses: a keyword, a block, a kind, a list value or a value's error code that
// differs fails here, so the page cannot drift from the program.

#include "frontend/script/keyword_table.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace KeywordReferenceTestFile {

namespace {

// One row of the page. The line number is kept so that a failure can point at the place to edit,
// and the keyword is held in upper case for the lookup.
struct ReferenceRow {
    int line = 0;
    std::string keyword, block, kind, values, codes;
};

std::string upper(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

std::string trimmed(const std::string& text) {
    // Strips blanks only, not tabs. A text of nothing but blanks has no first character to start
    // from and gives an empty string.
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        return std::string();
    }
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The texts between backticks, in order.
std::vector<std::string> backticked(const std::string& cell) {
    std::vector<std::string> items;
    std::string::size_type at = 0;
    while ((at = cell.find('`', at)) != std::string::npos) {
        const auto end = cell.find('`', at + 1);
        // A backtick without a partner ends the search; the items found before it are kept.
        if (end == std::string::npos) {
            break;
        }
        items.push_back(cell.substr(at + 1, end - at - 1));
        at = end + 1;
    }
    return items;
}

// Every table row of the page whose first cell is a keyword in backticks.
std::vector<ReferenceRow> readReference(const std::string& path) {
    std::ifstream file(path);
    EXPECT_TRUE(file.is_open()) << path;
    std::vector<ReferenceRow> rows;
    std::string line;
    int number = 0;
    while (std::getline(file, line)) {
        ++number;
        // Searching backwards from position 0 tests the prefix alone. Headings, prose and the
        // table's header and separator rows do not begin this way and are passed over.
        if (line.rfind("| `", 0) != 0) {
            continue;
        }
        std::vector<std::string> cells;
        // Dropping the leading bar avoids an empty first cell, and a bar at the very end adds
        // none. So "| `A` | x |" gives two cells. A bar inside a cell would split it and fail the
        // count below.
        std::stringstream cellsIn(line.substr(1));
        std::string cell;
        while (std::getline(cellsIn, cell, '|')) {
            cells.push_back(trimmed(cell));
        }
        // A malformed row is reported and skipped instead of ending the run, so the remaining rows
        // are still compared. Its keyword is then reported as missing too.
        EXPECT_EQ(cells.size(), 8u) << path << ":" << number << ": " << line;
        if (cells.size() != 8) {
            continue;
        }
        const std::vector<std::string> name = backticked(cells[0]);
        EXPECT_EQ(name.size(), 1u) << path << ":" << number;
        if (name.size() != 1) {
            continue;
        }
        // Cells 4 to 6 are not compared with the program; the last cell holds the error codes.
        rows.push_back(ReferenceRow{number, upper(name[0]), cells[1], cells[2], cells[3], cells[7]});
    }
    return rows;
}

const char* blockName(std::int32_t level) {
    switch (level) {
    case LEVEL_GLOBAL: return "global";
    case LEVEL_CONTROLLER: return "controller";
    case LEVEL_ARRAY: return "array";
    case LEVEL_LOGICAL_DRIVE: return "logical drive";
    case LEVEL_INITIATOR: return "initiator";
    // A level without a name here comes out as a question mark, so the comparison with the page
    // fails instead of passing unnoticed.
    default: return "?";
    }
}

const char* kindName(std::int32_t kind) {
    switch (kind) {
    case KIND_LIST: return "list";
    case KIND_TEXT: return "text";
    case KIND_AS_WRITTEN: return "text as written";
    case KIND_NUMBER: return "number";
    default: return "?";
    }
}

std::vector<std::string> acceptedValues(const AllowedValues& allowed) {
    std::vector<std::string> values;
    // Plain values come first, then the accepted side of the pairs. The page has to list them in
    // this same order, since the two vectors are compared element by element.
    for (const char* value : allowed.values()) {
        values.push_back(upper(value));
    }
    for (const ValuePair& pair : allowed.pairs()) {
        values.push_back(upper(pair.accepted));
    }
    return values;
}

std::set<std::string> codesOf(const std::string& cell) {
    std::set<std::string> codes;
    std::stringstream in(cell);
    std::string code;
    // "3001, 2838" gives the two codes without blanks; an empty cell gives an empty set.
    while (std::getline(in, code, ',')) {
        codes.insert(trimmed(code));
    }
    return codes;
}

TEST(KeywordReference, EveryKeywordOfTheTableOnceWithItsBlockKindValuesAndCode) {
    const std::string page = std::string(ZRN_DOCS_DIR) + "/keywords.md";
    const std::vector<ReferenceRow> rows = readReference(page);
    // Holds pointers into the rows, which stay valid because that vector is constant and outlives
    // the map.
    std::map<std::string, const ReferenceRow*> byKeyword;
    for (const ReferenceRow& row : rows) {
        // The first row of a keyword stays in the map, so a duplicate is reported here and the
        // later comparison uses the earlier row.
        EXPECT_TRUE(byKeyword.emplace(row.keyword, &row).second)
            << page << ":" << row.line << ": " << row.keyword << " is listed twice";
    }

    const KeywordTable table = buildKeywordTable();
    std::set<std::string> known;
    for (const auto& entry : table.entries) {
        const std::string keyword = entry->text.c_str();
        known.insert(keyword);
        const auto found = byKeyword.find(keyword);
        // Goes on after a missing keyword, so one run names all the gaps.
        if (found == byKeyword.end()) {
            ADD_FAILURE() << keyword << " is missing from " << page;
            continue;
        }
        const ReferenceRow& row = *found->second;
        const std::string where = page + ":" + std::to_string(row.line) + ": " + keyword;
        EXPECT_EQ(row.block, blockName(entry->level)) << where;
        EXPECT_EQ(row.kind, kindName(entry->kind)) << where;
        // The value list is dereferenced for this kind only. For the other kinds the page's values
        // cell is not checked.
        if (entry->kind == KIND_LIST) {
            std::vector<std::string> documented;
            for (const std::string& value : backticked(row.values)) {
                documented.push_back(upper(value));
            }
            EXPECT_EQ(documented, acceptedValues(*entry->allowedValues)) << where;
        }
        // The cell may list further codes; the one for a rejected value just has to be among them.
        EXPECT_EQ(codesOf(row.codes).count(std::to_string(entry->errorCode)), 1u)
            << where << ": the code of a rejected value, " << entry->errorCode << ", is not listed";
    }
    // The reverse direction: a row left behind after its keyword was removed from the table would
    // pass the loop above.
    for (const ReferenceRow& row : rows) {
        EXPECT_EQ(known.count(row.keyword), 1u)
            << page << ":" << row.line << ": " << row.keyword << " is no keyword of the program";
    }
}

}  // namespace

}  // namespace KeywordReferenceTestFile
