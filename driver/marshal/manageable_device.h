/*
 * Defines the interface through which the driver core talks to a device, whatever its kind.
 * ManageableDevice joins the BMIC and SCSI request interfaces and adds information reads, disk
 * registration, open, close and child enumeration. A concrete class must supply the three identity
 * operations; the others have defaults that answer unsupported. The marshalled calls may let an
 * operation run on past its caller's time-out, so an implementation should work on the arguments
 * it is given and not expect the caller to be still waiting.
 */
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "driver/api/dexmo_types.h"

class ManageableDevice;
// The list holds plain pointers: destroying or copying it neither frees nor duplicates the
// devices.
typedef std::list<ManageableDevice*> ManageableDeviceList;

// A target of BMIC requests.
class BmicDevice {
public:
    virtual DexmoStatus sendBmicRequest(std::uint32_t subCode, _DEXMO_BMIC_REQUEST* request) = 0;
    virtual ~BmicDevice() {}
};

// A target of SCSI requests and SCSI address reads.
class ScsiDevice {
public:
    virtual DexmoStatus sendScsiRequest(std::uint32_t subCode, _DEXMO_SCSI_REQUEST* request) = 0;
    virtual DexmoStatus readScsiAddressingInfo(std::uint32_t subCode, _DEXMO_SCSI_ADDRESSING_INFO* info);
    virtual ~ScsiDevice() {}
};

// The face every driver-side object shows to the driver-interface core. The
// identity operations are called directly; everything that may reach hardware
// goes through the marshalled calls.
class ManageableDevice : public BmicDevice, public ScsiDevice {
public:
    ManageableDevice() : discoveryTimedOut(false) {}

    DexmoStatus sendBmicRequest(std::uint32_t subCode, _DEXMO_BMIC_REQUEST* request) override;
    // DeviceRef deletes through a ManageableDevice pointer, so the destructor has to be virtual
    // for the concrete class to be torn down.
    ~ManageableDevice() override {}
    virtual std::uint32_t getClassCode() = 0;
    virtual std::uint32_t readClassType() = 0;
    virtual std::string readName() = 0;
    // Append new children at the end: after a time-out DiscoverArg keeps the first entries, as
    // many as the list came with, and deletes those behind them.
    virtual DexmoStatus discover(std::uint32_t classId, ManageableDeviceList& children);
    virtual DexmoStatus open();
    virtual DexmoStatus close();
    virtual DexmoStatus readCsmiDeviceInfo(std::uint32_t subCode, _DEXMO_CSMI_DEVICE_INFO* info);
    virtual DexmoStatus readNonKestrelHostDeviceInfo(std::uint32_t subCode, _DEXMO_NONKL_HOST_DEVICE_INFO* info);
    virtual DexmoStatus readNonKestrelPhysicalDriveInfo(std::uint32_t subCode, _DEXMO_NONKL_PHYS_DRV_INFO* info);
    virtual DexmoStatus readFibreHbaInfo(std::uint32_t subCode, _DEXMO_FIBRE_HBA_INFO* info);
    virtual DexmoStatus readBmicInfo(std::uint32_t subCode, _DEXMO_BMIC_INFO* info);
    virtual DexmoStatus reservedOperation();
    virtual DexmoStatus readDiskExtentInfo(std::uint32_t subCode, _DEXMO_DISK_EXTENT_INFO* info);
    virtual DexmoStatus readLvmNodeInfo(std::uint32_t subCode, _DEXMO_LVMNODE_INFO* info);
    virtual DexmoStatus readDriveInfo(std::uint32_t subCode, _DEXMO_DRIVE_INFO* info);
    virtual DexmoStatus readFibreDeviceInfo(std::uint32_t subCode, _DEXMO_FIBRE_DEVICE_INFO* info);
    virtual DexmoStatus readRemoteDeviceInfo(std::uint32_t subCode, _DEXMO_REMOTE_DEVICE_INFO* info);
    virtual DexmoStatus readPresenceInfo(std::uint32_t subCode, _DEXMO_PRESENCE_INFO* info);
    virtual DexmoStatus readScsiLunInfo(std::uint32_t subCode, _DEXMO_SCSI_LUN_INFO* info);
    virtual DexmoStatus readVersionInfo(std::uint32_t subCode, _DEXMO_VERSION_INFO* info);
    virtual DexmoStatus readHostDeviceInfo(std::uint32_t subCode, _DEXMO_HOST_DEVICE_INFO* info);
    virtual DexmoStatus readObjectInfo(std::uint32_t subCode, _DEXMO_OBJECT_INFO* info);
    virtual DexmoStatus deregisterNewDisk(std::uint32_t subCode, _DEXMO_DEREG_NEW_DISK* info);
    virtual DexmoStatus registerNewDisk(std::uint32_t subCode, _DEXMO_REG_NEW_DISK* info);
    virtual DexmoStatus writePassthruRequest(std::uint32_t subCode, _DEXMO_PASSTHRU_REQUEST* request);
    virtual DexmoStatus writeCsmiRequest(std::uint32_t subCode, _DEXMO_CSMI_REQUEST* request);
    DexmoStatus sendScsiRequest(std::uint32_t subCode, _DEXMO_SCSI_REQUEST* request) override;

    // Set by the marshalled child enumeration (marshalDiscover) when one ended
    // with kDXSErrTimeout; every later enumeration then answers it at once.
    bool hasDiscoveryTimedOut() const { return discoveryTimedOut; }
    // One-way: no method clears the flag, so it lasts as long as the device object.
    void markDiscoveryTimedOut() { discoveryTimedOut = true; }

private:
    // marshalDiscover reads and sets this on the calling thread, not in the run.
    bool discoveryTimedOut;
};
