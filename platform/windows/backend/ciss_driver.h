#pragma once

// The array-controller driver back end: finds every array controller on the
// SCSI ports through the controller CSMI extension, hands each to the
// host-controller factory, reports controllers in a locked-up state, and
// answers for the host controllers and everything below them the requests
// that need the controller's port.

#include <cstdint>
#include <string>

#include "driver/chain/routing.h"
#include "platform/windows/ciss/ciss_device.h"

namespace Hardware {

// The context record of one controller, hung on its host-controller node.
class HostCtrlProperty : public MemoryManaged {
public:
    HostCtrlProperty(std::int32_t port, const std::uint8_t (&configuration)[196]);

    Driver::ScsiPortCissDevice portDevice;
    std::int32_t portNumber;
    std::uint8_t controllerConfig[196];
    std::string driverVersion;
    std::string driverName;

    std::uint32_t boardId() const;
    std::uint16_t slot() const;
};

// A controller whose status answer says it is locked up.
class WindowsFailedController : public DefaultFailedController {
public:
    WindowsFailedController(std::uint16_t slot, std::uint32_t boardId, std::uint16_t reasonCode, ContextRef context,
                            ChainRef parent);

    // "failed ctrl: slot %d, board Id 0x%08X".
    DexmoStatus read(void* device, std::string& name) override;
    DexmoStatus read(void* device, _DEXMO_HOST_DEVICE_INFO& record) override;

    std::uint16_t slot;
    std::uint32_t boardId;
    std::uint16_t reasonCode;
};

}  // namespace Hardware

namespace Driver {

class WindowsCissDriver : public DefaultWindowsCissDriver {
public:
    // Loading never fails: sets `loaded` to true.
    WindowsCissDriver(ChainRef parent, bool& loaded);

    DexmoStatus read(void* device, ClassTypeStruct& type) override;
    DexmoStatus read(void* device, std::string& name) override;
    DexmoStatus read(Hardware::DefaultHostController* controller, std::string& name) override;
    DexmoStatus read(Hardware::DefaultSasHostController* controller, std::string& name) override;
    DexmoStatus read(RequestChainNode* controller, _DEXMO_HOST_DEVICE_INFO& record) override;
    DexmoStatus read(Hardware::DefaultHostController* device, _DEXMO_OBJECT_INFO& info) override;
    DexmoStatus read(Hardware::DefaultRemoteController* device, _DEXMO_OBJECT_INFO& info) override;
    DexmoStatus read(Hardware::DefaultLogicalDrive* device, _DEXMO_OBJECT_INFO& info) override;
    DexmoStatus read(Hardware::DefaultPhysicalDrive* device, _DEXMO_OBJECT_INFO& info) override;
    DexmoStatus read(Hardware::DefaultSasHostController* device, _DEXMO_OBJECT_INFO& info) override;
    DexmoStatus read(Hardware::DefaultSasRemoteController* device, _DEXMO_OBJECT_INFO& info) override;
    // Controller enumeration for class 0x8000; nothing for any other class.
    DexmoStatus discover(void* device, std::uint32_t classCode, ManageableDeviceList& children) override;
    DexmoStatus write(Hardware::DefaultHostController* controller, OpenDumbStruct& none) override;
    DexmoStatus write(Hardware::DefaultHostController* controller, CloseDumbStruct& none) override;
    DexmoStatus write(Hardware::DefaultSasHostController* controller, OpenDumbStruct& none) override;
    DexmoStatus write(Hardware::DefaultSasHostController* controller, CloseDumbStruct& none) override;
    DexmoStatus write(Hardware::CissLun* unit, ScsiRequestStruct& request) override;
    DexmoStatus write(Hardware::DefaultSasHostController* controller, CsmiRequestStruct& request) override;
    DexmoStatus write(Hardware::DefaultSasHostController* device, _DEXMO_REG_NEW_DISK& record) override;
    DexmoStatus write(Hardware::DefaultHostController* device, _DEXMO_REG_NEW_DISK& record) override;
    DexmoStatus write(Hardware::DefaultRemoteController* device, _DEXMO_REG_NEW_DISK& record) override;
    DexmoStatus write(Hardware::DefaultSasRemoteController* device, _DEXMO_REG_NEW_DISK& record) override;
    DexmoStatus write(Hardware::DefaultLogicalDrive* device, _DEXMO_REG_NEW_DISK& record) override;

private:
    void probePort(std::int32_t port, ManageableDeviceList& children);
    DexmoStatus rescan(RequestChainNode* device);
};

// The loader's constructor of this back end (Driver::BackEndConstructors::ciss).
DefaultWindowsCissDriver* buildWindowsCissDriver(ChainRef parent, bool& success);

}  // namespace Driver
