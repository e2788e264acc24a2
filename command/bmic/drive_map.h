#pragma once

// Bitmaps of physical or logical drive numbers sized for one controller, and
// the views that read such a field (or a per-drive array) out of a controller
// structure in whichever layout the controller uses, and write it back.
//
// Extended layouts lie at an offset the structure itself stores: every view
// checks that offset and its length against the buffer it was given. A field
// out of range reads as empty, and writing through such a view fails.

#include <cstdint>
#include <cstring>

#include "command/bmic/bmic_device.h"
#include "command/bmic/structures.h"
#include "common/any.h"
#include "common/copy_ptr.h"
#include "common/list.h"
#include "common/string.h"

class DriveMap {
public:
    DriveMap();
    explicit DriveMap(std::uint64_t byteSize);
    DriveMap(const DriveMap& other);
    DriveMap& operator=(const DriveMap& other);
    virtual ~DriveMap();

    // Entries: bits for a bitmap, elements for an array view.
    virtual std::uint64_t GetCount() const;

    std::uint64_t CountSetBits() const;
    void Clear();
    // byte size bytes from the source; as one integer when integral copy is set.
    void AssignBits(const unsigned char* source);
    void CopyBitsTo(unsigned char* destination) const;
    void Invert();
    // Over the smaller of the two byte sizes.
    void OrWith(const DriveMap& other);
    void AndWith(const DriveMap& other);

    // Bit i is bit (i mod 8) of byte i / 8; numbers beyond the map read clear
    // and are not set.
    bool IsBitSet(std::uint64_t index) const;
    void SetBit(std::uint64_t index);
    void ClearBit(std::uint64_t index);

    const unsigned char* GetBits() const { return m_bitmap.get(); }
    std::uint64_t GetByteSize() const { return m_byteSize; }
    std::uint64_t GetPosition() const { return m_position; }
    std::uint8_t GetPositionWidth() const { return m_positionWidth; }
    bool IsIntegralCopy() const { return m_integralCopy; }

protected:
    // A new zeroed bitmap of the given size.
    void Resize(std::uint64_t byteSize);

    Common::copy_ptr<unsigned char> m_bitmap;
    std::uint64_t m_position;
    std::uint64_t m_byteSize;
    bool m_integralCopy;
    std::uint8_t m_positionWidth;
};

class LogicalDriveMap : public DriveMap {
public:
    // 4 bytes: the map of a controller with up to 32 logical drives.
    LogicalDriveMap();
    explicit LogicalDriveMap(BMICDevice& device);
    static std::uint64_t SizeFor(std::uint16_t maximumLogicalDrives);
};

class PhysicalDriveMap : public DriveMap {
public:
    // 16 bytes: the map of a controller with up to 128 physical drives.
    PhysicalDriveMap();
    explicit PhysicalDriveMap(BMICDevice& device);
    static std::uint64_t SizeFor(std::uint16_t maximumPhysicalDrives);
};

// ---- Views ----------------------------------------------------------------------------------

template <class P>
class DriveMapTemplateBase;

template <class T>
class DriveMapTemplateBase<Common::copy_ptr<T>> : public DriveMap {
public:
    typedef Common::copy_ptr<T> Pointer;

    std::uint64_t GetCount() const override
    {
        if (m_entryWidth == 0) {
            return m_byteSize * 8;
        }
        return m_byteSize / m_entryWidth;
    }

    // Clears, in a structure about to be sent, the layouts this view does not
    // write, so that the controller sees one representation of the field.
    virtual void ClearFields(Pointer& structure) = 0;

    bool IsExtended() const { return m_extended; }
    // False when the answer did not hold the field where it said it was.
    bool IsInRange() const { return m_inRange; }

    // Takes the bits of another map into this view's layout: the overlapping
    // bytes, the rest cleared.
    void SetBitsFrom(const DriveMap& map)
    {
        Clear();
        const std::uint64_t bytes = map.GetByteSize() < m_byteSize ? map.GetByteSize() : m_byteSize;
        if (bytes > 0 && map.GetBits() != nullptr) {
            std::memcpy(m_bitmap.get(), map.GetBits(), static_cast<std::size_t>(bytes));
        }
    }

