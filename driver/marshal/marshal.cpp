/*
 * Runs device operations on an executor so that a caller can stop waiting for one that hangs. Each
 * marshal function builds a heap argument with its own copy of the caller's structure, and of the
 * buffers a request carries; execute() hands it to the executor, and runCall calls the device with
 * the copies. A run that ends in time is copied back to the caller; after a time-out nothing is,
 * and the argument's locked state decides which side frees it. Buffers must be registered before
 * execute(), since from then on the run uses the argument.
 */
#include "driver/marshal/marshal.h"

#include <cstring>
#include <list>
#include <mutex>

#include "driver/api/os_interface.h"

namespace {

std::int32_t g_defaultRequestTimeout = 0;

typedef OperatingSystem::AsynExecutor::NoStackArg NoStackArg;

// Who frees an argument: the caller after a finished run, else whichever of
// the caller and an overrunning worker is the last to let go of it.
enum class ArgState { Running, Finished, Abandoned };

// A caller's buffer the run works on a copy of. A call copies three at most
// (the SCSI data, sense and command blocks).
struct CopiedBuffer {
    // Null when the caller gave a length but no pointer; what the device wrote there is then
    // dropped.
    void* caller;
    void** callerField;
    std::uint8_t* copy;
    // Bytes copied in and out; capacity is the block's real size and can be larger when a kept
    // block is reused.
    std::uint32_t length;
    std::size_t capacity;
};
// deepCopyBuffer does not check this bound, so a call that registers more buffers has to raise it.
constexpr std::size_t kMaxCopiedBuffers = 3;

#if defined(__SANITIZE_ADDRESS__)
#define ZRN_KEEP_COPIES 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZRN_KEEP_COPIES 0
#endif
#endif
#ifndef ZRN_KEEP_COPIES
#define ZRN_KEEP_COPIES 1
#endif

// The copies are often kilobytes, more than the allocator keeps at hand: a
// thread keeps the few it freed last for the calls that follow. Under the
// address sanitizer every copy is made to its exact size and freed at once,
// so that a write past what the caller gave is caught.
class CopyBlocks {
public:
    ~CopyBlocks() {
        // Set before the blocks go, so that a later take or give on this thread turns to the heap
        // instead of the destroyed cache.
        gone_ = true;
        for (std::size_t i = 0; i < count_; ++i) {
            delete[] blocks_[i].data;
        }
    }

    static std::uint8_t* take(std::size_t length, std::size_t& capacity) {
        if (ZRN_KEEP_COPIES && !gone_) {
            CopyBlocks& kept = instance_;
            // Searches from the newest block down and takes the first that is large enough, not
            // the tightest: with 4096 bytes kept at index 0 and 8192 at index 1, a request for 600
            // gets the 8192 block and capacity 8192.
            for (std::size_t i = kept.count_; i-- > 0;) {
                if (kept.blocks_[i].capacity >= length) {
                    std::uint8_t* data = kept.blocks_[i].data;
                    capacity = kept.blocks_[i].capacity;
                    // The last block fills the gap, so the kept ones stay at indexes 0 to count_ -
                    // 1: taking index 0 of three moves index 2 there and leaves two.
                    kept.blocks_[i] = kept.blocks_[--kept.count_];
                    return data;
                }
            }
        }
        capacity = length;
        return new std::uint8_t[length];
    }

    // The block joins the cache of the thread that frees it, which can be the worker rather than
    // the thread that took it. With four kept already, the incoming block is the one freed.
    static void give(std::uint8_t* data, std::size_t capacity) {
        if (ZRN_KEEP_COPIES && !gone_) {
            CopyBlocks& kept = instance_;
            if (kept.count_ < kKept && capacity <= kLargestKept) {
                kept.blocks_[kept.count_++] = Block{data, capacity};
                return;
            }
        }
        delete[] data;
    }

private:
    struct Block {
        std::uint8_t* data;
        std::size_t capacity;
    };
    static constexpr std::size_t kKept = 4;
    static constexpr std::size_t kLargestKept = 64u << 10;
    // Arguments may still be freed from exit-time destructors.
    static thread_local bool gone_;
    static thread_local CopyBlocks instance_;

