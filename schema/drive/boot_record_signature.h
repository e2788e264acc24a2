#pragma once

// The disk signature of a new logical drive's boot record: the host reads
// it to tell disks apart, so a new drive whose block 0 carries none gets its
// configuration signature there.

#include <cstdint>

#include "command/bmic/bmic_device.h"
#include "core/operation/operation_return.h"
#include "schema/drive/logical_drive_config.h"

// Reads block 0 of the logical drive and, when bytes 440 to 443 are all
// zero, writes the record's dwSignature there, most significant byte first.
// storageSystem: the drive belongs to a controller of a storage system.
// A drive whose block cannot be read keeps it as it is (true); a write the
// controller refuses answers false with its outcome published in `result`.
bool StampBootRecordDiskSignature(BMICDevice& device, std::uint16_t logicalDrive, bool storageSystem,
                                  const LogicalDriveConfigPointer& record, Core::OperationReturn& result);