    // Writes the view into a structure about to be sent: the other layouts
    // cleared, the field at its offset. Fails, changing nothing, when the
    // field does not lie inside the structure.
    bool WriteTo(Pointer& structure)
    {
        if (!m_inRange) {
            return false;
        }
        std::uint64_t offset = 0;
        if (!ResolveOffset(structure, offset)) {
            return false;
        }
        ClearFields(structure);
        if (m_byteSize > 0) {
            CopyBitsTo(Bytes(structure) + offset);
        }
        return true;
    }

protected:
    DriveMapTemplateBase() : m_entryWidth(0), m_extended(false), m_inRange(true) {}

    static unsigned char* Bytes(const Pointer& structure) { return reinterpret_cast<unsigned char*>(structure.get()); }

    static bool Inside(const Pointer& structure, std::uint64_t offset, std::uint64_t size)
    {
        return structure.get() != nullptr && offset <= structure.byteSize && size <= structure.byteSize - offset;
    }

    // Clears size bytes at offset, when they lie inside the structure.
    static void ClearRange(Pointer& structure, std::uint64_t offset, std::uint64_t size)
    {
        if (size > 0 && Inside(structure, offset, size)) {
            std::memset(Bytes(structure) + offset, 0, static_cast<std::size_t>(size));
        }
    }

    // The offset word at a position, when it lies inside the structure.
    static bool ReadOffsetWord(const Pointer& structure, std::uint64_t position, std::uint8_t width,
                               std::uint64_t& offset)
    {
        if (!Inside(structure, position, width)) {
            return false;
        }
        offset = BmicLayout::ReadLittleEndian(Bytes(structure) + position, width);
        return true;
    }

    // Where the field starts in this structure, checked against its size.
    bool ResolveOffset(const Pointer& structure, std::uint64_t& offset) const
    {
        offset = m_position;
        if (m_positionWidth != 0 && !ReadOffsetWord(structure, m_position, m_positionWidth, offset)) {
            return false;
        }
        return Inside(structure, offset, m_byteSize);
    }

    // Sets the layout, then reads the field out of the answer.
    void Load(const Pointer& answer, std::uint64_t position, std::uint8_t positionWidth, std::uint64_t byteSize,
              std::uint8_t entryWidth, bool integralCopy, bool extended)
    {
        m_position = position;
        m_positionWidth = positionWidth;
        m_entryWidth = entryWidth;
        m_integralCopy = integralCopy;
        m_extended = extended;
        Resize(byteSize);
        if (byteSize == 0) {
            return;
        }
        std::uint64_t offset = 0;
        if (!ResolveOffset(answer, offset)) {
            m_inRange = false;
            Resize(0);
            return;
        }
        AssignBits(Bytes(answer) + offset);
    }

    std::uint8_t m_entryWidth;  // 0 for a bitmap
    bool m_extended;
    bool m_inRange;
};

namespace DriveMapLayout {

inline std::uint64_t BitmapBytes(std::uint16_t maximum)
{
    return (static_cast<std::uint64_t>(maximum) + 7) / 8;
}

}  // namespace DriveMapLayout

// Three layouts (legacy, big, extended) of a physical-drive field. The
// views read the big field up to 128 drives and the extended area beyond;
// the legacy field is only ever cleared.
template <class P, std::uint64_t LegacyOffset, std::uint64_t LegacySize, std::uint64_t BigOffset,
          std::uint64_t BigSize, std::uint64_t OffsetWord, std::uint8_t Width, std::uint8_t SmallEntry,
          std::uint8_t ExtendedEntry, std::uint64_t ExtendedBytesPerDrive, bool Bitmap>
class PhysicalDriveThreeLayoutView : public DriveMapTemplateBase<P> {
public:
    PhysicalDriveThreeLayoutView(BMICDevice& device, const P& answer)
    {
        const std::uint16_t maximum = device.getMaxPhysicalDrives();
        if (maximum <= 128) {
            this->Load(answer, BigOffset, 0, BigSize, SmallEntry, false, false);
        } else {
            const std::uint64_t bytes =
                Bitmap ? DriveMapLayout::BitmapBytes(maximum) : static_cast<std::uint64_t>(maximum) * ExtendedBytesPerDrive;
            this->Load(answer, OffsetWord, Width, bytes, ExtendedEntry, false, true);
        }
    }

    void ClearFields(P& structure) override
    {
        this->ClearRange(structure, LegacyOffset, LegacySize);
        if (this->m_extended) {
            this->ClearRange(structure, BigOffset, BigSize);
        }
    }
};

template <class P, std::uint64_t LegacyOffset, std::uint64_t LegacySize, std::uint64_t BigOffset,
          std::uint64_t BigSize, std::uint64_t OffsetWord, std::uint8_t Width>