    Block blocks_[kKept] = {};
    std::size_t count_ = 0;
};

thread_local bool CopyBlocks::gone_ = false;
thread_local CopyBlocks CopyBlocks::instance_;

struct MyArgBase : NoStackArg {
    // Kept in the argument: a call would otherwise allocate four list nodes per buffer.
    CopiedBuffer buffers[kMaxCopiedBuffers] = {};
    std::size_t bufferCount = 0;
    // A reference of its own: it keeps the device alive until the argument is freed, even if the
    // caller has dropped its own by then.
    DeviceRef device;
    DexmoStatus result = kDXSErrGeneral;
    std::uint32_t requestSubCode = 0;
    std::uint32_t classId = 0;
    std::uint32_t infoSubCode = 0;
    std::uint8_t targetAddress[8] = {};

    // Guards state, so that whichever of finishRun and abandon comes second sees what the first
    // one left.
    std::mutex stateLock;
    ArgState state = ArgState::Running;

    explicit MyArgBase(const DeviceRef& target) : device(target) {}
    ~MyArgBase() override {
        for (std::size_t i = 0; i < bufferCount; ++i) {
            CopyBlocks::give(buffers[i].copy, buffers[i].capacity);
        }
    }

    // What an abandoned run produced that nobody will take over.
    virtual void discardResults() {}

    // Called by the worker after the run: frees the argument when the caller
    // stopped waiting for it.
    void finishRun() {
        bool abandoned;
        {
            std::lock_guard<std::mutex> hold(stateLock);
            abandoned = state == ArgState::Abandoned;
            state = ArgState::Finished;
        }
        // Done outside the lock, because deleting the argument destroys stateLock itself.
        if (abandoned) {
            discardResults();
            delete this;
        }
    }

    // Called by the caller after a time-out: true when the worker already
    // finished, so the caller must free the argument itself.
    bool abandon() {
        std::lock_guard<std::mutex> hold(stateLock);
        if (state == ArgState::Finished) {
            return true;
        }
        // From here the worker owns the argument and may delete it at once, so the caller must not
        // touch it after a false answer.
        state = ArgState::Abandoned;
        return false;
    }
};

template <class T>
struct MyArg : MyArgBase {
    // Used on the calling thread while the call is in progress, to build the copies and to copy
    // back. The worker must keep to dataCopy, since the caller's structure may be gone after a
    // time-out.
    T* callerData;
    // The run's copy, held in the argument rather than allocated apart.
    T data;
    T* dataCopy;

    // The copy is shallow and caller must not be null: pointers inside data still name the
    // caller's buffers until deepCopyBuffer replaces them.
    MyArg(const DeviceRef& target, T* caller) : MyArgBase(target), callerData(caller), data(*caller), dataCopy(&data) {}

    // Swaps the buffer pointer at offset in the copied structure for a block of the run's own and
    // notes how to undo it. A zero length registers nothing and leaves that pointer as it was.
    void deepCopyBuffer(std::size_t offset, std::uint32_t length) {
        if (length == 0) {
            return;
        }
        void** callerField = reinterpret_cast<void**>(reinterpret_cast<std::uint8_t*>(callerData) + offset);
        void* source = *callerField;
        std::size_t capacity = 0;
        std::uint8_t* block = CopyBlocks::take(length, capacity);
        if (source != nullptr) {
            std::memcpy(block, source, length);
        } else {
            // A length without a pointer still gets a block; it is zeroed because a reused one
            // holds bytes of an earlier call.
            std::memset(block, 0, length);
        }
        buffers[bufferCount++] = CopiedBuffer{source, callerField, block, length, capacity};
        *reinterpret_cast<void**>(reinterpret_cast<std::uint8_t*>(dataCopy) + offset) = block;
    }

