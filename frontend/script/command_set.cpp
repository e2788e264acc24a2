#include "frontend/script/command_set.h"

#include "frontend/script/error_reporter.h"
#include "text/string_utils.h"

#include <memory>
#include <string>

namespace {

// A NUL of a line is shown as "<NUL>": the detail is text, and the NUL would
// end it there, hiding what followed.
void appendShown(std::string& detail, const Common::string& text) {
    for (std::size_t i = 0; i < text.length(); ++i) {
        if (text[i] == '\0') {
            detail += "<NUL>";
        } else {
            detail += text[i];
        }
    }
}

// ", line N: \"KEY= VALUE\"", built to the full length of key and value.
Common::string lineDetail(std::int32_t line, const Common::string& key, const Common::string& value,
                          const char* cause = "") {
    std::string detail = ", line " + std::to_string(line) + ": \"";
    appendShown(detail, key);
    detail += "= ";
    appendShown(detail, value);
    detail += "\"";
    detail += cause;
    return Common::string(detail.c_str(), detail.size());
}

std::string standard(const Common::string& text) {
    return std::string(text.c_str(), text.length());
}

bool hasNul(const Common::string& text) {
    return text.find('\0') != Common::string::npos;
}

// The keywords of free text whose values are numbers, with the words each
// takes besides, and the cause a refusal names.
struct NumberForm {
    std::int32_t id;
    const char* const* words;
    std::size_t wordCount;
    const char* cause;
};
const char* const sizeWords[] = {"MAX", "MAXMBR", "*"};
const char* const repeatWords[] = {"MAX"};
const char* const bootVolumeWords[] = {"NONE"};
const NumberForm numberForms[] = {
    {CMD_SIZE, sizeWords, 3, ". The value is a number of MiB in decimal digits, MAX, MAXMBR or *."},
    {CMD_REPEAT, repeatWords, 1, ". The value is a count in decimal digits or MAX."},
    {CMD_FREE_SPACE, nullptr, 0, ". The value is a number in decimal digits."},
    {CMD_BOOT_VOLUME_PRIMARY, bootVolumeWords, 1, ". The value is a logical drive number in decimal digits or NONE."},
    {CMD_BOOT_VOLUME_SECONDARY, bootVolumeWords, 1,
     ". The value is a logical drive number in decimal digits or NONE."},
};

const char* const numberCause = ". The value is a number in decimal digits.";
const char* const nulCause = ". A script line holds no NUL character.";

const NumberForm* numberForm(std::int32_t id) {
    for (const NumberForm& form : numberForms) {
        if (form.id == id) {
            return &form;
        }
    }
    return nullptr;
}

// A text value that must be a number or one of its keyword's words; true for
// the keywords of free text that have no such form.
bool checkNumberForm(const NumberForm& form, const Common::string& value) {
    std::uint64_t ignored = 0;
    if (readDecimal(standard(value), ignored)) {
        return true;
    }
    for (std::size_t i = 0; i < form.wordCount; ++i) {
        if (value == form.words[i]) {
            return true;
        }
    }
    return false;
}

// Built once: the value lists never change, so every command set shares them
// and copies only the entries, which carry one script's values.
const KeywordTable& keywordPrototype() {
    static const KeywordTable table = buildKeywordTable();
    return table;
}

}  // namespace

CommandSet::CommandSet() {
    const KeywordTable& prototype = keywordPrototype();
    m_table.entries.reserve(prototype.entries.size());
    for (const std::unique_ptr<KeywordEntry>& entry : prototype.entries) {
        m_table.entries.push_back(std::make_unique<KeywordEntry>(*entry));
    }
}

bool isCommentLine(const Common::string& key) {
    const std::string trimmed = trim(key.c_str());
    return trimmed.empty() || trimmed[0] == ';' || trimmed[0] == '/';
}

bool checkValueRange(const KeywordEntry& entry, const Common::string& value) {
    if (entry.level != LEVEL_CONTROLLER) {
        return true;
    }
    std::int64_t limit = 0;
    if (entry.id == CMD_SURFACE_SCAN_DELAY) {
        limit = 30;
    } else if (entry.id == CMD_MNP_DELAY) {
        limit = 1440;
    } else {
        return true;
    }
    std::uint64_t number = 0;
    return readDecimal(standard(value), number) && number <= static_cast<std::uint64_t>(limit);
}

