#pragma once

// A new chassis serial number for a storage enclosure of an external storage
// system: the enclosure's 32-byte serial-number record, reached through the
// controller's 0xC5 wrapper, is read, given the new number and written back.
// Offered only for the drive-cage arrangements whose enclosure firmware
// takes it, from its auto-revision number 2 on.

#include <cstdint>

#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/device.h"
#include "core/operation/capability.h"
#include "core/operation/device_operation.h"
#include "core/operation/filter.h"
#include "core/operation/operation_return.h"
#include "schema/enclosure/enclosure_devices.h"

namespace Operations {

// "OPERATION_WRITE_SET_STORAGE_ENCLOSURE_SERIAL_NUMBER": ATTR_NAME_SERIAL_NUMBER,
// 10 to 12 letters and digits.
class WriteSetStorageEnclosureSerialNumber : public Schema::VisitorStorageEnclosure,
                                             public Core::DeviceOperation,
                                             public Core::CapabilityPublisher {
public:
    using Core::DeviceOperation::Visit;
    WriteSetStorageEnclosureSerialNumber();
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::StorageEnclosure& enclosure) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

} // namespace Operations