class PhysicalDriveDriveMapTemplate3
    : public PhysicalDriveThreeLayoutView<P, LegacyOffset, LegacySize, BigOffset, BigSize, OffsetWord, Width, 0, 0, 0,
                                          true> {
public:
    PhysicalDriveDriveMapTemplate3(BMICDevice& device, const P& answer)
        : PhysicalDriveThreeLayoutView<P, LegacyOffset, LegacySize, BigOffset, BigSize, OffsetWord, Width, 0, 0, 0,
                                       true>(device, answer)
    {
    }
};

template <class P, std::uint64_t LegacyOffset, std::uint64_t LegacySize, std::uint64_t BigOffset,
          std::uint64_t BigSize, std::uint64_t OffsetWord, std::uint8_t Width>
class PhysicalDriveByteByteWordArrayTemplate3
    : public PhysicalDriveThreeLayoutView<P, LegacyOffset, LegacySize, BigOffset, BigSize, OffsetWord, Width, 1, 2, 2,
                                          false> {
public:
    PhysicalDriveByteByteWordArrayTemplate3(BMICDevice& device, const P& answer)
        : PhysicalDriveThreeLayoutView<P, LegacyOffset, LegacySize, BigOffset, BigSize, OffsetWord, Width, 1, 2, 2,
                                       false>(device, answer)
    {
    }
};

template <class P, std::uint64_t LegacyOffset, std::uint64_t LegacySize, std::uint64_t BigOffset,
          std::uint64_t BigSize, std::uint64_t OffsetWord, std::uint8_t Width>
class PhysicalDriveDWordDWordQWordArrayTemplate3
    : public PhysicalDriveThreeLayoutView<P, LegacyOffset, LegacySize, BigOffset, BigSize, OffsetWord, Width, 4, 8, 8,
                                          false> {
public:
    PhysicalDriveDWordDWordQWordArrayTemplate3(BMICDevice& device, const P& answer)
        : PhysicalDriveThreeLayoutView<P, LegacyOffset, LegacySize, BigOffset, BigSize, OffsetWord, Width, 4, 8, 8,
                                       false>(device, answer)
    {
    }
};

// One byte per drive: a fixed field of some capacity up to 128 drives, the
// extended area beyond.
template <class P, std::uint64_t FieldOffset, std::uint64_t Capacity, std::uint64_t OffsetWord, std::uint8_t Width>
class PhysicalDriveByteArrayTemplate2 : public DriveMapTemplateBase<P> {
public:
    PhysicalDriveByteArrayTemplate2(BMICDevice& device, const P& answer)
    {
        const std::uint16_t maximum = device.getMaxPhysicalDrives();
        if (maximum <= 128) {
            this->Load(answer, FieldOffset, 0, maximum < Capacity ? maximum : Capacity, 1, false, false);
        } else {
            this->Load(answer, OffsetWord, Width, maximum, 1, false, true);
        }
    }

    void ClearFields(P& structure) override
    {
        if (this->m_extended) {
            this->ClearRange(structure, FieldOffset, Capacity);
            return;
        }
        std::uint64_t offset = 0;
        if (this->ReadOffsetWord(structure, OffsetWord, Width, offset) && offset != 0) {
            this->ClearRange(structure, offset, this->m_byteSize);
        }
    }
};

// Only an extended layout: empty up to 128 physical (or 32 logical) drives.
template <class P, std::uint64_t OffsetWord, std::uint8_t Width, std::uint8_t Entry, bool Physical>
class ExtendedOnlyView : public DriveMapTemplateBase<P> {
public:
    ExtendedOnlyView(BMICDevice& device, const P& answer)
    {
        const std::uint16_t maximum = Physical ? device.getMaxPhysicalDrives() : device.getMaxLogicalDrives();
        if (maximum <= (Physical ? 128 : 32)) {
            this->Load(answer, OffsetWord, Width, 0, Entry, false, false);
        } else {
            this->Load(answer, OffsetWord, Width, static_cast<std::uint64_t>(maximum) * Entry, Entry, false, true);
        }
    }

    void ClearFields(P&) override {}
};

template <class P, std::uint64_t OffsetWord, std::uint8_t Width>
class PhysicalDriveByteArrayTemplate1 : public ExtendedOnlyView<P, OffsetWord, Width, 1, true> {
public:
    PhysicalDriveByteArrayTemplate1(BMICDevice& device, const P& answer)
        : ExtendedOnlyView<P, OffsetWord, Width, 1, true>(device, answer)
    {
    }
};