KeywordEntry* CommandSet::findKeyword(const Common::string& key) const {
    const Common::string upper = key.toUpper();
    for (const std::unique_ptr<KeywordEntry>& entry : m_table.entries) {
        if (entry->text == upper) {
            return entry.get();
        }
    }
    return nullptr;
}

bool CommandSet::handleLine(const Common::string& key, const Common::string& value, const Common::string& rawValue,
                            std::int32_t line, ErrorReporter& reporter) {
    // A NUL ends a text where it stands: the keyword before it would be read
    // with a value cut short, or a key cut short as a keyword. The line is
    // refused whole, under the keyword it names.
    const bool nul = hasNul(key) || hasNul(value) || hasNul(rawValue);
    KeywordEntry* entry = findKeyword(nul ? Common::string(trim(key.c_str()).c_str()) : key);
    if (entry == nullptr) {
        if (!nul && isCommentLine(key)) {
            return true;
        }
        reporter.error(3001, lineDetail(line, key, value, nul ? nulCause : ""));
        return false;
    }
    entry->value = rawValue;
    if (nul) {
        reporter.error(entry->errorCode, lineDetail(line, key, value, nulCause));
        return false;
    }

    Common::string checked = value;
    bool ok = true;
    const char* cause = "";
    switch (entry->kind) {
    case KIND_LIST:
        ok = entry->allowedValues != nullptr && entry->allowedValues->accept(checked);
        break;
    case KIND_NUMBER: {
        std::uint64_t ignored = 0;
        ok = readDecimal(standard(checked), ignored);
        // The value is compared as handed over: the text form upper-cases it,
        // an XML "ID" attribute arrives as written.
        const bool next = key.toUpper() == "LOGICALDRIVE";
        if (!ok && next && checked == "NEXT") {
            ok = true;
        }
        if (!ok) {
            cause = next ? ". The value is a number in decimal digits or NEXT." : numberCause;
        }
        break;
    }
    default:
        if (const NumberForm* form = numberForm(entry->id)) {
            ok = checkNumberForm(*form, checked);
            if (!ok) {
                cause = form->cause;
            }
        }
        break;
    }
    if (!ok || !checkValueRange(*entry, checked)) {
        reporter.error(entry->errorCode, lineDetail(line, key, checked, cause));
        return false;
    }

    if (entry->level == LEVEL_GLOBAL) {
        storeGlobal(*entry, checked);
        return true;
    }
    addCommand(*entry, entry->kind == KIND_AS_WRITTEN ? rawValue : checked, line);
    return true;
}

bool CommandSet::storeGlobal(const KeywordEntry& entry, const Common::string& value) {
    if (entry.id == CMD_ACTION) {
        m_action = value;
        return true;
    }
    if (entry.id == CMD_METHOD) {
        m_method = value;
        return true;
    }
    return false;
}

void CommandSet::addCommand(const KeywordEntry& entry, const Common::string& value, std::int32_t line) {
    if (m_blocks.empty() || entry.id == CMD_CONTROLLER) {
        m_blocks.emplace_back(new CommandBlock);
    }
    std::unique_ptr<KeywordEntry> command(new KeywordEntry);
    command->id = entry.id;
    command->level = entry.level;
    command->kind = entry.kind;
    command->allowedValues = entry.allowedValues;
    command->errorCode = entry.errorCode;
    command->line = line;
    command->text = value;
    command->value = entry.value;
    command->keyword = entry.text.c_str();
    m_blocks.back()->push_back(std::move(command));
}

Common::string CommandSet::getControllerValue(std::size_t blockIndex) const {
    if (blockIndex >= m_blocks.size()) {
        return Common::string();
    }
    for (const std::unique_ptr<KeywordEntry>& command : *m_blocks[blockIndex]) {
        if (command->id == CMD_CONTROLLER) {
            return command->text;
        }
    }
    return Common::string();
}
