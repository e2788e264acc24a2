#include "frontend/script/command_set.h"

#include "frontend/script/error_reporter.h"
#include "text/string_utils.h"

#include <memory>
#include <string>

namespace {

// ", line N: \"KEY= VALUE\"", built to the full length of key and value.
Common::string lineDetail(std::int32_t line, const Common::string& key, const Common::string& value) {
    std::string detail = ", line " + std::to_string(line) + ": \"";
    detail += key.c_str();
    detail += "= ";
    detail += value.c_str();
    detail += "\"";
    return Common::string(detail.c_str(), detail.size());
}

// The decimal digits as a number, or false past the signed 32-bit range.
bool readInt32(const Common::string& digits, std::int64_t& number) {
    number = 0;
    for (std::size_t i = 0; i < digits.length(); ++i) {
        const char c = digits[i];
        if (c < '0' || c > '9') {
            return false;
        }
        number = number * 10 + (c - '0');
        if (number > INT32_MAX) {
            return false;
        }
    }
    return true;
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
    std::int64_t number = 0;
    return readInt32(value, number) && number <= limit;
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
    KeywordEntry* entry = findKeyword(key);
    if (entry == nullptr) {
        if (isCommentLine(key)) {
            return true;
        }
        reporter.error(3001, lineDetail(line, key, value));
        return false;
    }
    entry->value = rawValue;

    Common::string checked = value;
    bool ok = true;
    switch (entry->kind) {
    case KIND_LIST:
        ok = entry->allowedValues != nullptr && entry->allowedValues->accept(checked);
        break;
    case KIND_NUMBER:
        ok = isNumber(checked.c_str());
        // The value is compared as handed over: the text form upper-cases it,
        // an XML "ID" attribute arrives as written.
        if (!ok && key.toUpper() == "LOGICALDRIVE" && checked == "NEXT") {
            ok = true;
        }
        break;
    default:
        break;
    }
    if (!ok || !checkValueRange(*entry, checked)) {
        reporter.error(entry->errorCode, lineDetail(line, key, checked));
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
