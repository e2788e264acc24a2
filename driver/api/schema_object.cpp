/*
 * Turns calls on one device's handle into marshal calls, and keeps the tree of child objects below
 * that device up to date. A child list is filled lazily: getChild compares the class's discovery
 * stamp with the latest clearing here or at an ancestor, and runs rediscover when the stamp is not
 * newer. All stamps come from one process-wide clock, so they can be compared between objects.
 * Reads, requests and writes check code, pointers and size in that order before the device is
 * reached, and work on a counted copy of its reference.
 */
#include "driver/api/schema_object.h"

#include <atomic>
#include <cstring>

#include "driver/api/class_tables.h"
#include "driver/marshal/marshal.h"

namespace {

// Smallest buffer accepted per read type (index = type).
const std::uint32_t kReadSizes[] = {0,   788, 24, 20,  3,   1,   76,  328, 12, 288,
                                    16,  4,   1608, 8, 256, 629, 332, 20};

constexpr std::uint32_t kVersionSignature = 0x03325200u;

// T selects the marshalRead overload. The caller must already have checked that the buffer holds a
// T. The 0 means that subCode does not reach the device for these reads.
template <class T>
DexmoStatus readAs(const DeviceRef& device, void* buffer) {
    return marshalRead(device, 0, static_cast<T*>(buffer));
}

// Holds an operating-system mutex for one scope (none: no exclusion).
class OsMutexHold {
public:
    // Keeps only the raw pointer, so the shared_ptr passed in must outlive the hold. In rediscover
    // it belongs to the object's own discovery block.
    explicit OsMutexHold(const Common::shared_ptr<OperatingSystem::Mutex>& mutex) : mutex_(mutex.get()) {
        if (mutex_ != nullptr) {
            mutex_->lock();
        }
    }
    ~OsMutexHold() {
        if (mutex_ != nullptr) {
            mutex_->unlock();
        }
    }

private:
    OperatingSystem::Mutex* mutex_;
};

}  // namespace

// A class without a relation list gets no entries, so no discovery is ever run for it. Without an
// operating-system instance the mutexes stay null and OsMutexHold does nothing.
void DiscoveryStateBlock::build(std::uint32_t classCode) {
    const std::vector<ClassRelation>* children = relationList(classCode);
    if (children == nullptr) {
        return;
    }
    OperatingSystem::OsInterface* os = OperatingSystem::instance();
    for (const ClassRelation& child : *children) {
        // operator[] builds the entry in place, which is needed because the atomic inside can be
        // neither copied nor moved.
        DiscoveryState& state = classes[child.childClass];
        if (os != nullptr) {
            state.mutex = os->createMutex();
        }
    }
}

namespace {
// Orders every clearing and discovery of every block.
std::atomic<std::uint64_t> g_discoveryClock(0);
}  // namespace

// One new stamp outdates every earlier discovery below. A class discovered at 5 and cleared at 6
// is stale; discovered again at 7 it is current. The first stamp is 1, which leaves 0 free to mean
// never.
void DiscoveryStateBlock::clearFlags() {
    clearedAt.store(++g_discoveryClock, std::memory_order_relaxed);
}

void DiscoveryStateBlock::setDiscovered(DiscoveryState& state) {
    state.discoveredAt.store(++g_discoveryClock, std::memory_order_relaxed);
}

// Each child class gets an empty list up front, so getChild can tell a class that has no objects
// from one that is not supported. The observer is told last, when the flags and lists are already
// in place.
DexmoSchemaObject::DexmoSchemaObject(ManageableDevice* device, SchemaObjectObserver* observer,
                                     DexmoSchemaObject* parent)
    : stateTag_(kDexmoObjectAlive),
      parent_(parent),
      device_(device),
      observer_(observer),
      status_(kDXSInfoNoErr) {
    std::uint32_t classCode = device->getClassCode();
    discovery_.build(classCode);
    if (const std::vector<ClassRelation>* children = relationList(classCode)) {
        for (const ClassRelation& child : *children) {
            children_[child.childClass];
        }
    }
    if (observer_ != nullptr) {
        observer_->objectCreated(this);
    }
}

