#pragma once

// The back end of the Varsk SAS host bus adapters: finds them on the SCSI
// ports through CSMI, walks each adapter's SAS topology (its phys, then
// expanders through SMP) and publishes every drive, enclosure processor and
// expander as a CSMI device; answers the requests addressed to them with
// CSMI requests. Every CSMI request goes through sendCsmiRequest.

#include <cstdint>
#include <list>
#include <string>

#include "driver/chain/routing.h"

namespace Hardware {

namespace Varsk {

// The context record of one adapter node: its SCSI port.
class HostCtrlProperty : public MemoryManaged {
public:
    explicit HostCtrlProperty(std::int32_t port) : portNumber(port) {}
    std::int32_t portNumber;
};

}  // namespace Varsk

// Where a CSMI device is reached: its 20-byte record.
class PhysicalDeviceAddress : public MemoryManaged {
public:
    explicit PhysicalDeviceAddress(const _DEXMO_CSMI_DEVICE_INFO& record) : info(record) {}
    _DEXMO_CSMI_DEVICE_INFO info;
};

class WindowsCsmiDevice : public DefaultCsmiDevice {
public:
    WindowsCsmiDevice(ContextRef context, ChainRef parent) : DefaultCsmiDevice(context, parent) {}
    // "DefaultCSMIDevice".
    DexmoStatus read(void* device, std::string& name) override;
};

}  // namespace Hardware

namespace Driver {

class WindowsVarskDriver : public DefaultWindowsVarskDriver {
public:
    // Loading never fails: sets `loaded` to true. Empties the address list.
    WindowsVarskDriver(ChainRef parent, bool& loaded);

    DexmoStatus read(void* device, std::string& name) override;
    DexmoStatus read(void* device, ClassTypeStruct& type) override;
    // Topology walk below one adapter (class 0x800E).
    DexmoStatus discover(Hardware::DefaultVarskHba* adapter, std::uint32_t classCode,
                         ManageableDeviceList& children) override;
    DexmoStatus read(Hardware::DefaultVarskHba* adapter, _DEXMO_PRESENCE_INFO& presence) override;
    DexmoStatus read(Hardware::DefaultVarskHba* adapter, _DEXMO_HOST_DEVICE_INFO& record) override;
    DexmoStatus read(Hardware::DefaultVarskHba* adapter, _DEXMO_OBJECT_INFO& info) override;
    DexmoStatus write(Hardware::DefaultVarskHba* adapter, CsmiRequestStruct& request) override;
    DexmoStatus write(Hardware::DefaultPhysicalDrive* drive, ScsiRequestStruct& request) override;
    DexmoStatus read(Hardware::DefaultCsmiDevice* device, _DEXMO_CSMI_DEVICE_INFO& record) override;
    DexmoStatus write(Hardware::DefaultCsmiDevice* device, PassthruRequestStruct& request) override;
    // Adapter discovery (class 0x8000) over every SCSI port.
    DexmoStatus discover(DefaultWindowsVarskDriver* driver, std::uint32_t classCode,
                         ManageableDeviceList& children) override;
    // "Varsk HBA %d".
    DexmoStatus read(Hardware::DefaultVarskHba* adapter, std::string& name) override;
    DexmoStatus write(Hardware::DefaultVarskHba* adapter, _DEXMO_REG_NEW_DISK& record) override;

    // One CSMI request to the adapter whose port record is on `node` itself;
    // true when it reached the driver. The ReturnCode goes to returnCode.
    virtual bool sendCsmiRequest(RequestChainNode* node, std::uint32_t controlCode, void* buffer,
                                 std::uint32_t byteCount, std::uint32_t* returnCode);

    // "sas pdrv %X %X" of a record.
    static std::string driveName(const _DEXMO_CSMI_DEVICE_INFO& record);

private:
    struct Route {
        std::uint8_t phy;
        std::uint8_t port;
        std::uint8_t address[8];
    };

    void recordEndDevice(RequestChainNode* adapter, const std::uint8_t* entry, const Route* upstream,
                         std::uint8_t index, ManageableDeviceList& children);
    void recordExpander(RequestChainNode* adapter, const std::uint8_t* entry, const Route* upstream,
                        std::uint8_t index, ManageableDeviceList& children);
    void walkExpanderPhy(RequestChainNode* adapter, const Route& route, std::uint8_t phy,
                         ManageableDeviceList& children);
    bool smpRequest(RequestChainNode* adapter, const Route& route, std::uint8_t function, std::uint8_t phy,
                    std::uint8_t* response);
    // SSP pass-through to one device through the adapter above `node`.
    DexmoStatus sendSsp(RequestChainNode* node, std::uint32_t direction, _DEXMO_SCSI_REQUEST& request,
                        std::uint8_t phy, const std::uint8_t* address);
    bool known(const std::uint8_t* address) const;
    void publish(RequestChainNode* adapter, const _DEXMO_CSMI_DEVICE_INFO& record, ManageableDeviceList& children);

    std::uint32_t drives_ = 0;
    std::uint32_t seps_ = 0;
    std::uint32_t expanders_ = 0;
};

// The addresses recorded during the current topology walk (process-wide).
std::list<_DEXMO_CSMI_DEVICE_INFO>& varskDiscoveryAddresses();

// The loader's constructor of this back end (Driver::BackEndConstructors::varsk).
DefaultWindowsVarskDriver* buildWindowsVarskDriver(ChainRef parent, bool& success);

}  // namespace Driver
