#pragma once

#include <cstddef>

namespace ZXTLXCOMMON {

// One row of the display-text table: a symbolic key and its English text.
// Plain pointers so the table is constant data, built before any code runs.
struct DisplayTextRow {
    const char* key;
    const char* text;
};

// Every row, in the order the string mapper stores them.
extern const DisplayTextRow displayTextTable[];
extern const std::size_t displayTextTableSize;

}  // namespace ZXTLXCOMMON
