/*
 * Turns symbolic keys into display text through one map, stringTable, that the constructor copies
 * from displayTextTable. After that the mapper's methods only read the map. lookupAndSubstitute
 * starts from the text lookup gives, so a key without a row has its own placeholders replaced too.
 */
#include "text/string_mapper.h"

#include <cstdlib>

#include "text/display_text_table.h"
#include "text/numbers.h"

// Defined before cliStringMapper in this file, so the table exists (empty)
// when the mapper's constructor fills it.
std::map<Common::string, Common::string> stringTable;

Common::shared_ptr<ZXTLXCOMMON::StringMapper> cliStringMapper(new CLIStringMapper());

ZXTLXCOMMON::StringMapper::~StringMapper() {}

CLIStringMapper::CLIStringMapper() {
    if (!stringTable.empty()) return;
    for (std::size_t i = 0; i < ZXTLXCOMMON::displayTextTableSize; ++i) {
        const ZXTLXCOMMON::DisplayTextRow& row = ZXTLXCOMMON::displayTextTable[i];
        // Assignment rather than insertion: if a key occurs in two rows, the later text replaces
        // the earlier one.
        stringTable[Common::string(row.key)] = row.text;
    }
}

CLIStringMapper::~CLIStringMapper() {}

Common::string CLIStringMapper::lookup(const Common::string& key) const {
    // find instead of operator[], which would add an empty row for an unknown key and so change
    // what begin and end walk over.
    const auto found = stringTable.find(key);
    if (found == stringTable.end()) return key;
    return found->second;
}

Common::string CLIStringMapper::lookupAndSubstitute(const Common::string& key,
                                                    const Common::string& text0,
                                                    const Common::string& text1,
                                                    const Common::string& text2,
                                                    const Common::string& text3,
                                                    const Common::string& text4,
                                                    const Common::string& text5,
                                                    const Common::string& text6,
                                                    const Common::string& text7,
                                                    const Common::string& text8,
                                                    const Common::string& text9) const {
    static const Common::string open("<");
    static const Common::string close(">");
    const Common::string* const arguments[10] = {&text0, &text1, &text2, &text3, &text4,
                                                 &text5, &text6, &text7, &text8, &text9};

    Common::string text = lookup(key);
    std::size_t pos = text.find(open, 0);
    while (pos != Common::string::npos) {
        std::size_t next = pos + 1;
        // A placeholder is "<" and one decimal digit: the character must read
        // back as itself, so "<BR>", "< " and "<-" select nothing.
        const Common::string selector = text.substr(pos + 1, 1);
        // atoi gives 0 for a character that is no digit, so "B" prints back as "0" and is turned
        // down. What passes is 0 to 9, which keeps the index into arguments in range.
        const int digit = std::atoi(selector.c_str());
        if (!selector.empty() && Int32ToString(digit) == selector) {
            const std::size_t end = text.find(close, pos);
            if (end != Common::string::npos) {
                const Common::string& argument = *arguments[digit];
                // Everything from "<" through ">" goes, including a label after the digit. With
                // "Use <0> of <1>" and "a" as text0, pos is 4 and end is 6, so 3 characters become
                // "a" and the search resumes at 5, finding "<1>" at 9. An argument left at its
                // default removes the placeholder.
                text.replace(pos, end - pos + 1, argument);
                // Go on after the inserted text: an argument holding "<d>"
                // would otherwise be inserted again without end.
                next = pos + argument.length();
            }
        }
        pos = text.find(open, next);
    }
    return text;
}

ZXTLXCOMMON::StringMapper::iterator CLIStringMapper::begin() const {
    return stringTable.begin();
}

ZXTLXCOMMON::StringMapper::iterator CLIStringMapper::end() const {
    return stringTable.end();
}
