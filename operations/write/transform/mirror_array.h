#pragma once

// Mirroring an array whose logical drives are all RAID 0 onto as many
// unassigned drives as it has data drives: by expansion (each logical drive
// migrated to RAID 1 or 10 in the background), or by a temporary remirror
// (for each logical drive a temporary RAID 0 copy on the new drives under a
// free number, joined to it at once as its mirror half).

#include <cstdint>

#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/device.h"
#include "core/operation/capability.h"
#include "core/operation/device_operation.h"
#include "core/operation/filter.h"
#include "core/operation/operation_return.h"
#include "schema/array/array.h"

// Some array controller of the device's storage domain supports mirror groups.
class FilterReMirrorFromOfflineLDSupported : public Core::Filter {
private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override;
};

namespace Operations {

// "OPERATION_WRITE_MIRROR_ARRAY": ATTR_NAME_MIRROR_TYPE and one
// ATTR_NAME_UNIQUE_ID per data drive of the array, each an offered drive.
class WriteMirrorArray : public Schema::VisitorArray, public Core::DeviceOperation, public Core::CapabilityPublisher {
public:
    using Core::DeviceOperation::Visit;
    WriteMirrorArray();
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::Array& array) override;

    // Whether each mirror type may be used on the array, with the reason when not.
    static Core::FilterReturn CheckExpandExisting(Common::shared_ptr<Core::Device> array);
    static Core::FilterReturn CheckTempRemirror(Common::shared_ptr<Core::Device> array);

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

} // namespace Operations

class WriteMirrorArrayFilter : public Core::Filter {
public:
    explicit WriteMirrorArrayFilter(Operations::WriteMirrorArray* operation) : m_operation(operation) {}

private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override;

    Operations::WriteMirrorArray* m_operation;
};
