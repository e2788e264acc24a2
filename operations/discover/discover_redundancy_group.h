#pragma once

// Splits the data drives of a logical drive into its redundancy groups, as
// its children: the mirror halves (or thirds, for the triple-mirror levels)
// of a mirrored logical drive and the parity groups of a RAID 50 or 60 one,
// from the controller's drive-pairing answer. Both are silent: a logical
// drive without groups simply has none.

#include <cstdint>

#include "common/list.h"
#include "common/string.h"
#include "core/operation/device_operation.h"
#include "schema/drive/logical_drive.h"

namespace Operations {

class DiscoverMirrorGroup : public Schema::VisitorLogicalDrive, public Core::DeviceOperation {
public:
    using Core::DeviceOperation::Visit;
    DiscoverMirrorGroup();
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::LogicalDrive& drive) override;
};

class DiscoverParityGroup : public Schema::VisitorLogicalDrive, public Core::DeviceOperation {
public:
    using Core::DeviceOperation::Visit;
    DiscoverParityGroup();
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::LogicalDrive& drive) override;
};

} // namespace Operations
