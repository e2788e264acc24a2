#pragma once

// Split-mirror backups: every mirrored logical drive of an array is split in
// two, the new half hidden, marked as a backup and stamped with the time of
// the split; later the set is re-mirrored (the primary's data kept), rolled
// back (the backup's data kept) or the backup activated as an ordinary array.

#include <cstdint>

#include "command/bmic/drive_map.h"
#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/device.h"
#include "core/operation/capability.h"
#include "core/operation/device_operation.h"
#include "core/operation/filter.h"
#include "core/operation/operation_return.h"
#include "operations/write/maintain/split_array.h"
#include "schema/array/array.h"

// Some array controller of the device's storage domain can split mirrors
// and roll them back.
class FilterMirrorBackupAndRollbackSupported : public Core::Filter {
private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override;
};

namespace Operations {

// "OPERATION_WRITE_CREATE_SPLIT_MIRROR_BACKUP": one ATTR_NAME_UNIQUE_ID per
// drive the split logical drives keep.
class WriteCreateSplitMirrorBackup : public WriteSplitArray {
public:
    using WriteSplitArray::Visit;
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Common::string GetName() const override;
    Core::OperationReturn Visit(Schema::Array& array) override;

protected:
    void FillSplitRequest(BMICDevice& face, LogicalDriveConfigPointer& record, const PhysicalDriveMap& kept,
                          std::uint16_t newNumber, bool hide) override;
    void FinishSplit(BMICDevice& face, Core::Device& controller, std::uint16_t newNumber, bool hide,
                     Core::OperationReturn& result) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;

    // The time of this run's split, the same on every backup it makes.
    std::uint32_t m_stamp = 0;
};

// "OPERATION_WRITE_MANAGE_SPLIT_MIRROR_BACKUP": ATTR_NAME_SPLIT_MIRROR_ACTION.
class WriteManageSplitMirrorBackup : public Schema::VisitorArray,
                                     public Core::DeviceOperation,
                                     public Core::CapabilityPublisher {
public:
    using Core::DeviceOperation::Visit;
    WriteManageSplitMirrorBackup();
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::Array& array) override;

    // The first other array of the array's controller that holds the backup
    // of every one of its logical drives; null when there is none.
    static Common::shared_ptr<Core::Device> FindMatchingArray(Common::shared_ptr<Core::Device> array);
    // Sets the bit of every logical drive at or below the device.
    static void CollectLogicalDriveNumbers(Common::shared_ptr<Core::Device> device, LogicalDriveMap& map);

    class WriteJoinArrayFilter : public Core::Filter {
    public:
        explicit WriteJoinArrayFilter(WriteManageSplitMirrorBackup* operation) : m_operation(operation) {}

    private:
        Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override;

        WriteManageSplitMirrorBackup* m_operation;
    };

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

} // namespace Operations

class WriteCreateSplitMirrorBackupFilter : public Core::Filter {
public:
    explicit WriteCreateSplitMirrorBackupFilter(Operations::WriteCreateSplitMirrorBackup* operation)
        : m_operation(operation)
    {
    }

private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override;

    Operations::WriteCreateSplitMirrorBackup* m_operation;
};