// The observer hears first, while device and children still exist. Children are deleted in the
// body, so their parent_ pointers stay valid until they are gone, and each one reports its own
// end.
DexmoSchemaObject::~DexmoSchemaObject() {
    if (observer_ != nullptr) {
        observer_->objectDestroyed(this);
    }
    for (auto& entry : children_) {
        for (DexmoSchemaObject* child : entry.second) {
            delete child;
        }
    }
    discovery_.stateTag = kDexmoObjectDead;
    discovery_.classes.clear();
    children_.clear();
    device_ = DeviceRef();
    stateTag_ = kDexmoObjectDead;
}

// Opens only the device itself: class 0 with no place for a handle. Anything else is refused
// before the device is touched.
DexmoStatus DexmoSchemaObject::openClass(std::uint32_t classCode, DexmoHandle* handle, std::uint32_t, std::uint32_t) {
    if (classCode != 0 || handle != nullptr) {
        return kDXSErrUnsupported;
    }
    // The counted copy keeps this device alive for the whole call, even if a rediscovery replaces
    // device_ meanwhile.
    DeviceRef held = device();
    return marshalOpen(held);
}

DexmoStatus DexmoSchemaObject::close() {
    DeviceRef held = device();
    return marshalClose(held);
}

DexmoStatus DexmoSchemaObject::getChild(std::uint32_t classCode, std::uint32_t index, DexmoHandle* handle,
                                        std::uint32_t, std::uint32_t) {
    if (handle != nullptr) {
        *handle = nullptr;
    }
    // The rediscover bit is a flag on top of the class code and must come off before either map is
    // searched.
    std::uint32_t childClass = classCode & ~DX_CLASS_REDISCOVER;
    bool discoveredNow = false;
    auto state = discovery_.classes.find(childClass);
    if (state != discovery_.classes.end() && !DiscoveryStateBlock::discovered(state->second, staleHorizon())) {
        rediscover(childClass);
        DiscoveryStateBlock::setDiscovered(state->second);
        discoveredNow = true;
    }
    auto list = children_.find(childClass);
    if (list == children_.end()) {
        return kDXSErrUnsupported;
    }
    if (index >= list->second.size()) {
        return kDXSInfoNoMoreObjects;
    }
    // A child missing from the last discovery still has its slot: the caller receives its handle
    // together with kDXSErrSkipped, and can go on to the next index.
    DexmoSchemaObject* child = list->second[index];
    if (handle != nullptr) {
        *handle = child->handle();
    }
    // The bit clears the flags of the child, not of this list. After a discovery made just now
    // that is needless: either the children are new, or the clearing that caused it lies here or
    // above and so counts for them too.
    if ((classCode & DX_CLASS_REDISCOVER) != 0 && !discoveredNow) {
        child->markStale();
    }
    return child->status();
}

// Merges a new discovery into the list by name, so that objects, and with them their handles and
// indexes, survive. With A, B, C known and C, A, D found, A and C take their new devices, B is
// marked skipped, and D is appended at index 3.
void DexmoSchemaObject::rediscover(std::uint32_t childClass) {
    auto list = children_.find(childClass);
    if (list == children_.end()) {
        return;
    }
    std::vector<DexmoSchemaObject*>& existing = list->second;
    OsMutexHold hold(discovery_.classes[childClass].mutex);
    DeviceRef held = device();
    ManageableDeviceList fresh;
    DexmoStatus result = marshalDiscover(held, childClass, fresh);
    // A timeout may have left the list incomplete, so known children are kept as they were instead
    // of being marked skipped. The devices found are owned here and must be deleted. With nothing
    // known yet, whatever was found is used.
    if (result == kDXSErrTimeout && !existing.empty()) {
        for (ManageableDevice* found : fresh) {
            delete found;
        }
        return;
    }
    for (DexmoSchemaObject* child : existing) {
        std::string name = child->device()->readName();
        auto match = fresh.begin();
        while (match != fresh.end() && (*match)->readName() != name) {
            ++match;
        }
        if (match != fresh.end()) {
            child->device_ = DeviceRef(*match);
            child->status_ = kDXSInfoNoErr;
            // Taking the match out stops it from being appended below as a new child, and lets two
            // devices of the same name pair with two different children.
            fresh.erase(match);
        } else {
            child->status_ = kDXSErrSkipped;
        }
    }
    for (ManageableDevice* found : fresh) {
        existing.push_back(new DexmoSchemaObject(found, observer_, this));
    }
}

