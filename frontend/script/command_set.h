#pragma once

// The parsed form of an input script: the Action and Method of the whole
// script and one block of commands per CONTROLLER section, in file order.

#include "common/string.h"
#include "frontend/script/keyword_table.h"

#include <cstdint>
#include <memory>
#include <vector>

class ErrorReporter;

typedef std::vector<std::unique_ptr<KeywordEntry>> CommandBlock;

class CommandSet {
public:
    CommandSet();
    CommandSet(const CommandSet&) = delete;
    CommandSet& operator=(const CommandSet&) = delete;

    // key and value arrive trimmed and upper-cased, rawValue trimmed as
    // written. False when an error was reported for this line.
    bool handleLine(const Common::string& key, const Common::string& value, const Common::string& rawValue,
                    std::int32_t line, ErrorReporter& reporter);

    // The table entry whose keyword equals the upper-cased key, or null.
    KeywordEntry* findKeyword(const Common::string& key) const;

    bool storeGlobal(const KeywordEntry& entry, const Common::string& value);
    void addCommand(const KeywordEntry& entry, const Common::string& value, std::int32_t line);

    // Stored value of the block's first CONTROLLER command; empty when none.
    Common::string getControllerValue(std::size_t blockIndex) const;
    Common::string getAction() const { return m_action; }
    Common::string getMethod() const { return m_method; }

    const std::vector<std::unique_ptr<KeywordEntry>>& keywords() const { return m_table.entries; }
    const std::vector<std::unique_ptr<CommandBlock>>& blocks() const { return m_blocks; }

private:
    KeywordTable m_table;
    std::vector<std::unique_ptr<CommandBlock>> m_blocks;
    Common::string m_action;
    Common::string m_method;
};

// A key that trims to nothing or begins with ";" or "/".
bool isCommentLine(const Common::string& key);

// SURFACESCANDELAY at most 30, MNPDELAY at most 1440; true for the rest.
bool checkValueRange(const KeywordEntry& entry, const Common::string& value);
