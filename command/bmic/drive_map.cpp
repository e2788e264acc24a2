/*
 * Implements a bitmap of drive numbers held as a byte buffer with its size, the sizing of such
 * maps for a controller, and the merging of array records that share data drives. Resize() sets
 * buffer and size together, and the loops and bit accesses are bounded by that size. Maps of
 * different sizes can be combined: the left-hand map keeps its own size. The merge uses an
 * intersection and a bit count to detect overlap, then unites the maps of both records.
 */
#include "command/bmic/drive_map.h"

// ---- DriveMap -----------------------------------------------------------------------------

DriveMap::DriveMap() : m_position(0), m_byteSize(0), m_integralCopy(true), m_positionWidth(0) {}

// Members start out empty and Resize() then sets the real size together with the buffer.
DriveMap::DriveMap(std::uint64_t byteSize) : m_position(0), m_byteSize(0), m_integralCopy(true), m_positionWidth(0)
{
    Resize(byteSize);
}

DriveMap::DriveMap(const DriveMap& other)
    : m_bitmap(other.m_bitmap),
      m_position(other.m_position),
      m_byteSize(other.m_byteSize),
      m_integralCopy(other.m_integralCopy),
      m_positionWidth(other.m_positionWidth)
{
}

DriveMap& DriveMap::operator=(const DriveMap& other)
{
    if (this != &other) {
        m_bitmap = other.m_bitmap;
        m_position = other.m_position;
        m_byteSize = other.m_byteSize;
        m_integralCopy = other.m_integralCopy;
        m_positionWidth = other.m_positionWidth;
    }
    return *this;
}

DriveMap::~DriveMap() {}

// Old contents are not carried over, and a pointer taken earlier from GetBits() must not be used
// afterwards.
void DriveMap::Resize(std::uint64_t byteSize)
{
    m_byteSize = byteSize;
    m_bitmap.allocateBytes(static_cast<std::size_t>(byteSize));
}

std::uint64_t DriveMap::GetCount() const
{
    return m_byteSize * 8;
}

std::uint64_t DriveMap::CountSetBits() const
{
    std::uint64_t count = 0;
    const unsigned char* bits = m_bitmap.get();
    for (std::uint64_t i = 0; i < m_byteSize; ++i) {
        // Each step removes the lowest set bit, so the loop runs once per set bit: 0x16 goes to
        // 0x14, 0x10 and 0, which counts 3.
        for (unsigned char byte = bits[i]; byte != 0; byte &= static_cast<unsigned char>(byte - 1)) {
            ++count;
        }
    }
    return count;
}

void DriveMap::Clear()
{
    // Resizing to the current size gives a zeroed bitmap, so no separate fill is needed.
    Resize(m_byteSize);
}

namespace {

bool IntegralWidth(std::uint64_t size)
{
    return size == 1 || size == 2 || size == 4 || size == 8;
}

// One integer of the map's width: on a little-endian host the same bytes as
// a byte-by-byte copy.
void CopyIntegral(unsigned char* destination, const unsigned char* source, std::uint64_t size)
{
    // Holds at most 8 bytes; callers must test the size with IntegralWidth() first or the copy
    // would overrun it.
    std::uint64_t value = 0;
    std::memcpy(&value, source, static_cast<std::size_t>(size));
    std::memcpy(destination, &value, static_cast<std::size_t>(size));
}

}  // namespace

// The source must hold at least m_byteSize bytes. A null source leaves the map as it was.
void DriveMap::AssignBits(const unsigned char* source)
{
    if (m_byteSize == 0 || source == nullptr) {
        return;
    }
    if (m_integralCopy && IntegralWidth(m_byteSize)) {
        CopyIntegral(m_bitmap.get(), source, m_byteSize);
    } else {
        std::memcpy(m_bitmap.get(), source, static_cast<std::size_t>(m_byteSize));
    }
}

// The destination needs room for m_byteSize bytes; an empty map writes nothing.
void DriveMap::CopyBitsTo(unsigned char* destination) const
{
    if (m_byteSize == 0 || destination == nullptr) {
        return;
    }
    if (m_integralCopy && IntegralWidth(m_byteSize)) {
        CopyIntegral(destination, m_bitmap.get(), m_byteSize);
    } else {
        std::memcpy(destination, m_bitmap.get(), static_cast<std::size_t>(m_byteSize));
    }
}

// Flips whole bytes, including bits past the highest drive number. An empty 5-byte map, as made
// for 33 logical drives, ends up with 40 bits set.
void DriveMap::Invert()
{
    unsigned char* bits = m_bitmap.get();
    for (std::uint64_t i = 0; i < m_byteSize; ++i) {
        bits[i] = static_cast<unsigned char>(~bits[i]);
    }
}