    // The structure goes first, and with it the pointers to the run's blocks; the loop then
    // returns the buffer contents and puts the caller's own pointers back. Without that last step
    // the caller would keep pointers to blocks released with the argument.
    void copyBack() {
        *callerData = *dataCopy;
        for (std::size_t i = 0; i < bufferCount; ++i) {
            const CopiedBuffer& buffer = buffers[i];
            if (buffer.caller != nullptr) {
                // The length is the one registered before the run: with 512 requested, 512 bytes
                // are copied even if the device set the length field to 100.
                std::memcpy(buffer.caller, buffer.copy, buffer.length);
            }
            *buffer.callerField = buffer.caller;
        }
    }
};

// The child list is copied as a list of the same pointers; the copy-back gives
// the caller's list the copy's elements.
template <>
void MyArg<ManageableDeviceList>::copyBack() {
    if (callerData != dataCopy) {
        *callerData = *dataCopy;
    }
}

// Devices a timed-out enumeration found after its caller gave up belong to
// nobody else: the worker destroys them with the argument.
struct DiscoverArg : MyArg<ManageableDeviceList> {
    std::size_t originalCount;
    DiscoverArg(const DeviceRef& target, ManageableDeviceList* caller)
        : MyArg<ManageableDeviceList>(target, caller), originalCount(caller->size()) {}
    void discardResults() override {
        // Deletes by position: a list that came with 2 entries and left the run with 5 loses
        // indexes 2, 3 and 4, while the caller's own two stay alive.
        std::size_t index = 0;
        for (ManageableDevice* found : *dataCopy) {
            if (index++ >= originalCount) {
                delete found;
            }
        }
    }
};

// An argument whose call already ended (answer 2: nothing ran) or whose
// caller gave up on it after the worker finished.
void discardArgument(MyArgBase* argument) {
    delete argument;
}

// Passes 1 to 999 through and turns the rest into -1: 30 stays 30, while 0 and 1000 both become
// -1.
std::int32_t effectiveTimeout(std::int32_t requested) {
    return (requested >= 1 && requested <= 999) ? requested : -1;
}

// Runs one marshalled call: hands the argument to an executor and settles
// its ownership by the executor's answer.
template <class T>
DexmoStatus execute(MyArg<T>* argument, OperatingSystem::AsynExecutor::RunFunction run, std::int32_t timeout) {
    Common::shared_ptr<OperatingSystem::AsynExecutor> executor = acquireExecutor();
    if (!executor) {
        discardArgument(argument);
        return kDXSErrGeneral;
    }
    int answer = executor->execute(run, argument, false, effectiveTimeout(timeout));
    DexmoStatus result;
    if (answer == 0) {
        // Result and copies must be read before the delete. Nobody abandoned this run, so
        // finishRun left the argument for this side to free.
        result = argument->result;
        argument->copyBack();
        delete argument;
    } else if (answer == 1) {
        result = kDXSErrTimeout;
        if (argument->abandon()) {
            // The worker finished just past the deadline: its results are
            // dropped all the same.
            argument->discardResults();
            delete argument;
        }
    } else {
        result = kDXSErrGeneral;
        discardArgument(argument);
    }
    releaseExecutor(executor);
    return result;
}

template <class T, DexmoStatus (*Call)(MyArg<T>&)>
void runCall(NoStackArg* raw) {
    MyArg<T>* argument = static_cast<MyArg<T>*>(raw);
    argument->result = Call(*argument);
    // Must come last: after an abandoned run the argument deletes itself in here.
    argument->finishRun();
}

// ---- Reads ------------------------------------------------------------------------

template <class T>
struct ReadCall;

// The primary template has no body, so instantiating a read for a type without a line below fails
// to compile. A new read type needs a line here and an instantiation of marshalRead further down.
#define ZRN_READ_CALL(Type, Operation)                                                           \
    template <>                                                                                 \
    struct ReadCall<Type> {                                                                     \
        static DexmoStatus call(MyArg<Type>& a) { return a.device->Operation(a.infoSubCode, a.dataCopy); } \
    };

ZRN_READ_CALL(_DEXMO_HOST_DEVICE_INFO, readHostDeviceInfo)
ZRN_READ_CALL(_DEXMO_FIBRE_DEVICE_INFO, readFibreDeviceInfo)
ZRN_READ_CALL(_DEXMO_VERSION_INFO, readVersionInfo)
ZRN_READ_CALL(_DEXMO_SCSI_ADDRESSING_INFO, readScsiAddressingInfo)
ZRN_READ_CALL(_DEXMO_PRESENCE_INFO, readPresenceInfo)
ZRN_READ_CALL(_DEXMO_REMOTE_DEVICE_INFO, readRemoteDeviceInfo)
ZRN_READ_CALL(_DEXMO_DRIVE_INFO, readDriveInfo)
ZRN_READ_CALL(_DEXMO_OBJECT_INFO, readObjectInfo)
ZRN_READ_CALL(_DEXMO_DISK_EXTENT_INFO, readDiskExtentInfo)
ZRN_READ_CALL(_DEXMO_BMIC_INFO, readBmicInfo)
ZRN_READ_CALL(_DEXMO_FIBRE_HBA_INFO, readFibreHbaInfo)
ZRN_READ_CALL(_DEXMO_SCSI_LUN_INFO, readScsiLunInfo)
ZRN_READ_CALL(_DEXMO_LVMNODE_INFO, readLvmNodeInfo)
ZRN_READ_CALL(_DEXMO_NONKL_PHYS_DRV_INFO, readNonKestrelPhysicalDriveInfo)
ZRN_READ_CALL(_DEXMO_NONKL_HOST_DEVICE_INFO, readNonKestrelHostDeviceInfo)
ZRN_READ_CALL(_DEXMO_CSMI_DEVICE_INFO, readCsmiDeviceInfo)
#undef ZRN_READ_CALL

DexmoStatus callBmic(MyArg<_DEXMO_BMIC_REQUEST>& a) { return a.device->sendBmicRequest(a.requestSubCode, a.dataCopy); }
DexmoStatus callScsi(MyArg<_DEXMO_SCSI_REQUEST>& a) { return a.device->sendScsiRequest(a.requestSubCode, a.dataCopy); }
DexmoStatus callCsmi(MyArg<_DEXMO_CSMI_REQUEST>& a) { return a.device->writeCsmiRequest(a.requestSubCode, a.dataCopy); }
DexmoStatus callRegister(MyArg<_DEXMO_REG_NEW_DISK>& a) { return a.device->registerNewDisk(a.infoSubCode, a.dataCopy); }
DexmoStatus callDeregister(MyArg<_DEXMO_DEREG_NEW_DISK>& a) { return a.device->deregisterNewDisk(a.infoSubCode, a.dataCopy); }
DexmoStatus callOpen(MyArg<int>& a) { return a.device->open(); }
DexmoStatus callClose(MyArg<int>& a) { return a.device->close(); }
DexmoStatus callDiscover(MyArg<ManageableDeviceList>& a) { return a.device->discover(a.classId, *a.dataCopy); }

// The pass-through request is rebuilt in the run's own memory from the target
// address and the copied SCSI part, whose pointers name the copied buffers.
DexmoStatus callPassthru(MyArg<_DEXMO_SCSI_REQUEST>& a) {
    _DEXMO_PASSTHRU_REQUEST request;
    std::memcpy(request.targetAddress, a.targetAddress, sizeof request.targetAddress);
    request.scsi = *a.dataCopy;
    // request lives just for this call, so fields the device changed in the SCSI part are stored
    // into dataCopy afterwards; copyBack would otherwise miss them. The address is not returned.
    DexmoStatus result = a.device->writePassthruRequest(a.requestSubCode, &request);
    *a.dataCopy = request.scsi;
    return result;
}

void registerScsiBuffers(MyArg<_DEXMO_SCSI_REQUEST>* argument) {
    const _DEXMO_SCSI_REQUEST& request = *argument->callerData;
    argument->deepCopyBuffer(offsetof(_DEXMO_SCSI_REQUEST, dataBuffer), request.dataLength);
    argument->deepCopyBuffer(offsetof(_DEXMO_SCSI_REQUEST, senseBuffer), request.senseLength);
    argument->deepCopyBuffer(offsetof(_DEXMO_SCSI_REQUEST, cdb), request.cdbLength);
}

}  // namespace

