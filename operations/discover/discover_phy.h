#pragma once

// Creates one phy per SAS PHY of an expander, a physical drive or an
// enclosure processor, from the controller's identification of that device.

#include <cstdint>

#include "common/string.h"
#include "core/device/device.h"
#include "core/operation/device_operation.h"
#include "schema/drive/physical_drive.h"
#include "schema/enclosure/enclosure_devices.h"

namespace Operations {

class DiscoverPhy : public Core::DeviceOperation,
                    public Schema::VisitorExpander,
                    public Schema::VisitorPhysicalDrive,
                    public Schema::VisitorSEP {
public:
    using Core::DeviceOperation::Visit;
    DiscoverPhy();
    Common::string GetName() const override;
    std::int32_t GetKind() const override;

    Core::OperationReturn Visit(Schema::Expander& expander) override;
    Core::OperationReturn Visit(Schema::PhysicalDrive& drive) override;
    Core::OperationReturn Visit(Schema::SEP& processor) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

Common::string NegotiatedLinkRateText(std::uint8_t code);

} // namespace Operations
