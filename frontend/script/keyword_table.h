#pragma once

// The script's vocabulary: every keyword with its level, value kind, accepted
// values and the error code of a rejected value, and the command names the
// actioneers use in their messages.

#include "common/string.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Levels of a keyword.
enum : std::int32_t {
    LEVEL_GLOBAL = 1,
    LEVEL_CONTROLLER = 2,
    LEVEL_ARRAY = 3,
    LEVEL_LOGICAL_DRIVE = 4,
    LEVEL_INITIATOR = 5,
};

// Value kinds.
enum : std::int32_t {
    KIND_LIST = 0,
    KIND_TEXT = 1,
    KIND_AS_WRITTEN = 2,
    KIND_NUMBER = 3,
};

// An accepted text and the value stored in its place.
struct ValuePair {
    const char* accepted;
    const char* stored;
};

class AllowedValues {
public:
    static std::unique_ptr<AllowedValues> fromValues(const char* const* values, std::size_t count);
    static std::unique_ptr<AllowedValues> fromPairs(const ValuePair* pairs, std::size_t count);

    // Upper-cases `value` in place; a matching pair replaces it by its stored
    // value. False when nothing matches (the value stays upper-cased).
    bool accept(Common::string& value) const;

    const std::vector<const char*>& values() const { return m_values; }
    const std::vector<ValuePair>& pairs() const { return m_pairs; }

private:
    std::vector<const char*> m_values;
    std::vector<ValuePair> m_pairs;
};

// A keyword of the table, and also a command parsed from a script line.
struct KeywordEntry {
    std::int32_t id = 0;  // command number, index into CommandNames
    std::int32_t level = 0;
    Common::string text;   // table: the keyword; command: the stored value
    Common::string value;  // the value as written (table: on the last line that used it)
    std::int32_t kind = 0;
    const AllowedValues* allowedValues = nullptr;  // owned by the table
    std::int32_t errorCode = 0;
    std::int32_t line = 0;        // command: script line (0 for XML)
    const char* keyword = "";     // command: the table entry's keyword

    // Command name, " = ", value as written.
    Common::string toText() const;
};

// Command numbers the front end tests by name.
enum : std::int32_t {
    CMD_ACTION = 0,
    CMD_METHOD = 1,
    CMD_CONTROLLER = 3,
    CMD_READ_CACHE = 8,
    CMD_WRITE_CACHE = 9,
    CMD_SURFACE_SCAN_DELAY = 10,
    CMD_MNP_DELAY = 18,
    CMD_BOOT_VOLUME_PRIMARY = 27,
    CMD_BOOT_VOLUME_SECONDARY = 28,
    CMD_FREE_SPACE = 41,
    CMD_REPEAT = 43,
    CMD_SIZE = 48,
    CMD_LOGICAL_DRIVE = 44,
    CMD_ARRAY = 32,
    CMD_CACHING_ARRAY = 33,
    CMD_DRIVE = 34,
    CMD_ONLINE_SPARE = 35,
    CMD_DRIVE_TYPE = 36,
    CMD_ONLINE_SPARE_MODE = 39,
    CMD_ARRAY_R0 = 42,
    CMD_CACHING_LOGICAL_DRIVE = 45,
    CMD_HBA_WW_ID = 68,
};

const std::size_t COMMAND_NAME_COUNT = 94;
// Indexed by command number; unused numbers hold the empty text.
extern const char* const CommandNames[COMMAND_NAME_COUNT];

// The keyword table in its fixed order, with the value lists it owns (a
// command set copies the entries only; its lists stay with the first table).
struct KeywordTable {
    std::vector<std::unique_ptr<AllowedValues>> lists;
    std::vector<std::unique_ptr<KeywordEntry>> entries;
};

KeywordTable buildKeywordTable();