// Without an operating-system interface the holder comes back empty, which execute() turns into
// kDXSErrGeneral.
Common::shared_ptr<OperatingSystem::AsynExecutor> acquireExecutor() {
    Common::shared_ptr<OperatingSystem::AsynExecutor> holder;
    OperatingSystem::OsInterface* os = OperatingSystem::instance();
    if (os == nullptr) {
        return holder;
    }
    KernelMutexLock hold(executorReferenceMutex());
    holder = os->createAsynExecutor();
    return holder;
}

// Assigning an empty pointer drops the reference while the mutex is held; left to the holder's
// destructor, it would be dropped outside the lock.
void releaseExecutor(Common::shared_ptr<OperatingSystem::AsynExecutor>& holder) {
    KernelMutexLock hold(executorReferenceMutex());
    holder = Common::shared_ptr<OperatingSystem::AsynExecutor>();
}

// Stores the value unchecked; effectiveTimeout judges it at each call, so after setting 5000 the
// getter returns 5000 while calls go out with -1.
void setDefaultRequestTimeout(std::int32_t seconds) {
    g_defaultRequestTimeout = seconds;
}

std::int32_t defaultRequestTimeout() {
    return g_defaultRequestTimeout;
}

// info is read as well as written: its contents go in with the copy, and after a time-out or an
// executor failure it stays as it was.
template <class T>
DexmoStatus marshalRead(const DeviceRef& device, std::uint32_t, T* info) {
    MyArg<T>* argument = new MyArg<T>(device, info);
    return execute(argument, &runCall<T, &ReadCall<T>::call>, g_defaultRequestTimeout);
}

