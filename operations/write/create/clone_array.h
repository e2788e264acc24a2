#pragma once

// A copy of an array's layout on unassigned drives: a new array on the
// drives the caller names, then each logical drive of the source made again
// on it, in order, with the same RAID level, size, stripe, sectors and
// accelerator setting.

#include <cstdint>

#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/device.h"
#include "core/operation/capability.h"
#include "core/operation/device_operation.h"
#include "core/operation/filter.h"
#include "core/operation/operation_return.h"
#include "schema/controller/array_controller.h"

// The replacement-drive rules an array's copy or repair rests on. A drive in
// a failed, unsupported or erase state takes no array's place.
bool IsReplacementDriveStatusUsable(const Common::string& status);
// What the furthest-reaching logical drive at or below the device uses of
// each drive (the later one among equal offsets); 0 without logical drives.
std::uint64_t RequiredReplacementSize(const Common::shared_ptr<Core::Device>& device);
// The smallest nonzero size among the device's spares; all ones without.
std::uint64_t SpareDriveSizeLimit(const Common::shared_ptr<Core::Device>& device);
// Total less reserved blocks; 0 when the reserve is the larger.
std::uint64_t ReplacementDriveUsableSize(const Core::Device& drive);
// The drive's usable size lies between those two, both ends inclusive.
bool ReplacementDriveSizeFits(Core::Device& drive, const Common::shared_ptr<Core::Device>& device);

// The controller has an array that its unassigned drives can copy.
bool HasCloneableArray(Common::shared_ptr<Core::Device> controller);

class WriteCreateArrayCloneFilter : public Core::Filter {
private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override;
};

namespace Operations {

// "OPERATION_WRITE_CLONE_ARRAY": ATTR_NAME_ARRAY_ID, the source array, and
// one ATTR_NAME_PHYSICAL_DRIVE_ID per drive of the copy.
class WriteCreateArrayClone : public Schema::VisitorArrayController,
                              public Core::DeviceOperation,
                              public Core::CapabilityPublisher {
public:
    using Core::DeviceOperation::Visit;
    WriteCreateArrayClone();
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::ArrayController& controller) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

} // namespace Operations
