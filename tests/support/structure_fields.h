#pragma once

// Fields of the controller's structures in answer and record bytes, placed by
// the structure dictionary: what the tests read out of answers and put into
// the records they send. Inline, so only the tests that use it build against
// the dictionary.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "dictionary/structure_table.h"

namespace TestSupport {

// A name the dictionary does not hold is a fault of the test (std::logic_error).
inline const Dictionary::FieldRecord& structureField(const char* structure, const char* name)
{
    const Dictionary::FieldRecord* record = Dictionary::FindField(structure, name);
    if (record == nullptr) {
        throw std::logic_error(std::string("no field ") + structure + "." + name);
    }
    return *record;
}

inline std::size_t fieldOffset(const char* structure, const char* name)
{
    return structureField(structure, name).offset;
}

// The little-endian value of the field (its first eight bytes at most) in a
// structure that starts at `base`; bytes past the end throw std::out_of_range.
inline std::uint64_t fieldValue(const std::vector<std::uint8_t>& bytes, const char* structure, const char* name,
                                std::size_t base = 0)
{
    const Dictionary::FieldRecord& record = structureField(structure, name);
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < record.size && i < 8; ++i) {
        value |= static_cast<std::uint64_t>(bytes.at(base + record.offset + i)) << (8 * i);
    }
    return value;
}

inline void setFieldValue(std::vector<std::uint8_t>& bytes, const char* structure, const char* name,
                          std::uint64_t value, std::size_t base = 0)
{
    const Dictionary::FieldRecord& record = structureField(structure, name);
    for (std::size_t i = 0; i < record.size && i < 8; ++i) {
        bytes.at(base + record.offset + i) = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

}  // namespace TestSupport
