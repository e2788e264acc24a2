#pragma once

// Replacing the spare drives of one array and, where the controller supports
// roaming spares, its spare rebuild mode. The controller keeps spares in each
// logical drive's configuration, so every logical drive of the array is
// rewritten; an array without logical drives keeps them in the device tree.

#include <cstdint>

#include "command/bmic/drive_map.h"
#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/device.h"
#include "core/operation/capability.h"
#include "core/operation/device_operation.h"
#include "core/operation/filter.h"
#include "core/operation/operation_return.h"
#include "schema/array/array.h"

namespace Operations {

// "OPERATION_WRITE_MANAGE_SPARE_DRIVE": an optional ATTR_NAME_SPARE_REBUILD_MODE
// and one ATTR_NAME_UNIQUE_ID per drive of the array's complete new spare
// set; none removes every spare.
class WriteManageSpareDrive : public Schema::VisitorArray,
                              public Core::DeviceOperation,
                              public Core::CapabilityPublisher {
public:
    using Core::DeviceOperation::Visit;
    WriteManageSpareDrive();
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::Array& array) override;

    // Offers the candidates that may become (or stay) the array's spares
    // under the drive class, in candidate order; answers how many.
    // dedicated: the dedicated list, else the roaming one.
    // firstOnly: nothing is offered, and the answer is 1 at the first
    // candidate that would be.
    static std::uint16_t AddSpareCandidates(const Core::DeviceList& candidates, Core::Capability& driveClass,
                                            const DriveMap& spares, bool predictiveSpareRebuild, bool roaming,
                                            std::uint64_t blocksPerDrive, const Common::string& interfaceText,
                                            bool dedicated, bool firstOnly = false);

    // Whether GetCapability would offer anything, without building the offer.
    bool OffersSpares(Common::shared_ptr<Core::Device> device);

private:
    Common::shared_ptr<Core::Capability> BuildCapability(Common::shared_ptr<Core::Device> device, bool firstOnly);

    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

} // namespace Operations

// The operation's availability: a data array that can take spares, fit and
// with a drive to offer.
class WriteManageSpareDriveFilter : public Core::Filter {
public:
    explicit WriteManageSpareDriveFilter(Operations::WriteManageSpareDrive* operation);

private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override;

    Operations::WriteManageSpareDrive* m_operation;
};
