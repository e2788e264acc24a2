#pragma once

// New logical drives on an array: the numbers they get, the configuration
// record the controller receives for each (RAID fields, geometry, offsets,
// drive maps), its checks, the cache settings of the new drive, and the
// device tree brought up to date afterwards. The first logical drive of an
// unsaved array makes the array real on the controller.

#include <cstdint>

#include "command/bmic/drive_map.h"
#include "common/list.h"
#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/device.h"
#include "core/operation/capability.h"
#include "core/operation/device_operation.h"
#include "core/operation/filter.h"
#include "core/operation/operation_return.h"
#include "schema/array/array.h"
#include "schema/drive/logical_drive_config.h"

// Appends `count` free logical drive numbers, lowest first, to `numbers`.
// `sorted` holds the controller's logical drives by ascending number; a
// device without a number uses up one candidate.
void ChooseLogicalDriveNumbers(const Core::DeviceList& sorted, std::uint16_t count, Common::list<unsigned short>& numbers);

// Whether another volume of `blocksPerDrive` fits after `offset` (raised to
// the alignment, in bytes, for the caller) within the array's free space.
bool HasSpaceForNextVolume(Core::Device& array, std::uint64_t& offset, std::uint64_t blocksPerDrive,
                           std::uint32_t alignmentBytes);

bool IsAcceleratedIoPath(const Core::Device& array);
// `current` is always cleared: the optimisation is never on before creation.
bool IsOverprovisioningOptimizationAllowed(Schema::Array& array, const Common::shared_ptr<Core::Device>& controller,
                                           bool& current);
bool IsRapidParityInitializationAllowed(Schema::Array& array, const Common::shared_ptr<Core::Device>& controller);

// The SSD-cache limits of the controller, one entry per cache algorithm, as
// the controller's cache RAM information gives them. All zero until a load
// stores them.
struct SSDCacheLimitEntry {
    std::uint16_t fixedHeaderBytes;
    std::uint8_t bytesPerCacheLine;
    std::uint8_t dataVolumesPerCacheVolume;
    std::uint8_t maxDataVolumeSizeBits;
    std::uint8_t maxCacheVolumeSizeBits;
};

// Stores the entry of an algorithm code (1 hashing, 2 one line, 3 regional,
// 4 simple; any other code names the one-line entry) and the pool size.
void StoreSSDCacheLimits(std::uint8_t algorithm, const SSDCacheLimitEntry& entry);
void StoreSSDCachePoolSize(std::uint32_t bytes);
void ClearSSDCacheLimits();

std::uint16_t SSDCacheLineLimit(std::uint8_t algorithm);
std::uint64_t SSDCacheMaxCacheVolumeBlocks(std::uint8_t algorithm);
std::uint64_t SSDCacheMaxDataVolumeBlocks(std::uint8_t algorithm);

// Adopts below the array the logical drives the host sees whose numbers are
// set in the map, then refreshes the array's logical drives and its parent.
void AddNewLogicalDrivesToTree(Schema::Array& array, const DriveMap& newDrives);

namespace Operations {

// "OPERATION_WRITE_CREATE_LOGICAL_DRIVE": one or more logical drives on the
// array, by the arguments its capability describes.
class WriteCreateLogicalDrive : public Schema::VisitorArray,
                                public Core::DeviceOperation,
                                public Core::CapabilityPublisher {
public:
    using Core::DeviceOperation::Visit;
    WriteCreateLogicalDrive();
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::Array& array) override;

    // The largest size in blocks a logical drive of the RAID level may have
    // on the array; 0 when the array has no drives, the stripe is 0 or the
    // level gives no data-drive count.
    std::uint64_t MaximumLogicalDriveSize(Schema::Array& array, Core::Device& controller, const Common::string& raid);
    // Checks the size and count arguments against the maximum and the
    // controller's volume limit and fills the record's geometry; false with
    // the failure reason otherwise.
    bool CheckSizeAndVolumeCount(LogicalDriveConfigPointer& record, Core::Device& controller, std::uint16_t& volumes,
                                 std::uint16_t existing, std::uint64_t maximum, Common::string& reason);
    // Writes the RAID fields of the ATTR_NAME_RAID argument; false (nothing
    // written) for a level it has no fields for.
    bool ApplyRaidLevel(Schema::Array& array, LogicalDriveConfigPointer& record, Common::string& raid);
    void ApplyParityLayout(LogicalDriveConfigPointer& record, const Common::string& raid);

    // Switches the controller's cache on or off for the new drive; failures
    // go into the result.
    void SetLogicalDriveAccelerator(Schema::Array& array, std::uint16_t number, Core::OperationReturn& result);
    // Binds the new cache drive to its primary logical drive; true when the
    // result is still success.
    bool CreateSSDCacheLUN(Schema::Array& array, std::uint16_t primary, std::uint16_t cache,
                           Core::OperationReturn& result);

protected:
    // Set by the caching logical-drive operation, which shares this visit.
    bool isCachingLogicalDrive;
    bool primaryLunFromArgument;
    std::uint16_t primaryLunNumber;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
    std::int8_t Sectors() const;
};

} // namespace Operations
