#pragma once

// Rules shared by everything that reads or builds a logical drive's
// configuration block: its RAID level, the data-drive count of a level, the
// usable size of a new drive, the data offset and blocks per drive in their
// 32-bit and extended forms, the signature and time stamps, the parameter
// table and the version bytes. None keeps state.

#include <cstdint>

#include "command/bmic/bmic_device.h"
#include "command/bmic/structures.h"
#include "common/copy_ptr.h"
#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/device.h"

typedef Common::copy_ptr<_LOGICAL_DRIVE_CONFIG> LogicalDriveConfigPointer;

// Usable blocks of a new logical drive; 0 when the drive count, the
// data-drive count or the stripe size is 0.
std::uint64_t AdjustLogicalDriveSize(bool largeDrives, bool capAt2To31, std::uint64_t blocks,
                                     std::uint8_t sectorsPerTrack, std::uint16_t stripeSize,
                                     std::uint16_t driveCount, std::uint16_t dataDriveCount);

// "ATTR_VALUE_RAID_" text of (low byte of wFaultToleranceMode,
// bDataDistributionMode, wDrivesConsumedForFaultTolerance); empty when the
// combination names no level.
Common::string RaidLevelFromConfig(std::uint8_t faultTolerance, std::uint8_t distribution,
                                   std::uint16_t drivesConsumed);
// The same read off a configuration block (empty for a block too short).
Common::string RaidLevelFromConfig(const LogicalDriveConfigPointer& config);

// Whether the drive count is valid for the level; writes the data-drive
// count where the level gives one.
bool DataDriveCountForRaidLevel(const Common::string& level, std::uint16_t driveCount, std::uint8_t parityGroups,
                                std::uint16_t& dataDrives);

// The largest parity stripe the device's controller takes.
std::uint32_t MaximumParityStripeSize(Common::shared_ptr<Core::Device> device, std::uint16_t defaultSize);

std::uint32_t MakeLogicalDriveSignature(std::uint16_t logicalDrive);
void MakeBackupTimestamp(std::uint32_t& stamp);

// Fills the 16-byte parameter table at the start of table.
void FillDriveParameterTable(unsigned char* table, std::uint8_t heads, std::uint8_t sectorsPerTrack,
                             std::uint16_t cylinders);

// True when the first array controller of the device's storage domain
// supports physical drives above 2 TiB.
bool SupportsLargePhysicalDrives(Common::shared_ptr<Core::Device> device);

// Data offset and blocks per drive, the extended forms taken where the
// controller supports them and the 32-bit field is all ones.
void ReadDataOffsetAndBlocksPerDrive(Common::shared_ptr<Core::Device> device, const LogicalDriveConfigPointer& config,
                                     std::uint64_t& offset, std::uint64_t& blocksPerDrive);

// Stores the data offset. An offset that does not fit the 32-bit field on a
// controller without large-drive support is not stored (the block is left
// as it was) and false is answered: keeping only its low bits would start
// the drive inside other data.
bool WriteDataOffset(Common::shared_ptr<Core::Device> device, LogicalDriveConfigPointer& config, std::uint64_t offset);

// The extended drive and spare assignment maps, where the controller uses
// them, lie inside the block.
bool AssignmentMapsInRange(BMICDevice& controller, const LogicalDriveConfigPointer& config);

// Whether the block needs the extended addressing of large drives. A block
// whose stripe size is 0 or whose level gives no data-drive count answers
// from its extended offset alone.
bool NeedsExtendedAddressing(BMICDevice& controller, const LogicalDriveConfigPointer& config);

void StampLogicalDriveConfigVersion(BMICDevice& controller, Core::Device& encryptionSource,
                                    LogicalDriveConfigPointer& config);
