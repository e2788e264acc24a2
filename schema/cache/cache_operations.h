#pragma once

// The named write operations that drive the command cache from the device
// tree (module and device-cache switches, saving the virtual state,
// transactions, serialization) and the subscriber that empties controller
// caches before a storage system is re-enumerated. They act on any device
// through the generic visit.

#include "command/bmic/bmic_device.h"
#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/device.h"
#include "core/device/device_event.h"
#include "core/operation/capability.h"
#include "core/operation/device_operation.h"
#include "core/operation/filter.h"
#include "driver/api/dexmo_api.h"

namespace Operations {

class WriteCacheSerialization : public Core::DeviceOperation, public Core::CapabilityPublisher {
public:
    using Core::DeviceOperation::Visit;
    WriteCacheSerialization();
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Core::OperationReturn Visit(Core::Device& device) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

class WriteCacheSettings : public Core::DeviceOperation, public Core::CapabilityPublisher {
public:
    using Core::DeviceOperation::Visit;
    WriteCacheSettings();
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Core::OperationReturn Visit(Core::Device& device) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

class WriteSaveVirtualState : public Core::DeviceOperation {
public:
    using Core::DeviceOperation::Visit;
    WriteSaveVirtualState();
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Core::Device& device) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

class WriteTransactionOptions : public Core::DeviceOperation, public Core::CapabilityPublisher {
public:
    using Core::DeviceOperation::Visit;
    WriteTransactionOptions();
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Core::OperationReturn Visit(Core::Device& device) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

// Empties, while the module is on and the virtual state off, the caches of
// the controllers below a storage system (or of the device's own controller
// adapter) before it is re-enumerated.
class OnBeforeReenumerateHandler : public Core::DeviceEventSubscriber {
public:
    void OnDeviceEvent(Common::shared_ptr<Core::Device> device) override;
};

// The device-cache switch of one handle from the operation's arguments.
Core::OperationReturn applyDeviceCacheSettings(Core::DeviceOperation& operation, DexmoHandle handle);

// Empties one controller's caches, and those inheriting from it, when its
// device cache is on; its setting becomes explicit.
void flushControllerCache(ConcreteBMICDevice& controller);

// Enters the four operations under their device types and subscribes the
// re-enumeration handler; runs once per process.
void RegisterCacheOperationClasses();

} // namespace Operations
