#pragma once

// Breaking the mirrors of an array in offline mode: every logical drive keeps
// one side of each mirror pair (or two drives of each group of three) and
// the controller builds a new logical drive of the other drives, a separate
// volume from then on, which may be hidden from the host at boot.

#include <cstdint>

#include "command/bmic/bmic_device.h"
#include "command/bmic/drive_map.h"
#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/device.h"
#include "core/operation/capability.h"
#include "core/operation/device_operation.h"
#include "core/operation/filter.h"
#include "core/operation/operation_return.h"
#include "schema/array/array.h"
#include "schema/drive/logical_drive_config.h"

namespace Operations {

// "OPERATION_WRITE_SPLIT_ARRAY": one ATTR_NAME_UNIQUE_ID per drive the
// logical drives keep, and ATTR_NAME_HIDE_BACKUP_VOLUME.
class WriteSplitArray : public Schema::VisitorArray, public Core::DeviceOperation, public Core::CapabilityPublisher {
public:
    using Core::DeviceOperation::Visit;
    WriteSplitArray();
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::Array& array) override;

protected:
    // One class per mirror of the array under `root`; without a pairing the
    // root carries the reason instead and the answer is false.
    bool AddMirrorClasses(Common::shared_ptr<Core::Device> device, Common::shared_ptr<Core::Capability> root);
    // The split request for one logical drive, from its sensed record: the
    // drives it keeps, its fault tolerance, the new drive's number and
    // signature, hidden or not.
    virtual void FillSplitRequest(BMICDevice& face, LogicalDriveConfigPointer& record, const PhysicalDriveMap& kept,
                                  std::uint16_t newNumber, bool hide);
    // After the split of one logical drive was taken: a hidden new drive
    // gets its record stamped and written back.
    virtual void FinishSplit(BMICDevice& face, Core::Device& controller, std::uint16_t newNumber, bool hide,
                             Core::OperationReturn& result);

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

} // namespace Operations

class WriteSplitArrayFilter : public Core::Filter {
public:
    explicit WriteSplitArrayFilter(Operations::WriteSplitArray* operation) : m_operation(operation) {}

private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override;

    Operations::WriteSplitArray* m_operation;
};

// What a split asks of the array itself once its sub-filters passed: its
// status, room for one new logical drive per logical drive, their mirror
// levels, then `controllerFilter` (when given) on its controller and the
// operation's own pairing.
Core::FilterReturn FilterSplitArrayContent(Core::FilterReturn result, Common::shared_ptr<Core::Device> device,
                                           Core::DeviceOperation* operation, Core::Filter* controllerFilter);
