#pragma once

// The disks below a plain adapter (one the system does not drive with BMIC
// commands): each identified with standard SCSI commands or ATA IDENTIFY
// DEVICE, with its identity, interface and capacity. Devices that are not
// disks, and disks that do not answer, are left out.

#include <cstdint>

#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/operation/device_operation.h"
#include "core/operation/filter.h"
#include "schema/adapter/host_bus_adapter.h"

namespace Operations {

class DiscoverNonKestrelPhysicalDrive : public Core::DeviceOperation, public Schema::VisitorNonKestrelController {
public:
    using Core::DeviceOperation::Visit;
    DiscoverNonKestrelPhysicalDrive();
    Common::string GetName() const override;
    std::int32_t GetKind() const override;

    Core::OperationReturn Visit(Schema::NonKestrelController& controller) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

// The serial number of a unit-serial-number page read into a buffer of
// `length` bytes: as many bytes as its length byte gives, never past the buffer.
Common::string SerialNumberFromPage80(const unsigned char* page, std::size_t length);

} // namespace Operations
