/*
 * Turns the flat entry calls into virtual calls on driver objects. An object's constructor enters
 * its address in a registry and gives it a serial number, its destructor removes both, and a call
 * on a handle is dispatched only after resolve has found the address registered. Two counters grow
 * on calls that may change what a device answers, so a caller that keeps old answers can tell when
 * to read again. The registry and the serials share one mutex. The cache-volume calls bypass the
 * objects and use a control device opened for each call.
 */
#include "driver/api/dexmo_api.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>

#include "driver/api/driver_statics.h"
#include "driver/api/kernel_mutex.h"
#include "driver/api/root.h"
#include "driver/cachevolume/cache_volume.h"

namespace {

std::uint32_t g_rescanSwitch = 1;
std::atomic<std::uint64_t> g_changeMark(0);
std::atomic<std::uint64_t> g_controllerChangeMark(0);
// Raised before use, so the first object gets 1 and 0 stays free to mean that no object was found.
std::uint64_t g_lastSerial = 0;  // under the registry mutex

// Never destroyed: objects may go away during the process's exit.
std::map<const void*, std::uint64_t>& handleSerials() {
    static std::map<const void*, std::uint64_t>* serials = new std::map<const void*, std::uint64_t>;
    return *serials;
}

// Raises the general mark on every call, and the controller mark unless the caller says the
// controller's answers stay the same. The order is relaxed, so a grown mark does not promise that
// other memory writes are visible yet.
void noteChange(bool controllerUnchanged = false) {
    g_changeMark.fetch_add(1, std::memory_order_relaxed);
    if (!controllerUnchanged) {
        g_controllerChangeMark.fetch_add(1, std::memory_order_relaxed);
    }
}

// Used as a mask, not compared as a value: a sub-code with bit 0x10 or bit 0x40 set gets past the
// test in isDriverScan.
constexpr std::uint32_t kDriverControl = 0x50;
constexpr std::uint8_t kCissScan = 0x02;

// The controller driver's own bus scan (a driver-control request whose
// command block is the scan) asks the controller nothing it would answer
// differently afterwards.
bool isDriverScan(std::uint32_t code, std::uint32_t subCode, const void* data, const std::uint32_t* size) {
    // The size is read only after both pointers are known to be set, and the structure only after
    // the size shows that all 56 bytes are there.
    if (code != DX_REQUEST_SCSI || (subCode & kDriverControl) == 0 || data == nullptr || size == nullptr ||
        *size < sizeof(_DEXMO_SCSI_REQUEST)) {
        return false;
    }
    const auto* request = static_cast<const _DEXMO_SCSI_REQUEST*>(data);
    // The command's pointer and length are tested before its first byte is read. A scan that also
    // carries data does not qualify and counts as a full change.
    return request->cdb != nullptr && request->cdbLength > 0 &&
           static_cast<const std::uint8_t*>(request->cdb)[0] == kCissScan && request->dataLength == 0;
}
// Only tests turn ROM-variable support on.
bool g_romVariablesSupported = false;

// A null handle means the root; anything not registered is refused.
DexmoAPIInterface* resolve(DexmoHandle handle) {
    // fromHandle only casts, so nothing is read through the address before the registry has
    // confirmed it. A null root fails the same check, which callers report as an invalid handle.
    DexmoAPIInterface* object =
        handle == nullptr ? static_cast<DexmoAPIInterface*>(DexmoRoot::instance()) : DexmoAPIInterface::fromHandle(handle);
    if (!DexmoAPIInterface::isValidHandle(object)) {
        return nullptr;
    }
    return object;
}

}  // namespace

DexmoAPIInterface::DexmoAPIInterface() : apiStateTag(kDexmoObjectAlive) {
    KernelMutexLock hold(registryMutex());
    handleRegistry().insert(this);
    // Objects can be built at an address used before, and each one still gets a new number here.
    handleSerials()[this] = ++g_lastSerial;
}

DexmoAPIInterface::~DexmoAPIInterface() {
    {
        KernelMutexLock hold(registryMutex());
        handleRegistry().erase(this);
        handleSerials().erase(this);
    }
    // Set only after the address has left the registry, so an object that is still registered
    // never carries the dead tag.
    apiStateTag = kDexmoObjectDead;
}

bool DexmoAPIInterface::isValidHandle(const void* address) {
    if (address == nullptr) {
        return false;
    }
    KernelMutexLock hold(registryMutex());
    // Compares addresses and reads nothing through them, so a pointer to a destroyed object may be
    // asked about. If a new object has taken that address the answer is true again; only the
    // serial tells the two apart.
    return handleRegistry().count(address) != 0;
}

// The base versions of the operations refuse and leave the output arguments untouched, so a
// derived class overrides just what it supports.
DexmoStatus DexmoAPIInterface::openClass(std::uint32_t, DexmoHandle*, std::uint32_t, std::uint32_t) {
    return kDXSErrUnsupported;
}