void DriveMap::OrWith(const DriveMap& other)
{
    // The map does not grow: a 4-byte map united with a 16-byte one takes over drives 0 to 31
    // only.
    const std::uint64_t bytes = m_byteSize < other.m_byteSize ? m_byteSize : other.m_byteSize;
    unsigned char* bits = m_bitmap.get();
    const unsigned char* others = other.m_bitmap.get();
    for (std::uint64_t i = 0; i < bytes; ++i) {
        bits[i] = static_cast<unsigned char>(bits[i] | others[i]);
    }
}

void DriveMap::AndWith(const DriveMap& other)
{
    const std::uint64_t bytes = m_byteSize < other.m_byteSize ? m_byteSize : other.m_byteSize;
    unsigned char* bits = m_bitmap.get();
    const unsigned char* others = other.m_bitmap.get();
    // Runs over this whole map, not just the common bytes: what the other map does not cover
    // counts as clear there and is cleared here.
    for (std::uint64_t i = 0; i < m_byteSize; ++i) {
        bits[i] = i < bytes ? static_cast<unsigned char>(bits[i] & others[i]) : 0;
    }
}

bool DriveMap::IsBitSet(std::uint64_t index) const
{
    if (index / 8 >= m_byteSize) {
        return false;
    }
    // Index 10 is bit 2 of byte 1, mask 0x04.
    return (m_bitmap.get()[index / 8] >> (index % 8)) & 1;
}

void DriveMap::SetBit(std::uint64_t index)
{
    if (index / 8 < m_byteSize) {
        m_bitmap.get()[index / 8] = static_cast<unsigned char>(m_bitmap.get()[index / 8] | (1u << (index % 8)));
    }
}

void DriveMap::ClearBit(std::uint64_t index)
{
    if (index / 8 < m_byteSize) {
        // For index 10 the mask keeps all of byte 1 except bit 2, as 0xFB does.
        m_bitmap.get()[index / 8] = static_cast<unsigned char>(m_bitmap.get()[index / 8] & ~(1u << (index % 8)));
    }
}

// ---- Sized maps ---------------------------------------------------------------------------------

std::uint64_t LogicalDriveMap::SizeFor(std::uint16_t maximumLogicalDrives)
{
    // Never below 4 bytes; beyond 32 drives it rounds up to whole bytes, so 33 drives take 5 and
    // 64 take 8.
    return maximumLogicalDrives <= 32 ? 4 : (static_cast<std::uint64_t>(maximumLogicalDrives) + 7) / 8;
}

LogicalDriveMap::LogicalDriveMap() : DriveMap(4) {}

LogicalDriveMap::LogicalDriveMap(BMICDevice& device) : DriveMap(SizeFor(device.getMaxLogicalDrives())) {}

std::uint64_t PhysicalDriveMap::SizeFor(std::uint16_t maximumPhysicalDrives)
{
    // The same rounding with a floor of 16 bytes: 129 drives take 17.
    return maximumPhysicalDrives <= 128 ? 16 : (static_cast<std::uint64_t>(maximumPhysicalDrives) + 7) / 8;
}

PhysicalDriveMap::PhysicalDriveMap() : DriveMap(16) {}

PhysicalDriveMap::PhysicalDriveMap(BMICDevice& device) : DriveMap(SizeFor(device.getMaxPhysicalDrives())) {}

// ---- Array records ------------------------------------------------------------------------------

ArrayInfoPosition FindOrAddArrayInfo(ArrayInfoPosition& position, const _ArrayInfo& record,
                                     Common::list<_ArrayInfo>& arrays, bool force)
{
    // end() stands for no match yet.
    ArrayInfoPosition candidate = arrays.end();
    // The loop does not stop at a match, so the last overlapping record wins. A record without
    // data drives overlaps none and is appended.
    for (ArrayInfoPosition it = arrays.begin(); it != arrays.end(); ++it) {
        // AndWith() writes in place, so the intersection is made on a copy to leave the listed
        // record intact.
        PhysicalDriveMap shared = it->dataDrives;
        shared.AndWith(record.dataDrives);
        if (shared.CountSetBits() != 0) {
            candidate = it;
        }
    }
    if (candidate == arrays.end()) {
        position = arrays.insert(arrays.end(), record);
        return position;
    }
    // When forced, the matching record stays unchanged, yet its position is still returned.
    if (!force) {
        candidate->logicalDrives.OrWith(record.logicalDrives);
        candidate->dataDrives.OrWith(record.dataDrives);
        candidate->transientDataDrives.OrWith(record.transientDataDrives);
        candidate->spareDrives.OrWith(record.spareDrives);
        candidate->activeSpares.OrWith(record.activeSpares);
        candidate->failedDataDrives.OrWith(record.failedDataDrives);
        // Mode 1 sticks once either record has it; other modes of the new record are not taken
        // over.
        if (record.mode == 1) {
            candidate->mode = 1;
        }
        // Stays true only if both records have it set.
        candidate->bypass = candidate->bypass && record.bypass;
    }
    position = candidate;
    return position;
}