template <class P, std::uint64_t OffsetWord, std::uint8_t Width>
class PhysicalDriveWordArrayTemplate1 : public ExtendedOnlyView<P, OffsetWord, Width, 2, true> {
public:
    PhysicalDriveWordArrayTemplate1(BMICDevice& device, const P& answer)
        : ExtendedOnlyView<P, OffsetWord, Width, 2, true>(device, answer)
    {
    }
};

template <class P, std::uint64_t OffsetWord, std::uint8_t Width>
class LogicalDriveWordArrayTemplate1 : public ExtendedOnlyView<P, OffsetWord, Width, 2, false> {
public:
    LogicalDriveWordArrayTemplate1(BMICDevice& device, const P& answer)
        : ExtendedOnlyView<P, OffsetWord, Width, 2, false>(device, answer)
    {
    }
};

// Two layouts of a logical-drive field: the fixed field up to 32 logical
// drives, the extended area beyond.
template <class P, std::uint64_t FieldOffset, std::uint64_t FieldSize, std::uint64_t OffsetWord, std::uint8_t Width,
          std::uint8_t SmallEntry, std::uint8_t ExtendedEntry, bool Bitmap>
class LogicalDriveTwoLayoutView : public DriveMapTemplateBase<P> {
public:
    LogicalDriveTwoLayoutView(BMICDevice& device, const P& answer)
    {
        const std::uint16_t maximum = device.getMaxLogicalDrives();
        if (maximum <= 32) {
            this->Load(answer, FieldOffset, 0, FieldSize, SmallEntry, Bitmap, false);
        } else {
            const std::uint64_t bytes =
                Bitmap ? DriveMapLayout::BitmapBytes(maximum) : static_cast<std::uint64_t>(maximum) * ExtendedEntry;
            this->Load(answer, OffsetWord, Width, bytes, ExtendedEntry, false, true);
        }
    }

    void ClearFields(P& structure) override
    {
        if (this->m_extended) {
            this->ClearRange(structure, FieldOffset, FieldSize);
        }
    }
};

template <class P, std::uint64_t FieldOffset, std::uint64_t FieldSize, std::uint64_t OffsetWord, std::uint8_t Width>
class LogicalDriveDriveMapTemplate2
    : public LogicalDriveTwoLayoutView<P, FieldOffset, FieldSize, OffsetWord, Width, 0, 0, true> {
public:
    LogicalDriveDriveMapTemplate2(BMICDevice& device, const P& answer)
        : LogicalDriveTwoLayoutView<P, FieldOffset, FieldSize, OffsetWord, Width, 0, 0, true>(device, answer)
    {
    }
};

template <class P, std::uint64_t FieldOffset, std::uint64_t FieldSize, std::uint64_t OffsetWord, std::uint8_t Width>
class LogicalDriveDWordArrayTemplate2
    : public LogicalDriveTwoLayoutView<P, FieldOffset, FieldSize, OffsetWord, Width, 4, 4, false> {
public:
    LogicalDriveDWordArrayTemplate2(BMICDevice& device, const P& answer)
        : LogicalDriveTwoLayoutView<P, FieldOffset, FieldSize, OffsetWord, Width, 4, 4, false>(device, answer)
    {
    }
};

template <class P, std::uint64_t FieldOffset, std::uint64_t FieldSize, std::uint64_t OffsetWord, std::uint8_t Width>
class LogicalDriveByteWordArrayTemplate2
    : public LogicalDriveTwoLayoutView<P, FieldOffset, FieldSize, OffsetWord, Width, 1, 2, false> {
public:
    LogicalDriveByteWordArrayTemplate2(BMICDevice& device, const P& answer)
        : LogicalDriveTwoLayoutView<P, FieldOffset, FieldSize, OffsetWord, Width, 1, 2, false>(device, answer)
    {
    }

    // The entry at that index: 16-bit in the extended layout, else a byte;
    // an empty value past the end.
    Common::Any GetElement(std::uint64_t index) const
    {
        if (index >= this->GetCount()) {
            return Common::Any();
        }
        const unsigned char* bits = this->GetBits();
        if (this->m_extended) {
            const unsigned short value =
                static_cast<unsigned short>(BmicLayout::ReadLittleEndian(bits + index * 2, 2));
            return Common::Any(value);
        }
        const unsigned char value = bits[index];
        return Common::Any(value);
    }
};

