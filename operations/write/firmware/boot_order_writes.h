#pragma once

// The writes of the system ROM variables: the boot device ("KWTIPL"), the
// boot controller ("KWTORD") and the split read cache ("KWTRRAC", one byte:
// 0 disabled, 1 64 MB, 2 128 MB). Each is offered only with ROM-variable
// access; the boot-controller and split-read-cache writes only when the
// offline capability is on.

#include <cstdint>

#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/device.h"
#include "core/device/mod_root.h"
#include "core/operation/capability.h"
#include "core/operation/device_operation.h"
#include "core/operation/filter.h"
#include "core/operation/operation_return.h"
#include "schema/controller/array_controller.h"

namespace Operations {

// "OPERATION_WRITE_SET_BOOT_DEVICE" on the root: ATTR_NAME_BOOT_DEVICE_ORDER
// names the device type to boot first.
class WriteSetBootDevice : public Schema::VisitorModRoot,
                           public Core::DeviceOperation,
                           public Core::CapabilityPublisher {
public:
    using Core::DeviceOperation::Visit;
    WriteSetBootDevice();
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::ModRoot& root) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

// "OPERATION_WRITE_SET_BOOT_CONTROLLER": the controller boots first, its
// record added to the order when missing.
class WriteSetBootController : public Schema::VisitorArrayController,
                               public Core::DeviceOperation,
                               public Core::CapabilityPublisher {
public:
    using Core::DeviceOperation::Visit;
    WriteSetBootController();
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::ArrayController& controller) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

// "OPERATION_WRITE_SET_SPLIT_READCACHE": ATTR_NAME_KWTRAC = one of
// ATTR_VALUE_KWTRAC_DISABLED, _64MB, _128MB.
class WriteSetSplitReadCache : public Schema::VisitorArrayController,
                               public Core::DeviceOperation,
                               public Core::CapabilityPublisher {
public:
    using Core::DeviceOperation::Visit;
    WriteSetSplitReadCache();
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::ArrayController& controller) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

} // namespace Operations

class WriteSetBootDeviceFilter : public Core::Filter {
private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override;
};

class WriteSetBootControllerFilter : public Core::Filter {
private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override;
};

class WriteSetGlobalEVsFilter : public Core::Filter {
private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override;
};
