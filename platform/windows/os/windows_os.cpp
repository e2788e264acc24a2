/*
 * Implements the Windows operating-system object and the services it hands out: semaphore-based
 * mutexes, an executor that can run a call with a time limit, and a clock. The object also answers
 * requests by opening device files and sending control codes, to the health driver for ROM
 * variables and to a SCSI port for a bus rescan. installWindowsOs registers the two builder
 * functions, so it has to run before an object is requested through them. The default constants
 * and the volume-map mutex are process-wide, and each object copies the constants into its own
 * context when constructed.
 */
#include "platform/windows/os/windows_os.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>

#include "driver/log/my_log.h"
#include "platform/platform_host.h"
#include "platform/win32_api.h"
#include "platform/windows/os/control_codes.h"

namespace OperatingSystem {

const char* const AdapterManufacturerName = "Zarnith Storage";

namespace {

constexpr std::uint32_t kRomDataSize = 256;
// Eight header bytes in front of the 256 data bytes; the length sits at offset 4 and the data
// begins at offset 8.
constexpr std::uint32_t kRomAreaSize = 264;

// FILETIME counts 100-nanosecond intervals from 1601, hence ten million per second and the offset
// to 1970 below.
constexpr ULONGLONG kIntervalsPerSecond = 10000000ull;
constexpr ULONGLONG kSecondsFrom1601To1970 = 11644473600ull;

const DefaultWindowsOs::Consts g_defaultConstants;
Common::shared_ptr<Mutex> g_volumeMapMutex;

// Shared by the waiting caller and the worker; the last one done frees it.
struct StartBlock {
    MutexImpl completion;
    AsynExecutor::RunFunction run;
    AsynExecutor::NoStackArg* argument;
};

// Takes over the heap-allocated shared_ptr and frees it on return, while its own copy keeps the
// block alive even if the caller has stopped waiting. The unlock must follow the run, since it is
// the signal that the argument is no longer in use.
DWORD WINAPI workerMain(LPVOID parameter) {
    std::unique_ptr<std::shared_ptr<StartBlock>> held(static_cast<std::shared_ptr<StartBlock>*>(parameter));
    std::shared_ptr<StartBlock> block = *held;
    block->run(block->argument);
    block->completion.unlock();
    return 0;
}

// The port's device name as snprintf into 32 bytes makes it; a format whose
// one conversion is %d is written without it, a port being opened for every
// request sent.
std::string portName(const std::string& format, int port) {
    constexpr std::size_t kLongest = 31;
    const std::size_t at = format.find('%');
    // A second '%' or an embedded NUL goes to snprintf instead, because plain splicing would give
    // a different text there. With the default format, port 2 gives \\.\Scsi2: by the short way.
    if (at != std::string::npos && format.compare(at, 2, "%d") == 0 &&
        format.find('%', at + 2) == std::string::npos && format.find('\0') == std::string::npos) {
        char digits[16];
        const std::to_chars_result written = std::to_chars(digits, digits + sizeof digits, port);
        std::string name(format, 0, at);
        name.append(digits, static_cast<std::size_t>(written.ptr - digits)).append(format, at + 2, std::string::npos);
        if (name.size() > kLongest) {
            name.resize(kLongest);
        }
        return name;
    }
    char name[kLongest + 1];
    std::snprintf(name, sizeof(name), format.c_str(), port);
    return name;
}

// The object comes back even when success is set to false, so the flag has to be checked
// separately from the pointer.
OsInterface* buildIa64(bool& success) {
    return new Ia64WindowsOs(success);
}

OsInterface* buildDefault(bool& success) {
    return new DefaultWindowsOs(success);
}

}  // namespace

const DefaultWindowsOs::Consts& defaultConstants() {
    return g_defaultConstants;
}

Common::shared_ptr<Mutex>& volumeMapMutexReference() {
    return g_volumeMapMutex;
}

void installWindowsOs() {
    setOsConstructors(&buildIa64, &buildDefault);
    PlatformHost::connectDevices();
}

// ---- Mutex ------------------------------------------------------------------------

MutexImpl::MutexImpl() {
    SECURITY_ATTRIBUTES attributes;
    attributes.nLength = sizeof(attributes);
    attributes.lpSecurityDescriptor = nullptr;
    attributes.bInheritHandle = TRUE;
    // Starts free with a count of 1. A semaphore has no owning thread, which lets the executor's
    // worker release a count that the caller took.
    handle_ = CreateSemaphoreA(&attributes, 1, 1, nullptr);
}

MutexImpl::~MutexImpl() {
    if (handle_ != nullptr) {
        CloseHandle(handle_);
    }
}

// Not recursive: a thread that locks twice without an unlock in between waits on itself forever.
void MutexImpl::lock() {
    if (handle_ != nullptr) {
        WaitForSingleObject(handle_, INFINITE);
    }
}

// Releasing when the count is already 1 fails in the system call and leaves it at 1, so an extra
// unlock does not let two holders in.
void MutexImpl::unlock() {
    if (handle_ != nullptr) {
        ReleaseSemaphore(handle_, 1, nullptr);
    }
}

bool MutexImpl::tryLock() {
    return handle_ != nullptr && WaitForSingleObject(handle_, 0) == WAIT_OBJECT_0;
}

// ---- Executor -----------------------------------------------------------------------

int AsynExecutorImpl::execute(RunFunction run, NoStackArg* argument, bool deleteWhenDone, std::int32_t timeoutSeconds) {
    int result = 0;
    // -1 runs the call on the caller's own thread and returns 0 once it is done, however long that
    // takes.
    if (timeoutSeconds == -1) {
        run(argument);
    } else {
        std::shared_ptr<StartBlock> block = std::make_shared<StartBlock>();
        block->run = run;
        block->argument = argument;
        // Taken before the thread exists, so that a later tryLock can succeed only after the
        // worker's unlock.
        block->completion.lock();
        auto* forWorker = new std::shared_ptr<StartBlock>(block);
        HANDLE thread = CreateThread(nullptr, 0, &workerMain, forWorker, 0, nullptr);
        if (thread == nullptr) {
            // No worker will ever take over this reference, so it is freed here. The argument is
            // left to the caller, even with deleteWhenDone set.
            delete forWorker;
            return 2;
        }
        // Closing the handle does not stop the thread; it only gives up a reference that is not
        // needed for the wait.
        CloseHandle(thread);
        if (timeoutSeconds <= 0) {
            // Time-out 0 does not wait; below -1 no caller passes, and not
            // waiting is the one answer that never hands back a live argument.
            result = 1;
        } else {
            result = 1;
            const DWORD start = GetTickCount();
            // The unsigned subtraction survives the tick counter's wrap: from 0xFFFFFF00 to
            // 0x00000100 is 512 ms. Whole seconds are compared, so a time-out of 3 ends the loop
            // once 3000 ms have passed.
            while (static_cast<std::int32_t>(GetTickCount() - start) / 1000 < timeoutSeconds) {
                Sleep(10);
                // Without a semaphore completion cannot be seen: the wait runs
                // out and answers 1, never 0 while the worker may still run.
                if (block->completion.tryLock()) {
                    result = 0;
                    break;
                }
            }
        }
    }
    // Only result 0 proves the run has finished; after a time-out the worker may still be using
    // the argument, so it must not be deleted.
    if (deleteWhenDone && argument != nullptr && result == 0) {
        dexmoTrace(__LINE__, "--- dftWinos::Deleting noStackArg ---");
        delete argument;
    }
    return result;
}

// ---- Time -----------------------------------------------------------------------------

DexmoTimestamp TimeServiceImpl::now() {
    FILETIME current;
    GetSystemTimeAsFileTime(&current);
    const ULONGLONG intervals = (static_cast<ULONGLONG>(current.dwHighDateTime) << 32) | current.dwLowDateTime;
    const ULONGLONG seconds = intervals / kIntervalsPerSecond - kSecondsFrom1601To1970;
    // The calendar comes from the full time, so dates after 2038 stay right;
    // the stamp's epoch field keeps the low 32 bits.
    const ULONGLONG whole = (seconds + kSecondsFrom1601To1970) * kIntervalsPerSecond;
    FILETIME truncated;
    truncated.dwLowDateTime = static_cast<DWORD>(whole);
    truncated.dwHighDateTime = static_cast<DWORD>(whole >> 32);
    SYSTEMTIME calendar = {};
    FileTimeToSystemTime(&truncated, &calendar);
    DexmoTimestamp stamp;
    stamp.year = calendar.wYear;
    stamp.month = calendar.wMonth;
    stamp.day = calendar.wDay;
    stamp.hour = calendar.wHour;
    stamp.minute = calendar.wMinute;
    stamp.second = calendar.wSecond;
    stamp.epochSeconds = static_cast<std::uint32_t>(seconds);
    return stamp;
}

std::uint32_t TimeServiceImpl::secondsSince(const DexmoTimestamp& since) {
    // Unsigned arithmetic keeps the difference right across a wrap of the 32-bit field: 5 minus
    // 0xFFFFFFFB gives 10.
    return now().epochSeconds - since.epochSeconds;
}

void TimeServiceImpl::sleepSeconds(std::int32_t seconds) {
    // A negative value would turn into a very long wait when converted to DWORD.
    if (seconds <= 0) {
        return;
    }
    Sleep(static_cast<DWORD>(seconds) * 1000);
}

// ---- SCSI port handle ---------------------------------------------------------------

ScsiPortHandle::ScsiPortHandle(std::uint32_t port) : handle_(INVALID_HANDLE_VALUE), port_(port) {
    name_ = portName(defaultConstants().scsiPortFormat, static_cast<int>(port));
    handle_ = CreateFileA(name_.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
}

ScsiPortHandle::~ScsiPortHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) {
        CloseHandle(handle_);
    }
}

