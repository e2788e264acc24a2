/*
 * Declares the device types for host-side adapters and ports: two that are built from a driver
 * handle, and one that has no handle and forwards its commands. Each type joins a place in the
 * device tree with cloning, a command transport, an operation list of its own type and a static
 * allocator. An operation enters through AcceptOperation as a general Core::VisitorDevice, while
 * the visitor interfaces take the concrete type.
 */
#pragma once

#include "command/bmic/bmic_device.h"
#include "common/allocator.h"
#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/device_composite.h"
#include "command/ata/ata_command.h"
#include "command/scsi/scsi_command.h"
#include "schema/frame/scsi_forward_device.h"
#include "schema/frame/device_class.h"

namespace Schema {

// Declared ahead because the visitor interfaces take these types by reference before their
// definitions appear.
class HostBusAdapter;
class NonKestrelController;
class Initiator;

// One small interface per device type lets an operation implement Visit for just the types it
// handles.
class VisitorHostBusAdapter {
public:
    virtual ~VisitorHostBusAdapter();
    virtual Core::OperationReturn Visit(HostBusAdapter& device) = 0;
};

class VisitorNonKestrelController {
public:
    virtual ~VisitorNonKestrelController();
    virtual Core::OperationReturn Visit(NonKestrelController& device) = 0;
};

class VisitorInitiator {
public:
    virtual ~VisitorInitiator();
    virtual Core::OperationReturn Visit(Initiator& device) = 0;
};

// A plain SAS, SATA or Fibre Channel adapter. What tells adapters apart is
// what its discovery publishes, so sameness is sameness of identity path.
class HostBusAdapter
    : public Common::CloneableInherit<Core::DeviceComposite, Common::shared_ptr<Core::Device>, HostBusAdapter>,
      public ConcreteSCSIDevice,
      public DeviceOperationRegistry<HostBusAdapter>,
      public Common::LocalStaticAllocator<HostBusAdapter, 1, 8> {
public:
    // The explicit keyword stops a bare handle from turning into an adapter by implicit
    // conversion.
    explicit HostBusAdapter(DexmoHandle handle);
    HostBusAdapter(const HostBusAdapter& other);
    ~HostBusAdapter() override;

    bool Equals(Core::Device* other) override;
    Common::string BuildUniqueId() override;
    Core::OperationReturn AcceptOperation(Core::VisitorDevice& visitor) override;
};

// A controller the driver interface finds that is not driven by BMIC.
class NonKestrelController
    : public Common::CloneableInherit<Core::DeviceComposite, Common::shared_ptr<Core::Device>, NonKestrelController>,
      public ConcreteDXDevice,
      public ConcreteSCSIDevice,
      public DeviceOperationRegistry<NonKestrelController>,
      public Common::LocalStaticAllocator<NonKestrelController, 3, 8> {
public:
    // CacheHandle in the cache operations reads this type's handle through the ConcreteDXDevice
    // base, so dropping that base would leave it with a null handle there.
    NonKestrelController(DexmoHandle handle, const Common::string& key);
    NonKestrelController(const NonKestrelController& other);
    ~NonKestrelController() override;

    bool Equals(Core::Device* other) override;
    // Of the three device types here only this one overrides the refresh step; the other two keep
    // what their bases do.
    void UpdateFrom(Common::shared_ptr<Core::Device> rediscovered) override;
    Common::string BuildUniqueId() override;
    Core::OperationReturn AcceptOperation(Core::VisitorDevice& visitor) override;

private:
    Common::string m_key;
};

// A host port named in a storage system's access control data; its commands
// go through the storage system above it.
class Initiator : public Common::CloneableInherit<Core::Device, Common::shared_ptr<Core::Device>, Initiator>,
                  public BMICForwardDevice,
                  public SCSIForwardDevice,
                  public DeviceOperationRegistry<Initiator>,
                  public Common::LocalStaticAllocator<Initiator, 1, 8> {
public:
    // Takes no handle, in contrast to the two adapters, because both transport bases forward
    // commands.
    explicit Initiator(const Common::string& identifier);
    Initiator(const Initiator& other);
    ~Initiator() override;

    bool Equals(Core::Device* other) override;
    Common::string BuildUniqueId() override;
    Core::OperationReturn AcceptOperation(Core::VisitorDevice& visitor) override;
};

} // namespace Schema
