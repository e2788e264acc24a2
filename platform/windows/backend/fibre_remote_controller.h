#pragma once

// An array controller reached over Fibre Channel: its requests, and those of
// everything below it, go to the Fibre Channel back end's handler for a
// fibre LUN. Behind one of the maker's external array controllers it also
// finds the remote controllers of the enclosures at bus 0 to 3, target 0 to 1,
// reached through the controller's 0xC5 pass-through.

#include <cstdint>
#include <string>

#include "platform/windows/bmic/bmic_controller.h"

namespace Hardware {

// The argument of the Fibre Channel back end's SCSI handler.
struct FibreLun {
    RequestChainNode* controller;
    std::uint8_t lun[8];
};

// The address of a remote controller behind a Fibre Channel remote controller.
class FibreRemoteControllerProperty : public MemoryManaged {
public:
    FibreRemoteControllerProperty(std::uint8_t busNumber, std::uint8_t targetNumber) : bus(busNumber), target(targetNumber) {}
    std::uint8_t bus;
    std::uint8_t target;
    std::uint8_t addressByte() const { return static_cast<std::uint8_t>(0x80 | (bus << 5) | (target << 4)); }
};

// Inquiry product identifications of the enclosures whose controllers are
// looked for behind an external array controller (16 bytes each).
extern const char* const RemoteEnclosureProducts[2];

class WindowsFibreRemoteController : public BmicControllerNode<DefaultFibreRemoteController> {
public:
    using BmicControllerNode<DefaultFibreRemoteController>::read;
    using BmicControllerNode<DefaultFibreRemoteController>::write;
    WindowsFibreRemoteController(ContextRef context, ChainRef parent);

    // Remote controllers for 0x8001, else the BMIC discovery.
    DexmoStatus discover(void* device, std::uint32_t classCode, ManageableDeviceList& children) override;
    DexmoStatus sendScsiRequest(std::uint32_t subCode, _DEXMO_SCSI_REQUEST* request) override;
    DexmoStatus readScsiAddressingInfo(std::uint32_t subCode, _DEXMO_SCSI_ADDRESSING_INFO* info) override;

    DexmoStatus read(void* device, _DEXMO_SCSI_ADDRESSING_INFO& address) override;
    DexmoStatus read(void* device, _DEXMO_REMOTE_DEVICE_INFO& record) override;
    DexmoStatus read(DefaultRemoteController* controller, std::string& name) override;
    DexmoStatus write(DefaultRemoteController* controller, ScsiRequestStruct& request) override;
    DexmoStatus write(DefaultPhysicalDrive* drive, ScsiRequestStruct& request) override;
    DexmoStatus write(DefaultLogicalDrive* drive, ScsiRequestStruct& request) override;
    DexmoStatus write(DefaultTapeDrive* drive, ScsiRequestStruct& request) override;

private:
    DexmoStatus sendToLun(const std::uint8_t (&lun)[8], ScsiRequestStruct& request);
    template <class Drive>
    DexmoStatus sendToDrive(Drive* drive, ScsiRequestStruct& request);
};

}  // namespace Hardware
