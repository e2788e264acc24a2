#pragma once

// Groups the logical drives of a local controller or of an external box into
// arrays: logical drives that share a data drive, directly or through other
// logical drives, are one array. Arrays are numbered in the order their
// first logical drive was met.

#include <cstdint>

#include "command/bmic/drive_map.h"
#include "common/list.h"
#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/operation/device_operation.h"
#include "schema/controller/array_controller.h"
#include "schema/storage/storage_system.h"

namespace Operations {

class DiscoverArray : public Schema::VisitorStorageSystem,
                      public Schema::VisitorArrayController,
                      public Core::DeviceOperation {
public:
    using Core::DeviceOperation::Visit;
    DiscoverArray();
    Common::string GetName() const override;
    std::int32_t GetKind() const override;

    Core::OperationReturn Visit(Schema::ArrayController& controller) override;
    Core::OperationReturn Visit(Schema::StorageSystem& storageSystem) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

// Adds a logical drive's record to the arrays: every array sharing a data
// drive with it merges into the earliest of them together with the record;
// without one the record is appended. Answers the array that holds it.
Common::list<_ArrayInfo>::iterator MergeArrayInfo(Common::list<_ArrayInfo>& arrays, const _ArrayInfo& record);

} // namespace Operations
