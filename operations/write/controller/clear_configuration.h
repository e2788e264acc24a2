/*
 * Declares two write operations for clearing configurations and the filters that guard them. Each
 * operation hands out its filter through pFilterImpl, offers a capability without arguments and
 * does its work in the Visit overload for the kind of device it is applied to. The filters stand
 * outside the Operations namespace.
 */
#pragma once

// Wiping a controller's array configuration: the full reset, which refuses
// while the operating system uses a logical drive unless forced, and the bare
// clear command for a controller or one physical drive.

#include <cstdint>

#include "command/bmic/bmic_device.h"
#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/device.h"
#include "core/operation/capability.h"
#include "core/operation/device_operation.h"
#include "core/operation/filter.h"
#include "core/operation/operation_return.h"
#include "schema/controller/array_controller.h"
#include "schema/drive/physical_drive.h"
#include "schema/storage/storage_system.h"

namespace Operations {

// "OPERATION_WRITE_CLEAR_CONFIGURATION": ATTR_NAME_CLEAR_CONFIGURATION_FORCED,
// whatever its value, clears also a configuration in use.
class WriteClearConfiguration : public Schema::VisitorStorageSystem,
                                public Schema::VisitorArrayController,
                                public Core::DeviceOperation,
                                public Core::CapabilityPublisher {
public:
    using Core::DeviceOperation::Visit;
    WriteClearConfiguration();
    // Returns an empty root, so the forced argument is accepted by the write without being listed
    // here.
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::StorageSystem& device) override;
    Core::OperationReturn Visit(Schema::ArrayController& device) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
    // Shared body of both Visit overloads. The two parameters must refer to the same device, since
    // attributes are read from one and commands are sent to the other.
    Core::OperationReturn Clear(Core::Device& device, BMICDevice& bmic);
};

// "OPERATION_WRITE_CLEAR_CONTROLLER_CONFIG_BMIC": the clear command alone.
class WriteClearControllerConfigBMIC : public Schema::VisitorArrayController,
                                       public Schema::VisitorPhysicalDrive,
                                       public Core::DeviceOperation,
                                       public Core::CapabilityPublisher {
public:
    using Core::DeviceOperation::Visit;
    WriteClearControllerConfigBMIC();
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::ArrayController& controller) override;
    // Clears one drive, named in the command by its device number.
    Core::OperationReturn Visit(Schema::PhysicalDrive& drive) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

} // namespace Operations

// Guards the full reset; a device whose location is remote is turned away.
class DeleteableConfigurationFilter : public Core::Filter {
private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override;
};

// Guards the bare command for controllers and physical drives alike, judging a drive by the
// controller it belongs to.
class WriteClearControllerConfigBMICFilter : public Core::Filter {
private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override;
};