// ---- The views of the system's structures -----------------------------------------------------
// Offsets come from the structure table.

#define ZRN_FIELD(S, F) BmicLayout::FieldOffset(#S, #F)
#define ZRN_FIELD_SIZE(S, F) BmicLayout::FieldSize(#S, #F)


#define ZRN_MAP3(S, LEGACY, BIG, WORD)                                                                 \
    Common::copy_ptr<_##S>, ZRN_FIELD(S, LEGACY), ZRN_FIELD_SIZE(S, LEGACY), ZRN_FIELD(S, BIG),       \
        ZRN_FIELD_SIZE(S, BIG), ZRN_FIELD(S, WORD), static_cast<std::uint8_t>(ZRN_FIELD_SIZE(S, WORD))
#define ZRN_MAP2(S, FIELD, WORD)                                                                       \
    Common::copy_ptr<_##S>, ZRN_FIELD(S, FIELD), ZRN_FIELD_SIZE(S, FIELD), ZRN_FIELD(S, WORD),        \
        static_cast<std::uint8_t>(ZRN_FIELD_SIZE(S, WORD))
#define ZRN_MAP1(S, WORD) \
    Common::copy_ptr<_##S>, ZRN_FIELD(S, WORD), static_cast<std::uint8_t>(ZRN_FIELD_SIZE(S, WORD))

typedef PhysicalDriveDriveMapTemplate3<ZRN_MAP3(IDENTIFY_CONTROLLER, dwDrivePresentMap, pbBigDrivePresentMap,
                                                wOffsetToExtendedDrivePresentMap)>
    DrivePresentMapView;
typedef PhysicalDriveDriveMapTemplate3<ZRN_MAP3(IDENTIFY_CONTROLLER, dwExternalDriveMap, pbBigExternalDriveMap,
                                                wOffsetToExtendedExternalDriveMap)>
    ExternalDriveMapView;
typedef PhysicalDriveDriveMapTemplate3<ZRN_MAP3(IDENTIFY_CONTROLLER, dwNonDiskMap, pbBigNonDiskMap,
                                                wOffsetToExtendedNonDiskMap)>
    NonDiskMapView;
typedef PhysicalDriveDriveMapTemplate3<ZRN_MAP3(LOGICAL_DRIVE_CONFIG, dwDriveAssignmentMap, pbBigDriveAssignmentMap,
                                                wOffsetToExtendedDriveAssignmentMap)>
    DriveAssignmentMapView;
typedef PhysicalDriveDriveMapTemplate3<ZRN_MAP3(LOGICAL_DRIVE_CONFIG, dwSpareAssignmentMap, pbBigSpareAssignmentMap,
                                                wOffsetToExtendedSpareAssignmentMap)>
    SpareAssignmentMapView;
typedef PhysicalDriveDriveMapTemplate3<ZRN_MAP3(LOGICAL_DRIVE_STATUS, dwDriveFailureMap, pbBigDriveFailureMap,
                                                wOffsetToExtendedDriveFailureMap)>
    DriveFailureMapView;
typedef PhysicalDriveDriveMapTemplate3<ZRN_MAP3(LOGICAL_DRIVE_STATUS, dwReplacementDriveMap,
                                                pbBigReplacementDriveMap, wOffsetToExtendedReplacementDriveMap)>
    ReplacementDriveMapView;
typedef PhysicalDriveDriveMapTemplate3<ZRN_MAP3(LOGICAL_DRIVE_STATUS, dwActiveSpareMap, pbBigActiveSpareMap,
                                                wOffsetToExtendedActiveSpareMap)>
    ActiveSpareMapView;
typedef PhysicalDriveDriveMapTemplate3<ZRN_MAP3(SENSE_BUS_PARAMETERS, dwBusMap, pbBigBusMap,
                                                wOffsetToExtendedBusMap)>
    BusMapView;
typedef PhysicalDriveByteByteWordArrayTemplate3<ZRN_MAP3(LOGICAL_DRIVE_STATUS, bSpareToReplaceMap,
                                                         pbBigSpareToReplaceMap, wOffsetToExtendedSpareToReplaceMap)>
    SpareToReplaceMapView;
typedef PhysicalDriveDWordDWordQWordArrayTemplate3<ZRN_MAP3(SURFACE_STATUS, pdwCurrentBlock, pdwBigCurrentBlock,
                                                            dwOffsetToExtendedCurrentBlock)>
    CurrentBlockView;
