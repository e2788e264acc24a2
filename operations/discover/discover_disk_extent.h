#pragma once

// Attaches to a logical drive one disk extent for every extent of a host
// volume that lies on its disk, as the driver interface reports them.

#include <cstdint>

#include "common/string.h"
#include "core/operation/device_operation.h"
#include "schema/drive/logical_drive.h"

namespace Operations {

class DiscoverDiskExtent : public Core::DeviceOperation, public Schema::VisitorLogicalDrive {
public:
    using Core::DeviceOperation::Visit;
    DiscoverDiskExtent();
    Common::string GetName() const override;
    std::int32_t GetKind() const override;

    Core::OperationReturn Visit(Schema::LogicalDrive& drive) override;
};

// The extent of one driver record: disk number, start and length in
// 512-byte blocks (remainders dropped) and the mount point, empty unless the
// record says its name is valid. The record is at least 28 bytes; the name
// is read only within the given length.
struct DiskExtentFacts {
    std::uint32_t disk;
    std::uint64_t startBlock;
    std::uint64_t blockCount;
    Common::string mountPoint;
};
DiskExtentFacts ReadDiskExtentRecord(const unsigned char* record, std::uint32_t length);

} // namespace Operations
