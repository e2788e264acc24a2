/*
 * Declares the four kinds of controller in the device tree, a visitor interface for each, and
 * functions that turn raw controller values into published texts. The kinds differ in their bases:
 * the working and the paired controller are composites that can hold children, while the failed
 * and the external one are plain devices. The working controller has its own BMIC and SCSI bases,
 * the external and paired ones use a forwarding BMIC base, and the failed one has no command base.
 * An operation enters a device through AcceptOperation, and the matching Visit takes the concrete
 * class.
 */
#pragma once

#include <cstdint>

#include "command/bmic/bmic_device.h"
#include "command/bmic/structures.h"
#include "common/allocator.h"
#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/device_composite.h"
#include "command/scsi/passthrough_devices.h"
#include "command/scsi/scsi_command.h"
#include "schema/frame/device_class.h"

namespace Schema {

// The visitor interfaces refer to these classes before their definitions, so the names have to be
// declared first.
class ArrayController;
class FailedArrayController;
class ExternalArrayController;
class PairedController;

// With one interface per controller kind, an operation implements Visit for just the kinds it
// handles; a combined interface would demand the other three as well.
class VisitorArrayController {
public:
    virtual ~VisitorArrayController();
    virtual Core::OperationReturn Visit(ArrayController& device) = 0;
};

class VisitorFailedArrayController {
public:
    virtual ~VisitorFailedArrayController();
    virtual Core::OperationReturn Visit(FailedArrayController& device) = 0;
};

class VisitorExternalArrayController {
public:
    virtual ~VisitorExternalArrayController();
    virtual Core::OperationReturn Visit(ExternalArrayController& device) = 0;
};

class VisitorPairedController {
public:
    virtual ~VisitorPairedController();
    virtual Core::OperationReturn Visit(PairedController& device) = 0;
};

// A working controller driven by BMIC commands: every command of the devices
// below it travels through its handle. Its children keep arrays last.
class ArrayController
    : public Common::CloneableInherit<Core::DeviceComposite, Common::shared_ptr<Core::Device>, ArrayController>,
      public ConcreteBMICDevice,
      public ConcreteSCSIDevice,
      public DeviceOperationRegistry<ArrayController>,
      public Common::LocalStaticAllocator<ArrayController, 3, 8> {
public:
    // The feature flags are not among the arguments. They arrive through SetIdentityFlags, so call
    // that before relying on the getters below.
    ArrayController(DexmoHandle handle, std::uint8_t target, std::uint16_t maxLogicalDrives,
                    std::uint16_t maxPhysicalDrives, const Common::string& key);
    ArrayController(const ArrayController& other);
    ~ArrayController() override;

    // Takes the feature flags from an identify-controller answer.
    void SetIdentityFlags(const _IDENTIFY_CONTROLLER& identify);

    // The flag getters test a byte against zero, so a masked bit kept in place, such as 0x40,
    // counts as true just as 1 does.
    bool IsRaid5Supported() const { return m_raid5 != 0; }
    bool IsRaid1AdmSupported() const { return m_raid1Adm != 0; }
    bool HasMoreControllerFlagBit6() const { return m_moreFlagBit6 != 0; }
    bool IsLargeLogicalDriveSupported() const { return m_largeLogicalDrives != 0; }
    bool UsesPorts() const { return m_ports != 0; }
    bool IsMirrorGroupSupported() const { return m_mirrorGroups != 0; }

    // Marks the controller not OK, in the given ATTR_VALUE_CONTROLLER_STATE_.
    void PublishNotOkState(const Common::string& state);

    bool Equals(Core::Device* other) override;
    void UpdateFrom(Common::shared_ptr<Core::Device> rediscovered) override;
    Common::string BuildUniqueId() override;
    bool AddChild(Common::shared_ptr<Core::Device> child) override;
    // VisitorArrayController does not derive from Core::VisitorDevice, so whether a visitor fits
    // this class is not checked at compile time.
    Core::OperationReturn AcceptOperation(Core::VisitorDevice& visitor) override;

private:
    Common::string m_key;
    // Feature flags, nonzero for yes. The class declares its own copy constructor, so look there
    // when adding a field: a hand-written one copies what it names, and a clone would lose the
    // rest.
    std::uint8_t m_raid5;
    std::uint8_t m_raid1Adm;
    std::uint8_t m_moreFlagBit6;
    std::uint8_t m_largeLogicalDrives;
    std::uint8_t m_ports;
    std::uint8_t m_mirrorGroups;
};

// A controller the driver reports but that cannot be used.
class FailedArrayController
    : public Common::CloneableInherit<Core::Device, Common::shared_ptr<Core::Device>, FailedArrayController>,
      public DeviceOperationRegistry<FailedArrayController>,
      public Common::LocalStaticAllocator<FailedArrayController, 3, 8> {
public:
    // Takes a key but no handle. With no BMIC or SCSI base either, a cast to those interfaces
    // fails on this device, which keeps command code away from it.
    explicit FailedArrayController(const Common::string& key);
    FailedArrayController(const FailedArrayController& other);
    ~FailedArrayController() override;

    bool Equals(Core::Device* other) override;
    Common::string BuildUniqueId() override;
    Core::OperationReturn AcceptOperation(Core::VisitorDevice& visitor) override;

private:
    Common::string m_key;
};

// A controller inside an external enclosure, reached by pass-through through
// the controller that sees the enclosure.
class ExternalArrayController
    : public Common::CloneableInherit<Core::Device, Common::shared_ptr<Core::Device>, ExternalArrayController>,
      public BMICForwardDevice,
      public ConcretePassThruDevice,
      public DeviceOperationRegistry<ExternalArrayController>,
      public Common::LocalStaticAllocator<ExternalArrayController, 3, 8> {
public:
    explicit ExternalArrayController(const PassThroughTarget& target);
    ExternalArrayController(const ExternalArrayController& other);
    ~ExternalArrayController() override;

    // Byte 0 of the target address.
    std::uint8_t GetDeviceIndex() const { return getAddress().second[0]; }

    bool Equals(Core::Device* other) override;
    Common::string BuildUniqueId() override;
    Core::OperationReturn AcceptOperation(Core::VisitorDevice& visitor) override;
};

// The partner of a redundant pair, a child of the controller it pairs with;
// a controller has at most one.
class PairedController
    : public Common::CloneableInherit<Core::DeviceComposite, Common::shared_ptr<Core::Device>, PairedController>,
      public BMICForwardDevice,
      public DeviceOperationRegistry<PairedController>,
      public Common::LocalStaticAllocator<PairedController, 33, 8> {
public:
    // Needs neither key nor handle and adds no fields: its BMIC access comes from the forwarding
    // base, and a parent has no second partner to tell it from.
    PairedController();
    PairedController(const PairedController& other);
    ~PairedController() override;

    bool Equals(Core::Device* other) override;
    void UpdateFrom(Common::shared_ptr<Core::Device> rediscovered) override;
    Common::string BuildUniqueId() override;
    Core::OperationReturn AcceptOperation(Core::VisitorDevice& visitor) override;
};

} // namespace Schema

// Value texts the controller and drive reads publish.
Common::string ExpandPriorityValue(std::uint16_t validity, std::uint8_t priority);
Common::string RebuildPriorityValue(bool rapidRebuildSupported, std::uint16_t validity, std::uint8_t priority);
// The priority is 16 bits wide here, unlike the 8-bit ones above; passing it through a byte would
// turn 300 into 44.
Common::string SurfaceAnalysisPriorityValue(std::uint16_t validity, std::uint32_t enable, std::uint16_t priority);
// Empty for code 0 (no failure).
Common::string RedundancyStateValue(std::uint8_t failureCode);
Common::string KvtSupportValue(std::uint8_t supportCode);
