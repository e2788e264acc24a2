#pragma once

// The back end of storage adapters that are not Kestrel array controllers:
// plain SAS, SATA and SCSI adapters, IDE controllers and USB storage, found
// through the device-installation database, with the disks behind them
// reached through the operating system's SCSI and ATA pass-through.

#include <cstdint>
#include <list>
#include <string>

#include "common/shared_ptr.h"
#include "driver/chain/routing.h"
#include "platform/win32_api.h"

namespace Hardware {

// Drive types of a plain disk.
enum NonKestrelDriveType : std::int32_t {
    kNonKestrelDriveUnknown = 0,
    kNonKestrelDriveSas = 1,
    kNonKestrelDriveSataBehindSas = 2,
    kNonKestrelDriveSata = 3,
};

// The argument of the back end's disk-command handler.
struct NonKLPhysicalDriveDetails {
    std::int32_t driveType;
    std::string devicePath;
};

namespace NonKestrel {

// The installation facts of one adapter.
class HostCtrlProperty : public MemoryManaged {
public:
    std::uint8_t pciBus = 0;
    std::uint8_t pciDevice = 0;
    std::uint8_t pciFunction = 0;
    std::string setupClass;
    std::string description;
    std::string friendlyName;
    std::string interfacePath;
    std::string manufacturer;
    std::uint32_t subsystemId = 0;
};

// The installation facts of one disk.
class PhysicalDriveProperty : public MemoryManaged {
public:
    std::uint8_t target = 0;
    std::uint8_t lun = 0;
    std::uint8_t bus = 0;
    std::uint16_t driveNumber = 0;
    std::uint32_t parentInstance = 0;
    std::string devicePath;
    std::string setupClass;
    std::string description;
    std::string friendlyName;
    std::string physicalDeviceObjectName;
    std::string interfacePath;
    std::string location;
    std::string manufacturer;
};

// The three numbers of a location text (zeros when no form matches).
void parseLocation(const std::string& text, std::uint8_t& first, std::uint8_t& second, std::uint8_t& third);
// Subsystem vendor id << 16 | subsystem device id from "PCI\VEN_..&DEV_..&SUBSYS_ddddvvvv"; 0 otherwise.
std::uint32_t subsystemIdOf(const std::string& hardwareId);

}  // namespace NonKestrel

class WindowsNonKestrelController : public DefaultNonKestrelController {
public:
    using DefaultNonKestrelController::read;
    using DefaultNonKestrelController::write;
    WindowsNonKestrelController(std::uint16_t controllerNumber, ContextRef context, ChainRef parent);

    DexmoStatus discover(void* device, std::uint32_t classCode, ManageableDeviceList& children) override;
    // "Non Kestrel Ctrl: SCSI%d".
    DexmoStatus read(void* device, std::string& name) override;
    DexmoStatus read(void* device, _DEXMO_HOST_DEVICE_INFO& record) override;
    DexmoStatus write(DefaultPhysicalDrive* drive, ScsiRequestStruct& request) override;
    DexmoStatus write(DefaultNonKestrelPhysicalDrive* drive, ScsiRequestStruct& request) override;

    DexmoStatus discoverPhysicalDrive(ManageableDeviceList& children);

    std::list<Common::shared_ptr<NonKestrel::PhysicalDriveProperty>> disks;
    std::uint16_t controllerNumber;
    bool hasDisks;
};

class WindowsNonKestrelPhysicalDrive : public DefaultNonKestrelPhysicalDrive {
public:
    WindowsNonKestrelPhysicalDrive(std::int32_t number, std::string devicePath, ContextRef context, ChainRef parent);
    // "pdrive %d".
    DexmoStatus read(void* device, std::string& name) override;

    std::int32_t number;
    std::int32_t driveType;
    std::string devicePath;
};

}  // namespace Hardware

namespace Driver {

class DftWindowsNonKestrel : public DefaultWindowsNonKestrel {
public:
    // Loading never fails: sets `loaded` to true.
    DftWindowsNonKestrel(ChainRef parent, bool& loaded);