// ---- The operating-system object ----------------------------------------------------

DefaultWindowsOs::DefaultWindowsOs(bool& ok)
    : isIa64(false), isCellBased(false), scsiAdapterDevices(INVALID_HANDLE_VALUE), executor_(new AsynExecutorImpl) {
    setContext(new Consts(defaultConstants()));
    isCellBased = detectCellSystem();
    scanPciRegistry("SYSTEM\\CurrentControlSet\\Enum\\PCI");
    ok = true;
    // A failure here leaves INVALID_HANDLE_VALUE, which the destructor tests for, and does not
    // change ok.
    scsiAdapterDevices = SetupDiGetClassDevsA(&GUID_DEVCLASS_SCSIADAPTER, nullptr, nullptr, DIGCF_PRESENT);
}

DefaultWindowsOs::~DefaultWindowsOs() {
    if (scsiAdapterDevices != INVALID_HANDLE_VALUE) {
        SetupDiDestroyDeviceInfoList(scsiAdapterDevices);
    }
    pciSlotMap.clear();
}

Common::shared_ptr<Mutex> DefaultWindowsOs::createMutex() {
    return Common::shared_ptr<Mutex>(new MutexImpl);
}

Common::shared_ptr<AsynExecutor> DefaultWindowsOs::createAsynExecutor() {
    return executor_;
}