// The template's body is in this file, so other files can link just the types instantiated here;
// they are the same types as in the read table above.
template DexmoStatus marshalRead(const DeviceRef&, std::uint32_t, _DEXMO_HOST_DEVICE_INFO*);
template DexmoStatus marshalRead(const DeviceRef&, std::uint32_t, _DEXMO_FIBRE_DEVICE_INFO*);
template DexmoStatus marshalRead(const DeviceRef&, std::uint32_t, _DEXMO_VERSION_INFO*);
template DexmoStatus marshalRead(const DeviceRef&, std::uint32_t, _DEXMO_SCSI_ADDRESSING_INFO*);
template DexmoStatus marshalRead(const DeviceRef&, std::uint32_t, _DEXMO_PRESENCE_INFO*);
template DexmoStatus marshalRead(const DeviceRef&, std::uint32_t, _DEXMO_REMOTE_DEVICE_INFO*);
template DexmoStatus marshalRead(const DeviceRef&, std::uint32_t, _DEXMO_DRIVE_INFO*);
template DexmoStatus marshalRead(const DeviceRef&, std::uint32_t, _DEXMO_OBJECT_INFO*);
template DexmoStatus marshalRead(const DeviceRef&, std::uint32_t, _DEXMO_DISK_EXTENT_INFO*);
template DexmoStatus marshalRead(const DeviceRef&, std::uint32_t, _DEXMO_BMIC_INFO*);
template DexmoStatus marshalRead(const DeviceRef&, std::uint32_t, _DEXMO_FIBRE_HBA_INFO*);
template DexmoStatus marshalRead(const DeviceRef&, std::uint32_t, _DEXMO_SCSI_LUN_INFO*);
template DexmoStatus marshalRead(const DeviceRef&, std::uint32_t, _DEXMO_LVMNODE_INFO*);
template DexmoStatus marshalRead(const DeviceRef&, std::uint32_t, _DEXMO_NONKL_PHYS_DRV_INFO*);
template DexmoStatus marshalRead(const DeviceRef&, std::uint32_t, _DEXMO_NONKL_HOST_DEVICE_INFO*);
template DexmoStatus marshalRead(const DeviceRef&, std::uint32_t, _DEXMO_CSMI_DEVICE_INFO*);

DexmoStatus marshalBmicRequest(const DeviceRef& device, std::uint32_t subCode, _DEXMO_BMIC_REQUEST* request) {
    MyArg<_DEXMO_BMIC_REQUEST>* argument = new MyArg<_DEXMO_BMIC_REQUEST>(device, request);
    argument->requestSubCode = subCode;
    argument->deepCopyBuffer(offsetof(_DEXMO_BMIC_REQUEST, dataBuffer), request->dataLength);
    argument->deepCopyBuffer(offsetof(_DEXMO_BMIC_REQUEST, senseBuffer), request->senseLength);
    // The time-out comes from the request and not from the default; a 0 in it leads to -1, not to
    // the default value.
    return execute(argument, &runCall<_DEXMO_BMIC_REQUEST, &callBmic>, request->timeout);
}