// Succeeds without freeing anything: the object stays registered until its destructor runs.
DexmoStatus DexmoAPIInterface::close() {
    return kDXSInfoNoErr;
}

DexmoStatus DexmoAPIInterface::getChild(std::uint32_t, std::uint32_t, DexmoHandle*, std::uint32_t, std::uint32_t) {
    return kDXSErrUnsupported;
}

// Serves the XML report alone, with subCode passed on as the class filter. An override has to hand
// this type back here or produce the report itself. A short buffer gives an Info code, not an
// error code.
DexmoStatus DexmoAPIInterface::read(std::uint32_t type, std::uint32_t subCode, void* buffer, std::uint32_t* size) {
    if (type != DX_READ_XML_REPORT) {
        return kDXSErrUnsupported;
    }
    if (size == nullptr || buffer == nullptr) {
        return kDXSErrInvalidParameter;
    }
    if (*size < sizeof(_DEXMO_XML_REPORT_REQUEST)) {
        return kDXSInfoBufferTooSmall;
    }
    return writeXmlReport(this, subCode, buffer, size);
}

DexmoStatus DexmoAPIInterface::request(std::uint32_t, std::uint32_t, void*, std::uint32_t*, void*, std::uint32_t*) {
    return kDXSErrUnsupported;
}

DexmoStatus DexmoAPIInterface::reserved1() { return kDXSErrUnsupported; }
DexmoStatus DexmoAPIInterface::reserved2() { return kDXSErrUnsupported; }
DexmoStatus DexmoAPIInterface::reserved3() { return kDXSErrUnsupported; }
DexmoStatus DexmoAPIInterface::reserved4() { return kDXSErrUnsupported; }

DexmoStatus DexmoAPIInterface::write(std::uint32_t, std::uint32_t, void*, std::uint32_t*) {
    return kDXSErrUnsupported;
}

// ---- Entry functions -------------------------------------------------------------

DexmoStatus DexmoOpen() {
    // Hands out no handle, because a null handle already names the root in the calls that follow.
    return DexmoRoot::instance() != nullptr ? kDXSInfoNoErr : kDXSErrGeneral;
}

DexmoStatus DexmoClose(DexmoHandle handle) {
    DexmoAPIInterface* object = resolve(handle);
    return object == nullptr ? kDXSErrInvalidHandle : object->close();
}

DexmoStatus DexmoOpenClass(DexmoHandle handle, std::uint32_t classCode, DexmoHandle* out, std::uint32_t reserved1,
                           std::uint32_t reserved2) {
    DexmoAPIInterface* object = resolve(handle);
    return object == nullptr ? kDXSErrInvalidHandle : object->openClass(classCode, out, reserved1, reserved2);
}

DexmoStatus DexmoGetChild(DexmoHandle handle, std::uint32_t classCode, std::uint32_t index, DexmoHandle* out,
                          std::uint32_t reserved1, std::uint32_t reserved2) {
    DexmoAPIInterface* object = resolve(handle);
    return object == nullptr ? kDXSErrInvalidHandle : object->getChild(classCode, index, out, reserved1, reserved2);
}

DexmoStatus DexmoRead(DexmoHandle handle, std::uint32_t type, std::uint32_t subCode, void* buffer,
                      std::uint32_t* size) {
    DexmoAPIInterface* object = resolve(handle);
    return object == nullptr ? kDXSErrInvalidHandle : object->read(type, subCode, buffer, size);
}

// The change is counted before the handle is checked, so a write refused for a bad handle raises
// the marks too.
DexmoStatus DexmoWrite(DexmoHandle handle, std::uint32_t code, std::uint32_t subCode, void* buffer,
                       std::uint32_t* size) {
    // Registering a new disk makes the operating system rescan its bus: the
    // controller's own answers stay as they were.
    noteChange(code == DX_WRITE_REGISTER_NEW_DISK);
    DexmoAPIInterface* object = resolve(handle);
    return object == nullptr ? kDXSErrInvalidHandle : object->write(code, subCode, buffer, size);
}

DexmoStatus DexmoRequest(DexmoHandle handle, std::uint32_t code, std::uint32_t subCode, void* data,
                         std::uint32_t* size, void* reserved, std::uint32_t reservedWord) {
    // BMIC with sub-code 1 is a read and leaves both marks alone. BMIC with another sub-code
    // raises both, and a driver scan raises only the general one.
    if (code != DX_REQUEST_BMIC || subCode != 1) {
        noteChange(isDriverScan(code, subCode, data, size));
    }
    DexmoAPIInterface* object = resolve(handle);
    // reservedWord came in by value, so anything the object stores through this pointer is lost to
    // the caller.
    return object == nullptr ? kDXSErrInvalidHandle
                             : object->request(code, subCode, data, size, reserved, &reservedWord);
}

