#pragma once

// The back end of the Dorvi Fibre Channel host bus adapters: finds them
// through the controller CSMI extension, finds the array controllers and
// switches each reaches over the fabric (through the HBA API library when it
// is there, else through the port's SCSI inquiry data) and carries their
// SCSI requests through the fibre extension's pass-through.

#include <cstdint>
#include <list>
#include <string>

#include "driver/chain/routing.h"
#include "platform/win32_api.h"
#include "platform/windows/backend/fibre_remote_controller.h"
#include "platform/windows/ciss/miniport.h"

namespace Hardware {

namespace Dorvi {

// The context record of one adapter node: its port and its configuration answer.
class HostCtrlProperty : public MemoryManaged {
public:
    HostCtrlProperty(std::int32_t port, const std::uint8_t (&configuration)[196]);
    std::int32_t portNumber;
    std::uint8_t controllerConfig[196];
};

}  // namespace Dorvi

// Sends SCSI requests to one fibre address on an adapter's port.
class ScsiPortFibreDevice : public ScsiDevice {
public:
    ScsiPortFibreDevice(std::int32_t port, const Driver::FibreDeviceAddress& address);
    ~ScsiPortFibreDevice() override;
    ScsiPortFibreDevice(const ScsiPortFibreDevice&) = delete;
    ScsiPortFibreDevice& operator=(const ScsiPortFibreDevice&) = delete;

    // The direction is the sub-code; bits 0x10 and 0x40 are dropped.
    DexmoStatus sendScsiRequest(std::uint32_t direction, _DEXMO_SCSI_REQUEST* request) override;
    DexmoStatus readScsiAddressingInfo(std::uint32_t subCode, _DEXMO_SCSI_ADDRESSING_INFO* info) override;

    std::int32_t portNumber;
    Driver::FibreDeviceAddress address;

private:
    HANDLE handle_;
};

// The address of a remote controller or switch, hung on its node.
class RemoteDeviceProperty : public MemoryManaged, public ScsiPortFibreDevice {
public:
    RemoteDeviceProperty(std::int32_t port, const Driver::FibreDeviceAddress& address)
        : ScsiPortFibreDevice(port, address) {}
};

class WindowsFibreSwitch : public DefaultFibreSwitch {
public:
    WindowsFibreSwitch(ContextRef context, ChainRef parent) : DefaultFibreSwitch(context, parent) {}
};

}  // namespace Hardware

namespace Driver {

class WindowsDorviDriver : public DefaultWindowsDorviDriver {
public:
    // Loading never fails: sets `loaded` to true.
    WindowsDorviDriver(ChainRef parent, bool& loaded);

    DexmoStatus read(void* device, ClassTypeStruct& type) override;
    DexmoStatus read(void* device, std::string& name) override;
    // Adapter discovery (class 0x8000).
    DexmoStatus discover(void* device, std::uint32_t classCode, ManageableDeviceList& children) override;
    // Remote-device discovery below one adapter (class 0x8001).
    DexmoStatus discover(Hardware::DefaultDorviHba* adapter, std::uint32_t classCode,
                         ManageableDeviceList& children) override;
    DexmoStatus read(Hardware::DefaultDorviHba* adapter, _DEXMO_HOST_DEVICE_INFO& record) override;
    DexmoStatus read(Hardware::DefaultDorviHba* adapter, std::string& name) override;
    DexmoStatus read(Hardware::DefaultFibreRemoteController* controller, std::string& name) override;
    DexmoStatus read(Hardware::DefaultFibreSwitch* fibreSwitch, std::string& name) override;
    DexmoStatus read(Hardware::DefaultFibreSwitch* fibreSwitch, _DEXMO_OBJECT_INFO& info) override;
    DexmoStatus read(Hardware::DefaultFibreRemoteController* controller, _DEXMO_OBJECT_INFO& info) override;
    DexmoStatus read(Hardware::DefaultLogicalDrive* drive, _DEXMO_OBJECT_INFO& info) override;
    DexmoStatus read(Hardware::DefaultPhysicalDrive* drive, _DEXMO_OBJECT_INFO& info) override;
    DexmoStatus read(Hardware::DefaultFibreRemoteController* controller, _DEXMO_FIBRE_DEVICE_INFO& record) override;
    DexmoStatus read(Hardware::DefaultDorviHba* adapter, _DEXMO_FIBRE_DEVICE_INFO& record) override;
    DexmoStatus write(Hardware::FibreLun* unit, ScsiRequestStruct& request) override;
    DexmoStatus write(Hardware::DefaultFibreRemoteController* controller, ScsiRequestStruct& request) override;
    DexmoStatus write(Hardware::DefaultFibreSwitch* fibreSwitch, ScsiRequestStruct& request) override;
    DexmoStatus write(Hardware::DefaultDorviHba* adapter, _DEXMO_REG_NEW_DISK& record) override;
    DexmoStatus write(Hardware::DefaultRemoteController* controller, _DEXMO_REG_NEW_DISK& record) override;
    DexmoStatus write(Hardware::DefaultFibreRemoteController* controller, _DEXMO_REG_NEW_DISK& record) override;
    DexmoStatus write(Hardware::DefaultLogicalDrive* drive, _DEXMO_REG_NEW_DISK& record) override;

    bool hbaApiAvailable() const { return hbaApiAvailable_; }
    const std::list<std::string>& claimedAdapterNames() const { return claimed_; }

private:
    void discoverThroughHbaApi(RequestChainNode* adapter, HANDLE port, std::int32_t portNumber,
                               ManageableDeviceList& children);
    void walkTargetMapping(RequestChainNode* adapter, std::uint32_t handle, HANDLE port, std::int32_t portNumber,
                           ManageableDeviceList& children);
    void discoverThroughInquiryData(RequestChainNode* adapter, HANDLE port, std::int32_t portNumber,
                                    ManageableDeviceList& children);
    void createDevice(RequestChainNode* adapter, std::uint8_t type, std::int32_t portNumber,
                      const FibreDeviceAddress& address, ManageableDeviceList& children);
    DexmoStatus identity(std::int32_t port, std::uint8_t bus, std::uint8_t target, std::uint8_t lun,
                         _DEXMO_FIBRE_DEVICE_INFO& record);
    DexmoStatus registerNewDisk(RequestChainNode* node);

    std::list<std::string> claimed_;
    bool hbaApiAvailable_ = false;
};

// Sends the fibre address query for one SCSI address on an open port; false
// when the call fails.
bool queryFibreAddress(HANDLE port, std::uint8_t bus, std::uint8_t target, std::uint8_t lun,
                       FibreDeviceAddress& address);

// The loader's constructor of this back end (Driver::BackEndConstructors::dorvi).
DefaultWindowsDorviDriver* buildWindowsDorviDriver(ChainRef parent, bool& success);

}  // namespace Driver