DexmoStatus marshalScsiRequest(const DeviceRef& device, std::uint32_t subCode, _DEXMO_SCSI_REQUEST* request) {
    MyArg<_DEXMO_SCSI_REQUEST>* argument = new MyArg<_DEXMO_SCSI_REQUEST>(device, request);
    argument->requestSubCode = subCode;
    registerScsiBuffers(argument);
    return execute(argument, &runCall<_DEXMO_SCSI_REQUEST, &callScsi>, request->timeout);
}

DexmoStatus marshalPassthruRequest(const DeviceRef& device, std::uint32_t subCode, _DEXMO_PASSTHRU_REQUEST* request) {
    // Just the SCSI part is the marshalled structure, so copyBack writes to request->scsi and the
    // address travels beside it in targetAddress.
    MyArg<_DEXMO_SCSI_REQUEST>* argument = new MyArg<_DEXMO_SCSI_REQUEST>(device, &request->scsi);
    argument->requestSubCode = subCode;
    std::memcpy(argument->targetAddress, request->targetAddress, sizeof argument->targetAddress);
    registerScsiBuffers(argument);
    return execute(argument, &runCall<_DEXMO_SCSI_REQUEST, &callPassthru>, request->scsi.timeout);
}

DexmoStatus marshalCsmiRequest(const DeviceRef& device, std::uint32_t subCode, _DEXMO_CSMI_REQUEST* request) {
    MyArg<_DEXMO_CSMI_REQUEST>* argument = new MyArg<_DEXMO_CSMI_REQUEST>(device, request);
    argument->requestSubCode = subCode;
    argument->deepCopyBuffer(offsetof(_DEXMO_CSMI_REQUEST, buffer), request->length);
    return execute(argument, &runCall<_DEXMO_CSMI_REQUEST, &callCsmi>, g_defaultRequestTimeout);
}

DexmoStatus marshalRegisterNewDisk(const DeviceRef& device, std::uint32_t subCode, _DEXMO_REG_NEW_DISK* info) {
    MyArg<_DEXMO_REG_NEW_DISK>* argument = new MyArg<_DEXMO_REG_NEW_DISK>(device, info);
    argument->infoSubCode = subCode;
    return execute(argument, &runCall<_DEXMO_REG_NEW_DISK, &callRegister>, g_defaultRequestTimeout);
}

DexmoStatus marshalDeregisterNewDisk(const DeviceRef& device, std::uint32_t subCode, _DEXMO_DEREG_NEW_DISK* info) {
    MyArg<_DEXMO_DEREG_NEW_DISK>* argument = new MyArg<_DEXMO_DEREG_NEW_DISK>(device, info);
    argument->infoSubCode = subCode;
    return execute(argument, &runCall<_DEXMO_DEREG_NEW_DISK, &callDeregister>, g_defaultRequestTimeout);
}

DexmoStatus marshalOpen(const DeviceRef& device) {
    // Opening carries no data; the int just gives MyArg something to copy. It goes out of scope
    // when a time-out returns, but the worker has its own copy and does not follow callerData.
    int placeholder = 0;
    return execute(new MyArg<int>(device, &placeholder), &runCall<int, &callOpen>, g_defaultRequestTimeout);
}

DexmoStatus marshalClose(const DeviceRef& device) {
    int placeholder = 0;
    return execute(new MyArg<int>(device, &placeholder), &runCall<int, &callClose>, g_defaultRequestTimeout);
}

DexmoStatus marshalDiscover(const DeviceRef& device, std::uint32_t classId, ManageableDeviceList& children) {
    // An earlier enumeration may still be running on this device, so no second one is started.
    if (device->hasDiscoveryTimedOut()) {
        return kDXSErrTimeout;
    }
    DiscoverArg* argument = new DiscoverArg(device, &children);
    argument->classId = classId;
    DexmoStatus result = execute<ManageableDeviceList>(argument, &runCall<ManageableDeviceList, &callDiscover>, g_defaultRequestTimeout);
    // Also true when the device's own discover answered kDXSErrTimeout within the deadline; the
    // list was copied back then, yet later enumerations are refused all the same.
    if (result == kDXSErrTimeout) {
        device->markDiscoveryTimedOut();
    }
    return result;
}