void DexmoSchemaObject::markStale() {
    // The objects below see this clearing through their parents.
    discovery_.clearFlags();
}

// Takes the highest clearing stamp on the way up to the top. With 4 here and 9 at the parent the
// result is 9, so a class discovered at 7 counts as stale.
std::uint64_t DexmoSchemaObject::staleHorizon() const {
    std::uint64_t horizon = 0;
    for (const DexmoSchemaObject* at = this; at != nullptr; at = at->parent_) {
        const std::uint64_t cleared = at->discovery_.clearedAt.load(std::memory_order_relaxed);
        if (cleared > horizon) {
            horizon = cleared;
        }
    }
    return horizon;
}

DexmoStatus DexmoSchemaObject::read(std::uint32_t type, std::uint32_t subCode, void* buffer, std::uint32_t* size) {
    // This range check must come first, because type is the index into kReadSizes.
    if (type < DX_READ_HOST_DEVICE_INFO || type > DX_READ_CSMI_DEVICE_INFO) {
        return kDXSErrUnsupported;
    }
    if (size == nullptr || buffer == nullptr) {
        return kDXSErrInvalidParameter;
    }
    if (*size < kReadSizes[type]) {
        return kDXSInfoBufferTooSmall;
    }
    // The report covers a subtree, not one device, so it goes through the objects; subCode serves
    // as its class filter.
    if (type == DX_READ_XML_REPORT) {
        return writeXmlReport(this, subCode, buffer, size);
    }
    DeviceRef held = device();
    switch (type) {
        case DX_READ_HOST_DEVICE_INFO: return readAs<_DEXMO_HOST_DEVICE_INFO>(held, buffer);
        case DX_READ_FIBRE_DEVICE_INFO: return readAs<_DEXMO_FIBRE_DEVICE_INFO>(held, buffer);
        case DX_READ_VERSION_INFO: {
            // Placed before the device read, so the signature is already in the buffer when the
            // device fills it.
            std::memcpy(buffer, &kVersionSignature, sizeof kVersionSignature);
            return readAs<_DEXMO_VERSION_INFO>(held, buffer);
        }
        case DX_READ_SCSI_ADDRESSING_INFO: return readAs<_DEXMO_SCSI_ADDRESSING_INFO>(held, buffer);
        case DX_READ_PRESENCE_INFO: return readAs<_DEXMO_PRESENCE_INFO>(held, buffer);
        case DX_READ_REMOTE_DEVICE_INFO: {
            DexmoStatus result = readAs<_DEXMO_REMOTE_DEVICE_INFO>(held, buffer);
            // Up to three attempts in all; the status of the last one is returned.
            for (int repeat = 0; repeat < 2 && result != kDXSInfoNoErr; ++repeat) {
                result = readAs<_DEXMO_REMOTE_DEVICE_INFO>(held, buffer);
            }
            return result;
        }
        case DX_READ_DRIVE_INFO: return readAs<_DEXMO_DRIVE_INFO>(held, buffer);
        case DX_READ_OBJECT_INFO: {
            // The class codes are filled in before the device is asked, and its status is ignored.
            // The read therefore succeeds even if the device adds nothing, and walkSubtree can
            // rely on the class code.
            _DEXMO_OBJECT_INFO info = {held->getClassCode(), held->readClassType(), 0};
            std::memcpy(buffer, &info, sizeof info);
            readAs<_DEXMO_OBJECT_INFO>(held, buffer);
            return kDXSInfoNoErr;
        }
        case DX_READ_DISK_EXTENT_INFO: return readAs<_DEXMO_DISK_EXTENT_INFO>(held, buffer);
        case DX_READ_BMIC_INFO: return readAs<_DEXMO_BMIC_INFO>(held, buffer);
        case DX_READ_FIBRE_HBA_INFO: return readAs<_DEXMO_FIBRE_HBA_INFO>(held, buffer);
        case DX_READ_SCSI_LUN_INFO: return readAs<_DEXMO_SCSI_LUN_INFO>(held, buffer);
        case DX_READ_LVMNODE_INFO: return readAs<_DEXMO_LVMNODE_INFO>(held, buffer);
        case DX_READ_NONKL_PHYS_DRV_INFO: return readAs<_DEXMO_NONKL_PHYS_DRV_INFO>(held, buffer);
        case DX_READ_NONKL_HOST_DEVICE_INFO: return readAs<_DEXMO_NONKL_HOST_DEVICE_INFO>(held, buffer);
        case DX_READ_CSMI_DEVICE_INFO: return readAs<_DEXMO_CSMI_DEVICE_INFO>(held, buffer);
        default: return kDXSErrUnsupported;
    }
}

