#pragma once

// Joining two arrays whose logical drives are the halves of split mirrors:
// one join command per pair of logical drives (paired by position), sent for
// one drive of the pair, whose record then names the other, holds the drives
// of both and a mirrored fault-tolerance mode. Every pair is checked before
// the first command, so a refused join changes nothing.

#include <cstdint>
#include <vector>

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

// Whether two logical drives may be joined by their levels and sizes: two
// RAID 0 halves, or, where the storage domain mirrors n ways, a RAID 0 half
// and a mirrored one (whose size counts halved).
bool IsJoinCompatiblePair(Common::shared_ptr<Core::Device> domain, Common::shared_ptr<Core::Device> first,
                          Common::shared_ptr<Core::Device> second);

// The array's logical drives by ascending ATTR_NAME_DATA_OFFSET: the halves
// of split mirrors pair by position in these lists.
std::vector<Common::shared_ptr<Core::Device>> LogicalDrivesByDataOffset(Common::shared_ptr<Core::Device> array);

// A sensed record of one split-mirror half made the record that joins it with
// its partner: the drives of both halves' arrays, the partner's drive number,
// a mirrored fault-tolerance mode (else a striped one), the break-up flags of
// a join and no partner signature. False where the record does not hold every
// field: it would go out half-joined.
bool MakeJoinRecord(BMICDevice& face, LogicalDriveConfigPointer& record, const PhysicalDriveMap& joined,
                    std::uint16_t partner, bool mirrored);

// The checks of an array both joins' filters make, in this order: the
// array's status, that it is saved, and each logical drive OK and striped,
// or mirrored where the array's controller mirrors n ways (asked only then).
void FilterJoinableArray(Core::FilterReturn& result, Common::shared_ptr<Core::Device> device,
                         bool (*nwayMirroring)(const Common::shared_ptr<Core::Device>& array));

namespace Operations {

// "OPERATION_WRITE_JOIN_ARRAY": ATTR_NAME_UNIQUE_ID of the target array (and
// of logical drives that are to carry the command of their pair),
// ATTR_NAME_EXPOSE_JOIN_VOLUME.
class WriteJoinArray : public Schema::VisitorArray, public Core::DeviceOperation, public Core::CapabilityPublisher {
public:
    using Core::DeviceOperation::Visit;
    WriteJoinArray();
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::Array& array) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

} // namespace Operations

class WriteJoinArrayFilter : public Core::Filter {
public:
    explicit WriteJoinArrayFilter(Operations::WriteJoinArray* operation) : m_operation(operation) {}

private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override;

    Operations::WriteJoinArray* m_operation;
};
