#pragma once

// The placement model of one array: its planned data and spare drives and
// every logical drive with its geometry as read and as planned. An operation
// takes the model of its array, edits the plan, commits it (each changed
// logical drive's configuration, in an order that never lays one onto space
// another still uses) and discards it, also after a failure.

#include <cstdint>

#include "command/bmic/drive_map.h"
#include "common/list.h"
#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/device.h"
#include "core/operation/operation_return.h"
#include "schema/drive/logical_drive_config.h"

class VirtualLogicalDrive {
public:
    VirtualLogicalDrive();
    explicit VirtualLogicalDrive(Common::shared_ptr<Core::Device> logicalDrive);

    // Any planned field differs from the one read.
    bool IsChanged() const;
    // False only when the drive moves up onto its own current extent while
    // it gains data drives: the controller would overwrite data not yet moved.
    bool IsValidOffsetIncrease() const;
    void AddDrives(const DriveMap& drives, std::uint16_t physicalDriveCount);
    // The data drives the planned (or current) geometry gives; 0 when the
    // level gives none.
    std::uint16_t DataDrives() const;
    std::uint16_t CurrentDataDrives() const;
    // Rewrites a sensed configuration record from the plan; false when a
    // drive map does not lie inside the record (nothing may be sent then).
    bool FillConfiguration(Core::Device& controller, BMICDevice& face, LogicalDriveConfigPointer& record,
                           const DriveMap& spareDrives) const;

    Common::shared_ptr<Core::Device> device;
    std::uint16_t driveNumber;
    std::int16_t physicalDriveCount;
    std::uint8_t heads;
    std::uint8_t sectors;
    bool predictiveSpareRebuild;
    bool changed;
    std::uint8_t parityGroupCount;
    std::uint16_t blockSize;
    std::uint64_t blocksPerDrive;
    std::uint64_t dataOffset;
    std::uint8_t faultToleranceDrives;
    std::uint16_t stripeSize;
    std::uint64_t usableBlocks;
    std::uint64_t alignmentSize;
    Common::string raidLevel;
    PhysicalDriveMap drives;
    Common::string parityShift;
    Common::string parityDistribution;
    bool ioBypass;
    std::uint8_t currentParityGroupCount;
    std::uint16_t currentBlockSize;
    std::uint64_t currentBlocksPerDrive;
    std::uint64_t currentDataOffset;
    std::uint8_t currentFaultToleranceDrives;
    std::uint16_t currentStripeSize;
    std::uint64_t currentUsableBlocks;
    std::uint64_t currentAlignmentSize;
    Common::string currentRaidLevel;
    PhysicalDriveMap currentDrives;
    Common::string currentParityShift;
    Common::string currentParityDistribution;
    bool currentIoBypass;
};

typedef Common::list<VirtualLogicalDrive> VirtualLogicalDriveList;

class VirtualArray {
public:
    explicit VirtualArray(Common::shared_ptr<Core::Device> array);
    ~VirtualArray();

    // The cached model of that array device object, else a new one, cached.
    static Common::shared_ptr<VirtualArray> GetOrCreate(Common::shared_ptr<Core::Device> array);
    static void Discard(const Common::shared_ptr<VirtualArray>& model);
    static void PurgeCache();
    Common::string Key() const;

    VirtualLogicalDriveList::iterator LogicalDrivesBegin() { return logicalDrives.begin(); }
    VirtualLogicalDriveList::iterator LogicalDrivesEnd() { return logicalDrives.end(); }

    // ---- layout edits: they compute and never fail; Validate judges.
    void AddDataDrives(const DriveMap& added, bool addParityGroups, std::uint32_t alignment);
    void RemoveDataDrives(const DriveMap& removed, bool removeParityGroups, std::uint32_t alignment);
    void SetDrives(const DriveMap& data, const DriveMap& spares);
    void AddLogicalDrive(VirtualLogicalDrive entry, bool align);
    void DeleteLogicalDrive(std::uint16_t number);
    void MigrateLogicalDrive(std::uint16_t number, const Common::string& raid, std::uint8_t parityGroups,
                             std::uint16_t stripe, const Common::string& parityShift,
                             const Common::string& parityDistribution);
    void ResizeLogicalDrive(std::uint16_t number, std::uint64_t usableBlocks);
    void RemoveGaps();
    void AlignLogicalDrives();
    std::uint64_t GetRequiredBlocksPerDrive(std::uint32_t alignment) const;

    // ---- validation and commit
    bool Validate(bool skipFit) const;
    bool CheckMigration(const VirtualLogicalDrive& entry) const;
    // The changed entries in an order whose every write lands on space no
    // other logical drive still uses; false when the plan allows none.
    bool GetChangesInWriteOrder(VirtualLogicalDriveList& order);
    static Core::OperationReturn Commit(const Common::shared_ptr<VirtualArray>& model, bool heal);
    // Plans the edit in the array's model, commits it and discards the
    // model whatever the commit answered.
    template <class Edit>
    static Core::OperationReturn CommitEdit(Common::shared_ptr<Core::Device> array, Edit edit)
    {
        Common::shared_ptr<VirtualArray> model = GetOrCreate(array);
        edit(*model);
        const Core::OperationReturn result = Commit(model, false);
        Discard(model);
        return result;
    }

    Common::shared_ptr<Core::Device> array;
    PhysicalDriveMap dataDrives;
    PhysicalDriveMap currentDataDrives;
    PhysicalDriveMap spareDrives;
    std::uint16_t blockSize;
    std::uint64_t totalBlocksPerDrive;
    std::uint32_t risBlocksPerDrive;
    std::uint16_t currentBlockSize;
    std::uint64_t currentTotalBlocksPerDrive;
    bool acceleratedIoPath;
    bool currentAcceleratedIoPath;
    VirtualLogicalDriveList logicalDrives;
    bool raid5Supported;
    bool raid6Supported;
    std::uint16_t raid5DefaultStripeSize;
    std::uint16_t raid6DefaultStripeSize;
    std::uint32_t alignmentSize;

private:
    VirtualLogicalDrive* Find(std::uint16_t number);
    void PlaceArrayAligned(VirtualLogicalDrive& entry, std::uint64_t& position);
    void Relay(std::uint16_t fromNumber);
};

// The blocks each data drive holds of a logical drive of that size; 0 when
// the stripe or the data-drive count is 0.
std::uint64_t BlocksPerDriveForSize(std::uint64_t usableBlocks, std::uint16_t stripe, std::uint16_t dataDrives);
