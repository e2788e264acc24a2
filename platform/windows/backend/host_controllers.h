#pragma once

// The nodes of the array controllers a SCSI port answers for: the plain and
// the SAS host controller. Each adds to its BMIC base what needs the
// controller's place in the system: its host-device record, the remote
// controllers behind it, the CISS LUN address of everything below it, and the
// routing of every SCSI request to the driver's CISS-LUN handler. The remote
// controllers behind a host controller are here too: they carry their
// commands up to the host controller, which addresses them by their LUN.

#include <cstdint>
#include <string>

#include "platform/windows/bmic/bmic_controller.h"

namespace Hardware {

// The address record of a remote controller behind a host controller: the
// unit (host controller node and the 8-byte entry that found it).
class RemoteControllerProperty : public MemoryManaged {
public:
    explicit RemoteControllerProperty(const CissLun& found) : unit(found) {}
    CissLun unit;
};

// The product identifications the factory refuses (external SAS storage
// arrays that answer like an array controller), 16 characters each.
extern const char* const UnsupportedProducts[4];
bool isUnsupportedProduct(const std::uint8_t* productIdentification);

// Report Physical LUNs (CDB 0xC3, flag byte `flags`, 8008 bytes) through d.
// Accepted: result 0, SCSI status 0, first sense byte 0, command status 0 or 2.
struct ReportPhysicalLunsAnswer {
    bool accepted = false;
    std::uint8_t data[8008] = {};
    std::uint32_t listLength() const;
    // The entries the answer lists, cut at 1000.
    std::uint32_t entries() const;
    const std::uint8_t* entry(std::uint32_t index) const { return data + 8 + 8 * index; }
};
void reportPhysicalLuns(ScsiDevice& device, std::uint8_t flags, ReportPhysicalLunsAnswer& answer);

// The bit test of an entry of a SAS controller's unflagged list.
bool passesControllerBitTest(const std::uint8_t* entry);

class WindowsHostController : public BmicControllerNode<DefaultHostController> {
public:
    using BmicControllerNode<DefaultHostController>::read;
    using BmicControllerNode<DefaultHostController>::write;
    WindowsHostController(ContextRef context, ChainRef parent);

    // Remote controllers for 0x8001, else the BMIC discovery; always kDXSInfoNoErr.
    DexmoStatus discover(void* device, std::uint32_t classCode, ManageableDeviceList& children) override;
    DexmoStatus sendScsiRequest(std::uint32_t subCode, _DEXMO_SCSI_REQUEST* request) override;
    DexmoStatus readScsiAddressingInfo(std::uint32_t subCode, _DEXMO_SCSI_ADDRESSING_INFO* info) override;

    DexmoStatus read(void* device, _DEXMO_SCSI_ADDRESSING_INFO& address) override;
    DexmoStatus read(void* device, _DEXMO_HOST_DEVICE_INFO& record) override;
    DexmoStatus read(DefaultRemoteController* controller, std::string& name) override;
    DexmoStatus read(DefaultRemoteController* controller, _DEXMO_SCSI_ADDRESSING_INFO& address) override;
    DexmoStatus read(DefaultRemoteController* controller, _DEXMO_REMOTE_DEVICE_INFO& record) override;
    DexmoStatus write(void* device, ScsiRequestStruct& request) override;
    DexmoStatus write(void* device, PassthruRequestStruct& request) override;
    DexmoStatus write(DefaultRemoteController* controller, ScsiRequestStruct& request) override;
    DexmoStatus write(DefaultPhysicalDrive* drive, ScsiRequestStruct& request) override;
    DexmoStatus write(DefaultLogicalDrive* drive, ScsiRequestStruct& request) override;
    DexmoStatus write(DefaultTapeDrive* drive, ScsiRequestStruct& request) override;

    // The units of the drives below (the CISS LUN forms of the plain controller).
    DexmoStatus unitOf(DefaultLogicalDrive* drive, CissLun& unit);
    DexmoStatus unitOf(DefaultPhysicalDrive* drive, CissLun& unit);
    DexmoStatus unitOf(DefaultTapeDrive* drive, CissLun& unit);

    DexmoStatus discoverRemoteControllers(ManageableDeviceList& children);
};

class WindowsSasHostController : public SasBmicControllerNode<DefaultSasHostController> {
public:
    using SasBmicControllerNode<DefaultSasHostController>::read;
    using SasBmicControllerNode<DefaultSasHostController>::write;
    // Sends the CISS rescan when the rescan switch is on.
    WindowsSasHostController(ContextRef context, ChainRef parent);

    DexmoStatus discover(void* device, std::uint32_t classCode, ManageableDeviceList& children) override;
    DexmoStatus sendScsiRequest(std::uint32_t subCode, _DEXMO_SCSI_REQUEST* request) override;

    DexmoStatus read(void* device, _DEXMO_HOST_DEVICE_INFO& record) override;
    DexmoStatus read(DefaultSasRemoteController* controller, _DEXMO_REMOTE_DEVICE_INFO& record) override;
    DexmoStatus read(DefaultSasRemoteController* controller, std::string& name) override;
    DexmoStatus read(DefaultPhysicalDrive* drive, _DEXMO_SCSI_LUN_INFO& info) override;
    DexmoStatus read(DefaultLogicalDrive* drive, _DEXMO_SCSI_LUN_INFO& info) override;
    DexmoStatus read(DefaultTapeDrive* drive, _DEXMO_SCSI_LUN_INFO& info) override;
    DexmoStatus write(void* device, ScsiRequestStruct& request) override;
    DexmoStatus write(void* device, PassthruRequestStruct& request) override;
    DexmoStatus write(DefaultSasRemoteController* controller, ScsiRequestStruct& request) override;
    DexmoStatus write(DefaultPhysicalDrive* drive, ScsiRequestStruct& request) override;
    DexmoStatus write(DefaultTapeDrive* drive, ScsiRequestStruct& request) override;
    DexmoStatus write(DefaultLogicalDrive* drive, ScsiRequestStruct& request) override;

    // The SAS forms of the units; always kDXSInfoNoErr.
    DexmoStatus unitOf(DefaultLogicalDrive* drive, CissLun& unit);
    DexmoStatus unitOf(DefaultPhysicalDrive* drive, CissLun& unit);
    DexmoStatus unitOf(DefaultTapeDrive* drive, CissLun& unit);

    DexmoStatus discoverRemoteControllers(ManageableDeviceList& children);
};

class WindowsRemoteController : public BmicControllerNode<DefaultRemoteController> {
public:
    using BmicControllerNode<DefaultRemoteController>::read;
    WindowsRemoteController(ContextRef context, ChainRef parent);
    DexmoStatus sendScsiRequest(std::uint32_t subCode, _DEXMO_SCSI_REQUEST* request) override;
    DexmoStatus readScsiAddressingInfo(std::uint32_t subCode, _DEXMO_SCSI_ADDRESSING_INFO* info) override;
    DexmoStatus read(void* device, _DEXMO_REMOTE_DEVICE_INFO& record) override;
};

class WindowsSasRemoteController : public SasBmicControllerNode<DefaultSasRemoteController> {
public:
    using SasBmicControllerNode<DefaultSasRemoteController>::read;
    WindowsSasRemoteController(ContextRef context, ChainRef parent);
    DexmoStatus sendScsiRequest(std::uint32_t subCode, _DEXMO_SCSI_REQUEST* request) override;
    DexmoStatus read(void* device, _DEXMO_REMOTE_DEVICE_INFO& record) override;
};

}  // namespace Hardware
