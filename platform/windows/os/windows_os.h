#pragma once

// The operating-system object of the Windows back ends: the root of every
// request chain and the source of mutexes, the asynchronous executor and the
// time service. It gathers the PCI slot facts of the registry once, at
// construction, and answers the host-device read of a controller with its
// PCI location and slot (pci_slot.cpp).

#include <cstdint>
#include <map>
#include <string>

#include "common/shared_ptr.h"
#include "driver/api/os_interface.h"
#include "driver/chain/routing.h"
#include "platform/windows/os/event_logs.h"
#include "platform/win32_api.h"

namespace OperatingSystem {

// A controller's PCI location as its driver back end hands it in; only the
// low 8 bits of each number are used.
struct WindowsPciInfo {
    std::uint32_t domain;
    std::uint32_t bus;
    std::uint32_t function;
    std::uint32_t device;
};

// The maker's manufacturer text as the adapters' driver package writes it
// ("Mfg" of the PCI function keys).
extern const char* const AdapterManufacturerName;

// Unnamed semaphore of count 1 of 1; a failed creation leaves a null handle,
// and lock and unlock then do nothing.
class MutexImpl : public Mutex {
public:
    MutexImpl();
    ~MutexImpl() override;
    void lock() override;
    void unlock() override;
    // Takes the count without waiting; false when it is not free.
    bool tryLock();
    bool valid() const { return handle_ != nullptr; }

private:
    HANDLE handle_;
};

class AsynExecutorImpl : public AsynExecutor {
public:
    int execute(RunFunction run, NoStackArg* argument, bool deleteWhenDone, std::int32_t timeoutSeconds) override;
};

class TimeServiceImpl : public TimeService {
public:
    DexmoTimestamp now() override;
    std::uint32_t secondsSince(const DexmoTimestamp& since) override;
    void sleepSeconds(std::int32_t seconds) override;
};

// A SCSI port device opened for reading and writing, closed with the object.
class ScsiPortHandle {
public:
    explicit ScsiPortHandle(std::uint32_t port);
    ~ScsiPortHandle();
    ScsiPortHandle(const ScsiPortHandle&) = delete;
    ScsiPortHandle& operator=(const ScsiPortHandle&) = delete;

    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE handle() const { return handle_; }
    const std::string& scsiPortName() const { return name_; }
    std::uint32_t port() const { return port_; }

private:
    std::string name_;
    HANDLE handle_;
    std::uint32_t port_;
};

// Also the poller of the drivers' event logs (event_logs.h).
class DefaultWindowsOs : public DefaultWindows, public DriverEventLogReporters {
public:
    // Constants the back ends find on the chain (findContext).
    class Consts : public MemoryManaged {
    public:
        std::uint8_t dataOut = 0;
        std::uint8_t dataIn = 1;
        std::uint8_t dataUnspecified = 2;
        std::int32_t maxScsiPort = 255;
        std::string scsiPortFormat = "\\\\.\\Scsi%d:";
    };

    explicit DefaultWindowsOs(bool& ok);
    ~DefaultWindowsOs() override;

    Common::shared_ptr<Mutex> createMutex() override;
    Common::shared_ptr<AsynExecutor> createAsynExecutor() override;
    Common::shared_ptr<TimeService> createTimeService() override;

    // "WindowsOsSingleton".
    DexmoStatus read(void* device, std::string& name) override;
    // System ROM variable through the health driver.
    DexmoStatus write(void* device, SystemEVRequestStruct& request) override;
    // Bus rescan of the SCSI port the device value names.
    DexmoStatus write(const std::uint32_t* port, _DEXMO_REG_NEW_DISK& record) override;
    // PCI location and slot of a host controller.
    DexmoStatus read(WindowsPciInfo* location, _DEXMO_HOST_DEVICE_INFO& record) override;
    // A logical drive's OS disk, its SCSI address, the deregistration guard
    // and its disk extents (platform/windows/backend/volume_map.h).
    DexmoStatus read(Hardware::DefaultLogicalDrive* drive, _DEXMO_DRIVE_INFO& record) override;
    DexmoStatus read(Hardware::DefaultLogicalDrive* drive, _DEXMO_SCSI_ADDRESSING_INFO& address) override;
    DexmoStatus write(Hardware::DefaultLogicalDrive* drive, _DEXMO_DEREG_NEW_DISK& record) override;
    DexmoStatus discover(Hardware::DefaultLogicalDrive* drive, std::uint32_t classCode,
                         ManageableDeviceList& children) override;
    // Rebuilds the volume map under its mutex.
    void refreshVolumeMap() override;

    bool isIa64Flag() const { return isIa64; }
    bool cellBased() const { return isCellBased; }
    const std::map<std::uint32_t, std::uint32_t>& slotMap() const { return pciSlotMap; }

    // The slot checks in their fixed order; the record's slot, kind,
    // enclosure fields and blade slot are the results.
    bool lookupPciSlot(_DEXMO_HOST_DEVICE_INFO& record);

    // Fill mode when bus and device are both 255 on entry; otherwise a compare.
    static bool parsePciLocation(const char* text, std::uint16_t& domain, std::uint8_t& bus, std::uint8_t& device,
                                 std::uint8_t& function);

protected:
    bool isIa64;

private:
    bool detectCellSystem();
    void scanPciRegistry(const std::string& path);
    static bool isManagedAdapterKey(HKEY key);

    bool isPCISlotNumberFromCellBasedSystem(_DEXMO_HOST_DEVICE_INFO& record);
    bool isPCISlotNumberFromQRMMultiCellon(_DEXMO_HOST_DEVICE_INFO& record);
    bool isPCISlotNumFromDiFunctions(_DEXMO_HOST_DEVICE_INFO& record, std::uint16_t saved);
    bool isPCISlotNumberFromHealthDriver(_DEXMO_HOST_DEVICE_INFO& record);
    bool isPCISlotNumberFoundInRegistry(_DEXMO_HOST_DEVICE_INFO& record);
    bool locationTextOfDevice(SP_DEVINFO_DATA& device, std::string& text);
    bool uiNumberOfDevice(SP_DEVINFO_DATA& device, bool ia64, std::uint16_t& slot, std::uint16_t& bladeSlot);

    std::map<std::uint32_t, std::uint32_t> pciSlotMap;
    bool isCellBased;
    HDEVINFO scsiAdapterDevices;
    // An executor keeps no state between runs: every driver call shares this
    // one instead of making and freeing its own.
    Common::shared_ptr<AsynExecutor> executor_;
};

// Reports success only on an IA-64 processor.
class Ia64WindowsOs : public DefaultWindowsOs {
public:
    explicit Ia64WindowsOs(bool& ok);
};

// The process-wide record the operating-system object copies its constants from.
const DefaultWindowsOs::Consts& defaultConstants();

// The reference to the mutex of the volume-map singleton (null until the map's
// first use).
Common::shared_ptr<Mutex>& volumeMapMutexReference();

// Makes this the operating-system object the driver-interface core builds, and
// the emulated machine's devices the ones device files open. Called once at
// start-up, before the first driver-interface call.
void installWindowsOs();

}  // namespace OperatingSystem
