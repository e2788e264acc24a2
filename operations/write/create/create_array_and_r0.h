#pragma once

// One RAID 0 array per drive: an array for each drive named, then one
// logical drive on each new array with the defaults its capability marks.

#include <cstdint>

#include "common/list.h"
#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/device.h"
#include "core/operation/capability.h"
#include "operations/write/create/create_array.h"

namespace Operations {

// "OPERATION_WRITE_CREATE_ARRAY_AND_RAID0": one ATTR_NAME_UNIQUE_ID argument
// per drive; arrays and logical drives are made in argument order.
class WriteCreateArrayAndR0 : public Schema::VisitorArrayController,
                              public Core::DeviceOperation,
                              public Core::CapabilityPublisher {
public:
    using Core::DeviceOperation::Visit;
    WriteCreateArrayAndR0();
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::ArrayController& controller) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
    Core::OperationReturn CreateArrays(Schema::ArrayController& controller);
    void CreateArrayForDrive(Schema::ArrayController& controller, const Common::string& drive,
                             Core::OperationReturn& result);
    void CreateLogicalDrives(Schema::ArrayController& controller, Core::OperationReturn& result);

    // The numbers of the arrays made by the current run.
    Common::list<Common::string> m_arrayNumbers;
};

} // namespace Operations