std::uint64_t DexmoChangeMark() {
    return g_changeMark.load(std::memory_order_relaxed);
}

std::uint64_t DexmoControllerChangeMark() {
    return g_controllerChangeMark.load(std::memory_order_relaxed);
}

std::uint64_t DexmoHandleSerial(DexmoHandle handle) {
    KernelMutexLock hold(registryMutex());
    // Unlike the calls that go through resolve, null is not taken as the root here: it is never a
    // key in the map, so it gives 0.
    const auto found = handleSerials().find(handle);
    return found == handleSerials().end() ? 0 : found->second;
}

int DexmoGetVersion(char* text, std::uint32_t length) {
    static const char* const kVersion = "VERSION:7.0";
    static const char* const kRelease = "RELEASE:22.0";
    char tag[8] = {};
    char version[16] = {};
    char release[16] = {};
    // The %7c conversion reads exactly seven characters, enough for either tag, and adds no
    // terminator; the zeroed eighth byte supplies it.
    if (std::sscanf(kVersion, "%7c:%15s", tag, version) != 2 || std::sscanf(kRelease, "%7c:%15s", tag, release) != 2) {
        return 0;
    }
    char joined[40];
    int needed = std::snprintf(joined, sizeof joined, "%s.%s", version, release);
    if (text == nullptr || needed < 0 || static_cast<std::uint32_t>(needed) + 1 > length) {
        return 0;
    }
    std::memcpy(text, joined, static_cast<std::size_t>(needed) + 1);
    return 1;
}

// Only switch 1 exists, and another number is unsupported even when value is null. A set of 1
// stores, and any other set reads the switch back into value. Storing 2 turns the switch off,
// since only 1 counts as on.
DexmoStatus DexmoRescanSwitch(std::uint32_t switchNumber, std::uint32_t* value, std::uint32_t set) {
    if (switchNumber != 1 || value == nullptr) {
        return switchNumber != 1 ? kDXSErrUnsupported : kDXSErrInvalidParameter;
    }
    if (set == 1) {
        g_rescanSwitch = *value == 1 ? 1 : 0;
    } else {
        *value = g_rescanSwitch;
    }
    return kDXSInfoNoErr;
}

DexmoStatus DexmoRomVariablesAvailable() {
    return g_romVariablesSupported ? kDXSInfoNoErr : kDXSErrUnsupported;
}

void DexmoSetRomVariablesAvailable(bool available) {
    g_romVariablesSupported = available;
}

namespace {

// The cache-volume entries hold the control device open for one call.
class CacheDeviceSession {
public:
    CacheDeviceSession() : handle_(openCacheDevice()) {}
    ~CacheDeviceSession() {
        if (isOpen()) {
            closeCacheDevice(handle_);
        }
    }
    // Both failure forms of a Windows handle, null and INVALID_HANDLE_VALUE, count as not open,
    // and the destructor then closes nothing.
    bool isOpen() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    HANDLE handle() const { return handle_; }

private:
    HANDLE handle_;
};

}  // namespace

DexmoStatus DexmoCacheDevicePresent() {
    CacheDeviceSession session;
    return session.isOpen() ? kDXSInfoNoErr : kDXSErrUnsupported;
}

DexmoStatus DexmoCreateCacheVolume(const char* dataVolumeAddress, const char* cacheVolumeAddress, std::uint32_t mode) {
    // Counted before the device is opened, so the marks grow even if the call ends as unsupported.
    // The two listing calls below only read and do not count.
    noteChange();
    CacheDeviceSession session;
    if (!session.isOpen()) {
        return kDXSErrUnsupported;
    }
    // Only the low byte of mode is passed on, so 0x102 arrives as 2. The session closes after this
    // call has returned its status.
    return createCacheVolume(session.handle(), dataVolumeAddress, cacheVolumeAddress,
                             static_cast<std::uint8_t>(mode & 0xFF));
}

DexmoStatus DexmoDeleteCacheVolume(const char* cacheVolumeAddress) {
    noteChange();
    CacheDeviceSession session;
    if (!session.isOpen()) {
        return kDXSErrUnsupported;
    }
    return deleteCacheVolume(session.handle(), cacheVolumeAddress);
}

DexmoStatus DexmoGetCacheVolumes(std::list<CacheVolumeRecord>& volumes) {
    CacheDeviceSession session;
    if (!session.isOpen()) {
        return kDXSErrUnsupported;
    }
    return getAllCacheVolumes(session.handle(), volumes);
}

DexmoStatus DexmoGetOsDisks(std::list<OsDiskRecord>& disks) {
    CacheDeviceSession session;
    if (!session.isOpen()) {
        return kDXSErrUnsupported;
    }
    return listOsDisks(session.handle(), disks);
}
