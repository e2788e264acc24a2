/*
 * Turns a structure and field name into a place in a record by asking BmicLayout for offset and
 * width, so callers hold no offsets of their own. Reads and writes all pass through the one bounds
 * check in FieldAt. A field that does not fit reads as 0 and swallows a write, with no report; a
 * caller that must know tests At for null first.
 */
#pragma once

// Little-endian fields of a controller record by their dictionary name,
// each read or written only where it lies wholly inside the record (a
// record the controller answered shorter keeps what it has).

#include <cstdint>

#include "command/bmic/structures.h"
#include "common/copy_ptr.h"
#include "schema/drive/logical_drive_config.h"

namespace LogicalDriveRecord {

template <class T>
unsigned char* FieldAt(const Common::copy_ptr<T>& record, const char* structure, const char* field, std::uint32_t size)
{
    // The offset is compared first so that the subtraction cannot wrap below zero. In a 512-byte
    // record a 2-byte field at offset 511 fails, as 2 > 1.
    const std::uint32_t offset = BmicLayout::FieldOffset(structure, field);
    if (record.get() == nullptr || offset == BmicLayout::kNoField || offset > record.byteSize ||
        size > record.byteSize - offset) {
        return nullptr;
    }
    return reinterpret_cast<unsigned char*>(record.get()) + offset;
}

template <class T>
std::uint64_t GetField(const Common::copy_ptr<T>& record, const char* structure, const char* field)
{
    const std::uint32_t width = BmicLayout::FieldSize(structure, field);
    // A field wider than 8 bytes does not fit the return value and reads as 0.
    const unsigned char* bytes = width <= 8 ? FieldAt(record, structure, field, width) : nullptr;
    return bytes != nullptr ? BmicLayout::ReadLittleEndian(bytes, width) : 0;
}

template <class T>
void PutField(Common::copy_ptr<T>& record, const char* structure, const char* field, std::uint64_t value)
{
    const std::uint32_t width = BmicLayout::FieldSize(structure, field);
    unsigned char* bytes = width <= 8 ? FieldAt(record, structure, field, width) : nullptr;
    // Lowest byte first: 0x0180 in a 2-byte field is stored as 80 01. Bits beyond the width are
    // dropped, so 0x1FF in one byte becomes 0xFF.
    for (std::uint32_t i = 0; bytes != nullptr && i < width; ++i) {
        bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

inline unsigned char* At(const LogicalDriveConfigPointer& record, const char* field, std::uint32_t size)
{
    return FieldAt(record, "LOGICAL_DRIVE_CONFIG", field, size);
}

inline std::uint64_t Get(const LogicalDriveConfigPointer& record, const char* field)
{
    return GetField(record, "LOGICAL_DRIVE_CONFIG", field);
}

inline void Put(LogicalDriveConfigPointer& record, const char* field, std::uint64_t value)
{
    PutField(record, "LOGICAL_DRIVE_CONFIG", field, value);
}

} // namespace LogicalDriveRecord
