#pragma once

#include <cstdint>

#include "command/bmic/bmic_device.h"
#include "command/bmic/structures.h"
#include "common/allocator.h"
#include "common/copy_ptr.h"
#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/device_composite.h"
#include "command/ata/ata_command.h"
#include "command/scsi/scsi_command.h"
#include "schema/frame/device_class.h"

namespace Schema {

class PhysicalDrive;
class NonKestrelPhysicalDrive;

class VisitorPhysicalDrive {
public:
    virtual ~VisitorPhysicalDrive();
    virtual Core::OperationReturn Visit(PhysicalDrive& device) = 0;
};

class VisitorNonKestrelPhysicalDrive {
public:
    virtual ~VisitorNonKestrelPhysicalDrive();
    virtual Core::OperationReturn Visit(NonKestrelPhysicalDrive& device) = 0;
};

// A drive behind an array controller, known by its BMIC device number.
// Rediscovery drops every attribute of earlier reads.
class PhysicalDrive
    : public Common::CloneableInherit<Core::DeviceComposite, Common::shared_ptr<Core::Device>, PhysicalDrive>,
      public BMICForwardDevice,
      public ConcreteSCSIDevice,
      public DeviceOperationRegistry<PhysicalDrive>,
      public Common::LocalStaticAllocator<PhysicalDrive, 129, 8> {
public:
    // kind: 0 data drive of an array, 1 spare, 2 unassigned.
    PhysicalDrive(DexmoHandle handle, std::uint16_t deviceNumber, std::int32_t kind);
    PhysicalDrive(const PhysicalDrive& other);
    ~PhysicalDrive() override;

    std::uint16_t GetDeviceNumber() const { return m_deviceNumber; }

    bool Equals(Core::Device* other) override;
    void UpdateFrom(Common::shared_ptr<Core::Device> rediscovered) override;
    Common::string BuildUniqueId() override;
    Core::OperationReturn AcceptOperation(Core::VisitorDevice& visitor) override;

private:
    std::uint16_t m_deviceNumber;
};

// A drive behind a controller not driven by BMIC, known by a key text that
// its discovery sets after construction.
class NonKestrelPhysicalDrive
    : public Common::CloneableInherit<Core::DeviceComposite, Common::shared_ptr<Core::Device>, NonKestrelPhysicalDrive>,
      public ConcreteSCSIDevice,
      public ConcreteDXDevice,
      public DeviceOperationRegistry<NonKestrelPhysicalDrive>,
      public Common::LocalStaticAllocator<NonKestrelPhysicalDrive, 129, 8> {
public:
    explicit NonKestrelPhysicalDrive(DexmoHandle handle);
    NonKestrelPhysicalDrive(const NonKestrelPhysicalDrive& other);
    ~NonKestrelPhysicalDrive() override;

    void SetKey(const Common::string& key) { m_key = key; }
    Common::string GetKey() const { return m_key; }

    bool Equals(Core::Device* other) override;
    void UpdateFrom(Common::shared_ptr<Core::Device> rediscovered) override;
    Common::string BuildUniqueId() override;
    Core::OperationReturn AcceptOperation(Core::VisitorDevice& visitor) override;

private:
    Common::string m_key;
};

} // namespace Schema

// Sends the identify-physical-drive command for a drive through the device
// and copies the answer into out, whatever the outcome; the result carries
// the status of the send. Without the controller's SAS features the drive
// is addressed as number + 128.
Core::OperationReturn IdentifyPhysicalDrive(Common::shared_ptr<Core::Device> controller, BMICDevice& device,
                                            std::uint16_t driveNumber, Common::copy_ptr<_PHYSICAL_DRIVE_STATUS>& out);
// The same for a caller that already knows whether the controller has SAS
// features and needs only whether the send succeeded.
bool IdentifyPhysicalDrive(bool sasFeatures, BMICDevice& device, std::uint16_t driveNumber,
                           Common::copy_ptr<_PHYSICAL_DRIVE_STATUS>& out);

// Value texts of the identify-physical-drive answer's codes.
Common::string InterfaceTypeValue(std::uint8_t deviceType);
Common::string LastFailureReasonValue(std::uint8_t reason);
Common::string NegotiatedLinkRateValue(std::uint8_t rate);

// The drive's interface from its identify answer, solid-state drives told
// apart. An answer shorter than the fields it reads gives
// ATTR_VALUE_INTERFACE_UNKNOWN.
Common::string PhysicalDriveInterfaceType(Common::copy_ptr<_PHYSICAL_DRIVE_STATUS> status);