Common::shared_ptr<TimeService> DefaultWindowsOs::createTimeService() {
    return Common::shared_ptr<TimeService>(new TimeServiceImpl);
}

DexmoStatus DefaultWindowsOs::read(void*, std::string& name) {
    name = "WindowsOsSingleton";
    return kDXSInfoNoErr;
}

DexmoStatus DefaultWindowsOs::write(void*, SystemEVRequestStruct& request) {
    _DEXMO_ROM_VARIABLE_REQUEST* descriptor = request.request;
    const std::uint32_t size = descriptor != nullptr ? static_cast<std::uint32_t>(descriptor->size) : 0;
    // A descriptor without a name, or with a size but no buffer, would send
    // or copy through a null pointer.
    if (descriptor == nullptr || descriptor->name == nullptr || (descriptor->value == nullptr && size != 0)) {
        return kDXSErrInvalidParameter;
    }
    HANDLE health = CreateFileA("\\\\.\\Vrxhlth", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    if (health == INVALID_HANDLE_VALUE) {
        return kDXSErrDriver;
    }
    std::uint8_t area[kRomAreaSize] = {};
    // Caps the copy at the data area: a size of 300 sends 256 bytes, a size of 16 sends 16.
    const std::uint32_t n = std::min(size, kRomDataSize);
    if (n > 0) {
        std::memcpy(area + 8, descriptor->value, n);
    }
    std::memcpy(area + 4, &n, 4);
    const DWORD code = request.subCode == DX_ROM_VARIABLE_WRITE ? kWriteRomVariable : kReadRomVariable;
    DWORD returned = 0;
    // The name goes in with its terminating NUL, and the driver's answer comes back in area; the
    // cast is needed because the API takes a non-const input pointer.
    const BOOL ok = DeviceIoControl(health, code, const_cast<char*>(descriptor->name),
                                    static_cast<DWORD>(std::strlen(descriptor->name) + 1), area, sizeof(area),
                                    &returned, nullptr);
    if (request.subCode == DX_ROM_VARIABLE_READ) {
        std::uint32_t length = 0;
        std::memcpy(&length, area + 4, 4);
        // The reported length may exceed the caller's buffer, so the smaller one wins: with a
        // 16-byte buffer and a reported 40, 16 bytes are copied and size becomes 16.
        const std::uint32_t copied = std::min(length, n);
        descriptor->size = copied;
        if (copied > 0) {
            std::memcpy(descriptor->value, area + 8, copied);
        }
    }
    CloseHandle(health);
    return ok ? kDXSInfoNoErr : kDXSErrDriver;
}

DexmoStatus DefaultWindowsOs::write(const std::uint32_t* port, _DEXMO_REG_NEW_DISK&) {
    if (port == nullptr) {
        return kDXSErrDriver;
    }
    ScsiPortHandle scsiPort(*port);
    if (!scsiPort.valid()) {
        return kDXSErrDriver;
    }
    DWORD returned = 0;
    // The rescan carries no data either way, so success of the call is the whole answer; scsiPort
    // closes its handle on return.
    return DeviceIoControl(scsiPort.handle(), kRescanBus, nullptr, 0, nullptr, 0, &returned, nullptr)
               ? kDXSInfoNoErr
               : kDXSErrDriver;
}

Ia64WindowsOs::Ia64WindowsOs(bool& ok) : DefaultWindowsOs(ok) {
    SYSTEM_INFO information;
    GetSystemInfo(&information);
    if (information.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_IA64) {
        // The singleton factory of the driver-interface core writes the
        // "Processor Architecture = IA64" entry when it keeps this object.
        ok = true;
        // Set only after the base constructor has finished, so its registry scan ran with isIa64
        // still false.
        isIa64 = true;
    } else {
        // Overrides the true that the base constructor stored in the same flag.
        ok = false;
    }
}

}  // namespace OperatingSystem