typedef PhysicalDriveByteArrayTemplate2<ZRN_MAP2(MAINTENANCE_OPERATION, pbMaintenanceFlags,
                                                 wOffsetToExtendedMaintenanceFlags)>
    MaintenanceFlagsView;
typedef PhysicalDriveByteArrayTemplate1<ZRN_MAP1(LOGICAL_DRIVE_STATUS, wOffsetToDriveRebuildPercentage)>
    DriveRebuildPercentageView;
typedef PhysicalDriveWordArrayTemplate1<ZRN_MAP1(ERASE_STATE, wOffsetToPhysicalDriveEraseState)>
    PhysicalDriveEraseStateView;
typedef LogicalDriveDriveMapTemplate2<ZRN_MAP2(CACHE_CONFIG_STATUS, dwCacheDisabledMap,
                                               wOffsetToExtendedCacheDisabledMap)>
    CacheDisabledMapView;
typedef LogicalDriveDriveMapTemplate2<ZRN_MAP2(REDUNDANT_CONTROLLER_PARAMETERS, dwCurrentLunOwnership,
                                               wOffsetToExtendedCurrentLunOwnership)>
    CurrentLunOwnershipView;
typedef LogicalDriveDriveMapTemplate2<ZRN_MAP2(REDUNDANT_CONTROLLER_PARAMETERS, dwPreferedLunOwnership,
                                               wOffsetToExtendedPreferedLunOwnership)>
    PreferedLunOwnershipView;
typedef LogicalDriveDWordArrayTemplate2<ZRN_MAP2(SURFACE_STATUS, pdwSurfaceAnalysisPassTime,
                                                 dwOffsetToExtendedSurfaceAnalysisPassTime)>
    SurfaceAnalysisPassTimeView;
typedef LogicalDriveDWordArrayTemplate2<ZRN_MAP2(SURFACE_STATUS, pdwSurfaceAnalysisPassCount,
                                                 dwOffsetToExtendedSurfaceAnalysisPassCount)>
    SurfaceAnalysisPassCountView;
typedef LogicalDriveDWordArrayTemplate2<ZRN_MAP2(SURFACE_STATUS, pdwBlocksReassigned,
                                                 dwOffsetToExtendedBlocksReassigned)>
    BlocksReassignedView;
typedef LogicalDriveByteWordArrayTemplate2<ZRN_MAP2(SURFACE_STATUS, pbBigSurfaceAnalysisStatus,
                                                    dwOffsetToExtendedSurfaceAnalysisStatus)>
    SurfaceAnalysisStatusView;
typedef LogicalDriveByteWordArrayTemplate2<ZRN_MAP2(REORDER_LOGICAL_DRIVES, pbUnitNumber,
                                                    wOffsetToExtendedUnitNumber)>
    UnitNumberView;
typedef LogicalDriveWordArrayTemplate1<ZRN_MAP1(ERASE_STATE, wOffsetToLogicalDriveEraseState)>
    LogicalDriveEraseStateView;

#undef ZRN_MAP1
#undef ZRN_MAP2
#undef ZRN_MAP3
#undef ZRN_FIELD
#undef ZRN_FIELD_SIZE

// ---- The array record of discovery ------------------------------------------------------------

struct _VolumeInfo {
    _VolumeInfo() : logicalDrive(0), handle(nullptr), inUse(0) {}
    std::uint16_t logicalDrive;
    Common::string busId;
    Common::string targetId;
    Common::string lunId;
    Common::string diskId;
    DexmoHandle handle;
    std::uint8_t inUse;
    Common::string accessName;
};

struct _ArrayInfo {
    _ArrayInfo() : mode(0), bypass(false) {}
    LogicalDriveMap logicalDrives;
    PhysicalDriveMap dataDrives;
    PhysicalDriveMap transientDataDrives;
    PhysicalDriveMap spareDrives;
    PhysicalDriveMap activeSpares;
    PhysicalDriveMap failedDataDrives;
    Common::list<_VolumeInfo> volumes;
    std::uint32_t mode;
    bool bypass;
};

typedef Common::list<_ArrayInfo>::iterator ArrayInfoPosition;

// The record of the array that takes the given one: the last record sharing
// a data drive with it (merged into unless forced), else a new copy at the end.
ArrayInfoPosition FindOrAddArrayInfo(ArrayInfoPosition& position, const _ArrayInfo& record,
                                     Common::list<_ArrayInfo>& arrays, bool force);