DexmoStatus DexmoSchemaObject::request(std::uint32_t code, std::uint32_t subCode, void* data, std::uint32_t* size,
                                       void*, std::uint32_t*) {
    std::uint32_t needed;
    // The first switch settles only the size, so a bad call is refused before the device is
    // involved.
    switch (code) {
        case DX_REQUEST_BMIC: needed = sizeof(_DEXMO_BMIC_REQUEST); break;
        case DX_REQUEST_SCSI: needed = sizeof(_DEXMO_SCSI_REQUEST); break;
        case DX_REQUEST_CSMI: needed = sizeof(_DEXMO_CSMI_REQUEST); break;
        case DX_REQUEST_PASSTHROUGH: needed = sizeof(_DEXMO_PASSTHRU_REQUEST); break;
        default: return kDXSErrUnsupported;
    }
    if (size == nullptr || data == nullptr) {
        return kDXSErrInvalidParameter;
    }
    if (*size < needed) {
        return kDXSInfoBufferTooSmall;
    }
    DeviceRef held = device();
    switch (code) {
        case DX_REQUEST_BMIC: return marshalBmicRequest(held, subCode, static_cast<_DEXMO_BMIC_REQUEST*>(data));
        case DX_REQUEST_SCSI: return marshalScsiRequest(held, subCode, static_cast<_DEXMO_SCSI_REQUEST*>(data));
        case DX_REQUEST_CSMI: return marshalCsmiRequest(held, subCode, static_cast<_DEXMO_CSMI_REQUEST*>(data));
        // Only DX_REQUEST_PASSTHROUGH can arrive here, since the first switch turned away unknown
        // codes.
        default: return marshalPassthruRequest(held, subCode, static_cast<_DEXMO_PASSTHRU_REQUEST*>(data));
    }
}

DexmoStatus DexmoSchemaObject::write(std::uint32_t code, std::uint32_t subCode, void* buffer, std::uint32_t* size) {
    std::uint32_t needed;
    switch (code) {
        case DX_WRITE_REGISTER_NEW_DISK: needed = sizeof(_DEXMO_REG_NEW_DISK); break;
        case DX_WRITE_DEREGISTER_NEW_DISK: needed = sizeof(_DEXMO_DEREG_NEW_DISK); break;
        default: return kDXSErrUnsupported;
    }
    if (size == nullptr || buffer == nullptr) {
        return kDXSErrInvalidParameter;
    }
    if (*size < needed) {
        return kDXSInfoBufferTooSmall;
    }
    DeviceRef held = device();
    if (code == DX_WRITE_REGISTER_NEW_DISK) {
        return marshalRegisterNewDisk(held, subCode, static_cast<_DEXMO_REG_NEW_DISK*>(buffer));
    }
    // The first switch let just two codes through, so this one is the deregistration.
    return marshalDeregisterNewDisk(held, subCode, static_cast<_DEXMO_DEREG_NEW_DISK*>(buffer));
}

DexmoAPIInterface* DexmoSchemaObject::findObject(const std::string& name) {
    std::string own = device()->readName();
    // True when this object's whole name is the beginning of the one sought. A name shorter than
    // its own does not match.
    bool matches = name.compare(0, own.size(), own) == 0;
    // Children are asked first, so a match further down wins over this one. Only children already
    // discovered are searched; nothing is discovered here.
    for (auto& entry : children_) {
        for (DexmoSchemaObject* child : entry.second) {
            if (DexmoAPIInterface* found = child->findObject(name)) {
                return found;
            }
        }
    }
    return matches ? this : nullptr;
}
