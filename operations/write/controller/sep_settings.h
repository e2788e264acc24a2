#pragma once

// An enclosure processor's configuration mode (the copy in its non-volatile
// memory, which takes effect at its next start, and the one in force) and
// its drive zoning: the two reads a caller runs by name, and the two writes
// that set them with the processor's vendor command. A read and the write of
// the same value share one availability test.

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

// "OPERATION_READ_SEP_CONFIGURATION_MODE": publishes
// ATTR_NAME_NVRAM_CONFIGURATION_MODE and ATTR_NAME_CURRENT_CONFIGURATION_MODE.
class ReadSEPConfigurationMode : public Schema::VisitorSEP, public Core::DeviceOperation {
public:
    using Core::DeviceOperation::Visit;
    ReadSEPConfigurationMode();
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::SEP& processor) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

// "OPERATION_READ_SEP_ZONING": publishes ATTR_NAME_ENABLE_SEP_ZONING.
class ReadSEPZoning : public Schema::VisitorSEP, public Core::DeviceOperation {
public:
    using Core::DeviceOperation::Visit;
    ReadSEPZoning();
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::SEP& processor) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

// "OPERATION_WRITE_SET_SEP_CONFIGURATION_MODE": ATTR_NAME_CONFIGURATION_MODE,
// ATTR_VALUE_CONFIGURATION_MODE_0 to _7.
class WriteSetSEPConfigurationMode : public Schema::VisitorSEP,
                                     public Core::DeviceOperation,
                                     public Core::CapabilityPublisher {
public:
    using Core::DeviceOperation::Visit;
    WriteSetSEPConfigurationMode();
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::SEP& processor) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

// "OPERATION_WRITE_SET_SEP_ZONING": ATTR_NAME_ENABLE_SEP_ZONING,
// ATTR_VALUE_ENABLE_SEP_ZONING_TRUE or _FALSE.
class WriteSetSEPZoning : public Schema::VisitorSEP, public Core::DeviceOperation, public Core::CapabilityPublisher {
public:
    using Core::DeviceOperation::Visit;
    WriteSetSEPZoning();
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::SEP& processor) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

} // namespace Operations