    DexmoStatus read(void* device, ClassTypeStruct& type) override;
    DexmoStatus read(void* device, std::string& name) override;
    DexmoStatus read(Hardware::DefaultHostController* controller, std::string& name) override;
    DexmoStatus read(Hardware::DefaultSasHostController* controller, std::string& name) override;
    DexmoStatus read(RequestChainNode* device, _DEXMO_HOST_DEVICE_INFO& record) override;
    DexmoStatus read(Hardware::DefaultHostController* device, _DEXMO_OBJECT_INFO& info) override;
    DexmoStatus read(Hardware::DefaultRemoteController* device, _DEXMO_OBJECT_INFO& info) override;
    DexmoStatus read(Hardware::DefaultLogicalDrive* device, _DEXMO_OBJECT_INFO& info) override;
    DexmoStatus read(Hardware::DefaultPhysicalDrive* device, _DEXMO_OBJECT_INFO& info) override;
    DexmoStatus read(Hardware::DefaultSasHostController* device, _DEXMO_OBJECT_INFO& info) override;
    DexmoStatus read(Hardware::DefaultSasRemoteController* device, _DEXMO_OBJECT_INFO& info) override;
    DexmoStatus read(Hardware::DefaultNonKestrelPhysicalDrive* drive, _DEXMO_NONKL_PHYS_DRV_INFO& record) override;
    DexmoStatus read(Hardware::DefaultNonKestrelController* controller, _DEXMO_NONKL_HOST_DEVICE_INFO& record) override;
    // Adapter enumeration for class 0x800C; nothing for any other class.
    DexmoStatus discover(void* device, std::uint32_t classCode, ManageableDeviceList& children) override;
    DexmoStatus write(Hardware::DefaultHostController* device, OpenDumbStruct& none) override;
    DexmoStatus write(Hardware::DefaultHostController* device, CloseDumbStruct& none) override;
    DexmoStatus write(Hardware::DefaultSasHostController* device, OpenDumbStruct& none) override;
    DexmoStatus write(Hardware::DefaultSasHostController* device, CloseDumbStruct& none) override;
    // One SCSI or ATA command to the disk the details name.
    DexmoStatus write(Hardware::NonKLPhysicalDriveDetails* details, ScsiRequestStruct& request) override;
    DexmoStatus write(Hardware::DefaultSasHostController* device, CsmiRequestStruct& request) override;
    DexmoStatus write(Hardware::DefaultSasHostController* device, _DEXMO_REG_NEW_DISK& record) override;
    DexmoStatus write(Hardware::DefaultHostController* device, _DEXMO_REG_NEW_DISK& record) override;
    DexmoStatus write(Hardware::DefaultRemoteController* device, _DEXMO_REG_NEW_DISK& record) override;
    DexmoStatus write(Hardware::DefaultSasRemoteController* device, _DEXMO_REG_NEW_DISK& record) override;
    DexmoStatus write(Hardware::DefaultLogicalDrive* device, _DEXMO_REG_NEW_DISK& record) override;

    // ---- The disk transport ----
    // Each sends one request to an open disk and fills its outputs.
    static bool sendAtaPassThrough(HANDLE disk, std::uint32_t direction, _DEXMO_SCSI_REQUEST& request);
    static bool sendSatPassThrough(HANDLE disk, std::uint32_t direction, _DEXMO_SCSI_REQUEST& request);
    static bool sendScsiPassThrough(HANDLE disk, std::uint32_t direction, _DEXMO_SCSI_REQUEST& request);
    // True when the sense data reports no ATA error.
    static bool isSenseIndicatingSuccess(const std::uint8_t* sense, std::uint32_t length);
    // True when the disk lists VPD page 0x86.
    static bool probeSas(HANDLE disk);
    // 3: answers IDENTIFY through the ATA pass-through; 2: only inside ATA PASS-THROUGH (16); 0 otherwise.
    static std::int32_t probeSata(HANDLE disk);

private:
    DexmoStatus enumerateAdapters(ManageableDeviceList& children);
};

// The loader's constructor of this back end (Driver::BackEndConstructors::nonKestrel).
DefaultWindowsNonKestrel* buildWindowsNonKestrel(ChainRef parent, bool& success);

}  // namespace Driver
