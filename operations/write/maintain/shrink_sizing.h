#pragma once

// How much room an array's logical drives need on another number of data
// drives, and whether its spares still cover the data drives that stay:
// shared by the transformations that take drives away from an array.

#include <cstdint>

#include "command/bmic/drive_map.h"
#include "common/shared_ptr.h"
#include "core/device/device.h"
#include "schema/array/array.h"

// The least number of data drives the array may keep for that logical drive,
// of `*dataDrives` now; 65535 when it cannot shrink at all (an unknown level,
// or a RAID 50 or 60 drive without a usable parity group count). With
// `*removeParityGroups` set, RAID 50 and 60 keep two whole groups.
std::uint16_t MinimumDataDrivesForShrink(Common::shared_ptr<Core::Device> logicalDrive, const std::uint16_t* dataDrives,
                                         const bool* removeParityGroups);

// The step in which data drives may leave the array for that logical drive:
// a mirror's width, one drive of every parity group or (with
// `*removeParityGroups`) one whole group; 1 where nothing binds.
std::uint16_t DataDriveIncrementForShrink(Common::shared_ptr<Core::Device> logicalDrive, const std::uint16_t* dataDrives,
                                          const bool* removeParityGroups);

// Raw blocks, summed over all drives, that the array's logical drives need
// laid on `plannedDataDrives` data drives (of `currentDataDrives` now). With
// `*removeParityGroups` set, RAID 50 and 60 lose whole parity groups of the
// present width; else every group gives up drives. A layout the count cannot
// carry (no data drive left, a parity group count of 0 or above the drives)
// needs more than any array holds: the largest 64-bit value.
std::uint64_t RequiredRawBlocksForDriveCount(Common::shared_ptr<Core::Device> array, std::uint16_t currentDataDrives,
                                             std::uint16_t plannedDataDrives, const bool* removeParityGroups);

// True unless a spare of the array is smaller than the smallest of its data
// drives that stay (those not in `removed`), the drives found below `root`.
bool SparesFitRemainingDataDrives(Schema::Array& array, Common::shared_ptr<Core::Device> root,
                                  const PhysicalDriveMap& removed);
