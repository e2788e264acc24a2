/*
 * Builds the object tree that callers walk: one root, a device class per class type found among
 * the loaded drivers, and below each class the schema objects, discovered on first request.
 * DexmoRoot::instance first needs the operating-system object, then loads the drivers, groups them
 * into discoverers and wraps each discoverer in a DexmoDeviceClass. Both sets of constructors
 * therefore have to be registered before the first instance call. Callers reach a class through
 * openClass and its objects by index through getChild, while event polling looks objects up by
 * name through findObject. Each class guards its object lists with its own mutex.
 */
#include "driver/api/root.h"

#include <cstdlib>
#include <cstring>

#include "core/device/reenumeration_lock.h"
#include "driver/api/class_tables.h"
#include "driver/api/driver_statics.h"
#include "driver/api/xml_report.h"
#include "driver/log/my_log.h"
#include "driver/marshal/marshal.h"

// ---- Operating-system object -----------------------------------------------------------

namespace OperatingSystem {

namespace {
OsConstructor g_ia64Constructor = nullptr;
OsConstructor g_defaultConstructor = nullptr;
OsInterface* g_operatingSystem = nullptr;

OsInterface* build(OsConstructor constructor) {
    if (constructor == nullptr) {
        return nullptr;
    }
    bool success = false;
    OsInterface* os = constructor(success);
    if (!success) {
        delete os;
        return nullptr;
    }
    return os;
}
}  // namespace

void setOsConstructors(OsConstructor ia64Windows, OsConstructor defaultWindows) {
    g_ia64Constructor = ia64Windows;
    g_defaultConstructor = defaultWindows;
}

OsInterface* instance() {
    if (g_operatingSystem != nullptr) {
        return g_operatingSystem;
    }
    OsInterface* os = build(g_ia64Constructor);
    if (os != nullptr) {
        dexmoTrace(34, "Processor Architecture = IA64");
    } else {
        os = build(g_defaultConstructor);
    }
    if (os == nullptr) {
        return nullptr;
    }
    ChainRef wrapped(os);
    operatingSystemReference() = wrapped;
    g_operatingSystem = os;
    return os;
}

void releaseInstance() {
    g_operatingSystem = nullptr;
    ChainRef& processReference = operatingSystemReference();
    // The raw pointer is already null and this copy outlives the release below, so if it is the
    // last reference, the object goes only when the function returns, with the process-wide
    // reference already empty. A later instance call would build a new object.
    ChainRef last = processReference;
    processReference.release();
}

}  // namespace OperatingSystem

// ---- Driver loading ----------------------------------------------------------------------

namespace Driver {

namespace {

BackEndConstructors g_constructors = {nullptr, nullptr, nullptr, nullptr};

// Only the first character counts: "1" and "10" bypass, while "0", "yes" and an unset variable do
// not.
bool bypassed(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr && value[0] == '1';
}

template <class Binding, class Node>
void loadOne(Node* (*constructor)(ChainRef, bool&), std::list<ManageableDevice*>& drivers) {
    OperatingSystem::OsInterface* os = OperatingSystem::instance();
    bool success = false;
    Node* node = nullptr;
    if (constructor != nullptr) {
        node = constructor(os != nullptr ? os->self() : ChainRef(), success);
    }
    // The binding is made even when loading failed or no constructor is registered, because the
    // trace below takes the module name from it; it is kept only on success.
    Binding* binding = new Binding(ChainRef(node));
    dexmoEmptyLine();
    dexmoTrace(66, "Discoverer attempted to load...");
    dexmoTrace(67, "   Module: " + binding->readName());
    dexmoTrace(68, std::string("   Result: ") + (success ? "Successful" : "Failed or driver unavailable"));
    dexmoEmptyLine();
    if (success) {
        drivers.push_back(binding);
    } else {
        delete binding;
    }
}

}  // namespace

void setBackEndConstructors(const BackEndConstructors& constructors) {
    g_constructors = constructors;
}

void loadDrivers(std::list<ManageableDevice*>& drivers) {
    bool noFibre = bypassed("DEXMO_BYPASS_FIBRE");
    bool noNonKestrel = bypassed("DEXMO_BYPASS_NONKL");
    bool noVarsk = bypassed("DEXMO_BYPASS_VARSK");

    loadOne<CissDriverBinding>(g_constructors.ciss, drivers);
    if (noNonKestrel) {
        dexmoTrace(153, "DEXMO_BYPASS_NONKL ev found! ... NonKestrel controller support disabled.");
    } else {
        loadOne<NonKestrelDriverBinding>(g_constructors.nonKestrel, drivers);
    }
    if (noFibre) {
        dexmoTrace(162, "DEXMO_BYPASS_FIBRE ev found! ... fibre support disabled.");
    } else {
        loadOne<DorviDriverBinding>(g_constructors.dorvi, drivers);
    }
    if (noVarsk) {
        dexmoTrace(171, "DEXMO_BYPASS_VARSK ev found! ... CSMI HBA support disabled.");
    } else {
        loadOne<VarskDriverBinding>(g_constructors.varsk, drivers);
    }
}

}  // namespace Driver

// ---- Class discoverer --------------------------------------------------------------------

ClassDiscoverer::ClassDiscoverer(std::uint32_t classType) : stateTag_(kDexmoObjectAlive), classType_(classType) {}

ClassDiscoverer::~ClassDiscoverer() {
    for (ManageableDevice* driver : drivers_) {
        delete driver;
    }
    drivers_.clear();
    stateTag_ = kDexmoObjectDead;
}

std::string ClassDiscoverer::readName() {
    char name[32];
    std::snprintf(name, sizeof name, "class 0x%x", classType_);
    return name;
}

DexmoStatus ClassDiscoverer::discover(std::uint32_t classId, ManageableDeviceList& children) {
    for (ManageableDevice* driver : drivers_) {
        driver->discover(classId, children);
    }
    return kDXSInfoNoErr;
}

// ---- Device class --------------------------------------------------------------------------

DexmoDeviceClass::DexmoDeviceClass(ClassDiscoverer* discoverer)
    : stateTag_(kDexmoObjectAlive), classType_(discoverer->readClassType()), top_(nullptr) {
    discovery_.build(classType_);
    if (const std::vector<ClassRelation>* children = relationList(classType_)) {
        for (const ClassRelation& child : *children) {
            // Indexing the map creates the entry, and that matters beyond the reserve: getChild
            // takes a missing entry to mean an unsupported class and an empty list to mean no
            // objects.
            objects_[child.childClass].reserve(child.sizeHint);
        }
    }
    top_ = new DexmoSchemaObject(discoverer, this);
}

DexmoDeviceClass::~DexmoDeviceClass() {
    // The tree goes first, while the mutex and the lists still exist, so an objectDestroyed call
    // made during its deletion finds them usable.
    delete top_;
    top_ = nullptr;
    objectsMutex_.destroy();
    objects_.clear();
    discovery_.stateTag = kDexmoObjectDead;
    discovery_.classes.clear();
    stateTag_ = kDexmoObjectDead;
}

// Lists children by index, walking the subtree for the class first if it does not count as
// discovered. Index order is creation order, and destroyed objects keep their slot: with three
// objects and the middle one destroyed, indexes 0 to 3 answer with an object, kDXSErrSkipped, an
// object and kDXSInfoNoMoreObjects. A caller should go on after a skipped index and stop only at
// the last answer.
DexmoStatus DexmoDeviceClass::getChild(std::uint32_t classCode, std::uint32_t index, DexmoHandle* handle,
                                       std::uint32_t, std::uint32_t) {
    if (handle != nullptr) {
        *handle = nullptr;
    }
    std::uint32_t childClass = classCode & ~DX_CLASS_REDISCOVER;
    {
        KernelMutexLock hold(objectsMutex_);
        if (objects_.find(childClass) == objects_.end()) {
            return kDXSErrUnsupported;
        }
    }
    bool mark = false;
    auto state = discovery_.classes.find(childClass);
    if (state != discovery_.classes.end()) {
        if (!DiscoveryStateBlock::discovered(state->second, discovery_.clearedAt.load(std::memory_order_relaxed))) {
            walkSubtree(top_, childClass, nullptr);
            DiscoveryStateBlock::setDiscovered(state->second);
        } else if ((classCode & DX_CLASS_REDISCOVER) != 0) {
            // A rediscover request on a class already discovered does not walk again here; it only
            // marks the one object being returned as stale.
            mark = true;
        }
    }
    DexmoSchemaObject* object;
    {
        KernelMutexLock hold(objectsMutex_);
        std::vector<DexmoSchemaObject*>& list = objects_[childClass];
        if (index >= list.size()) {
            return kDXSInfoNoMoreObjects;
        }
        object = list[index];
    }
    if (object == nullptr) {
        return kDXSErrSkipped;
    }
    if (handle != nullptr) {
        *handle = object->handle();
    }
    if (mark) {
        object->markStale();
    }
    return object->status();
}

DexmoStatus DexmoDeviceClass::read(std::uint32_t type, std::uint32_t subCode, void* buffer, std::uint32_t* size) {
    if (type != DX_READ_OBJECT_INFO) {
        return top_->read(type, subCode, buffer, size);
    }
    if (size == nullptr || buffer == nullptr) {
        return kDXSErrInvalidParameter;
    }
    if (*size < sizeof(_DEXMO_OBJECT_INFO)) {
        return kDXSInfoBufferTooSmall;
    }
    _DEXMO_OBJECT_INFO info = {classType_, classType_, 0};
    std::memcpy(buffer, &info, sizeof info);
    return *size == sizeof info ? kDXSInfoNoErr : kDXSInfoBufferTooLarge;
}

DexmoAPIInterface* DexmoDeviceClass::findObject(const std::string& name) {
    std::vector<DexmoSchemaObject*> controllers;
    {
        KernelMutexLock hold(objectsMutex_);
        // The list is copied so that the search through the controllers runs without the mutex.
        // Using find and not indexing avoids creating an entry, which would make getChild treat
        // the class as supported.
        auto list = objects_.find(DX_CLASS_HOST_CONTROLLER);
        if (list != objects_.end()) {
            controllers = list->second;
        }
    }
    for (DexmoSchemaObject* controller : controllers) {
        if (controller == nullptr) {
            continue;
        }
        if (DexmoAPIInterface* found = controller->findObject(name)) {
            return found;
        }
    }
    return nullptr;
}

void DexmoDeviceClass::objectCreated(DexmoSchemaObject* object) {
    std::uint32_t classCode = object->device()->getClassCode();
    if (classCode == DX_CLASS_NONE) {
        return;
    }
    KernelMutexLock hold(objectsMutex_);
    objects_[classCode].push_back(object);
}

void DexmoDeviceClass::objectDestroyed(DexmoSchemaObject* object) {
    std::uint32_t classCode = object->device()->getClassCode();
    if (classCode == DX_CLASS_NONE) {
        return;
    }
    KernelMutexLock hold(objectsMutex_);
    auto list = objects_.find(classCode);
    if (list == objects_.end()) {
        return;
    }
    for (DexmoSchemaObject*& entry : list->second) {
        if (entry == object) {
            // The slot is cleared and not erased, so the indexes of the later objects do not shift
            // under a caller that is enumerating.
            entry = nullptr;
            break;
        }
    }
}

void DexmoDeviceClass::rediscover() {
    discovery_.clearFlags();
    top_->markStale();
    if (OperatingSystem::OsInterface* os = OperatingSystem::instance()) {
        os->refreshVolumeMap();
    }
}

// Limits rediscovery to once per walk as long as nothing changed. With walk mark 7 and change mark
// 3, the first call rediscovers, a second one returns at once, and one with change mark 4
// rediscovers again; walk mark 0 never matches and rediscovers each time.
void DexmoDeviceClass::rediscoverForWalk() {
    const std::uint64_t walk = Core::CurrentWalkMark();
    const std::uint64_t change = DexmoChangeMark();
    if (walk != 0 && walk == rediscoveredWalk_ && change == rediscoveredChange_) {
        return;
    }
    rediscover();
    // The change mark stored is the one read before the rediscovery, so a change made while it ran
    // triggers another one at the next call.
    rediscoveredWalk_ = walk;
    rediscoveredChange_ = change;
}

// ---- Root ----------------------------------------------------------------------------------

namespace {
DexmoRoot* g_root = nullptr;
}

DexmoRoot* DexmoRoot::instance() {
    // Without the operating-system object no root is built, and the caller gets the existing root,
    // or null if there is none. A failed construction is not remembered, so the next call tries
    // again.
    if (OperatingSystem::instance() == nullptr) {
        return g_root;
    }
    KernelMutexLock hold(rootMutex());
    if (g_root == nullptr) {
        bool success = true;
        DexmoRoot* root = new DexmoRoot(success);
        if (success) {
            g_root = root;
        } else {
            delete root;
        }
    }
    return g_root;
}

// The root mutex stays held while the destructor waits for the poller, so an event callback must
// not call instance at that time: each would wait for the other. A later instance call builds a
// new root.
void DexmoRoot::teardown() {
    KernelMutexLock hold(rootMutex());
    delete g_root;
    g_root = nullptr;
}

DexmoRoot::DexmoRoot(bool& success) : classMapTag_(kDexmoObjectAlive) {
    std::list<ManageableDevice*> drivers;
    Driver::loadDrivers(drivers);
    std::map<std::uint32_t, ClassDiscoverer*> discoverers;
    for (ManageableDevice* driver : drivers) {
        std::uint32_t classType = driver->readClassType();
        // A new map entry starts as null, so the first driver of a class type creates the
        // discoverer and later ones join it: two drivers of one type and one of another give two
        // discoverers and two device classes.
        ClassDiscoverer*& discoverer = discoverers[classType];
        if (discoverer == nullptr) {
            discoverer = new ClassDiscoverer(classType);
        }
        discoverer->addDriver(driver);
    }
    for (auto& entry : discoverers) {
        classes_[entry.first] = new DexmoDeviceClass(entry.second);
    }
    valueWord = 0;
    success = OperatingSystem::instance() != nullptr;
}

DexmoRoot::~DexmoRoot() {
    // The poller polls through this object's classes: it goes first.
    stopPolling();
    for (auto& entry : classes_) {
        delete entry.second;
    }
    classes_.clear();
    classMapTag_ = kDexmoObjectDead;
}

std::vector<std::uint32_t> DexmoRoot::classTypes() const {
    std::vector<std::uint32_t> types;
    for (const auto& entry : classes_) {
        types.push_back(entry.first);
    }
    return types;
}

DexmoStatus DexmoRoot::openClass(std::uint32_t classCode, DexmoHandle* handle, std::uint32_t, std::uint32_t) {
    auto found = classes_.find(classCode & ~DX_CLASS_REDISCOVER);
    if (found == classes_.end()) {
        if (handle != nullptr) {
            *handle = nullptr;
        }
        return kDXSErrUnsupported;
    }
    if ((classCode & DX_CLASS_REDISCOVER) != 0) {
        found->second->rediscoverForWalk();
    }
    if (handle != nullptr) {
        *handle = found->second->handle();
    }
    return kDXSInfoNoErr;
}

DexmoStatus DexmoRoot::getChild(std::uint32_t classCode, std::uint32_t index, DexmoHandle* handle,
                                std::uint32_t reserved1, std::uint32_t reserved2) {
    if (index != 0) {
        return kDXSInfoNoMoreObjects;
    }
    return openClass(classCode, handle, reserved1, reserved2);
}

DexmoStatus DexmoRoot::read(std::uint32_t type, std::uint32_t subCode, void* buffer, std::uint32_t* size) {
    if (type == DX_READ_XML_REPORT) {
        return DexmoAPIInterface::read(type, subCode, buffer, size);
    }
    if (type != DX_READ_OBJECT_INFO) {
        return kDXSErrUnsupported;
    }
    if (size == nullptr || buffer == nullptr) {
        return kDXSErrInvalidParameter;
    }
    if (*size < sizeof(_DEXMO_OBJECT_INFO)) {
        return kDXSInfoBufferTooSmall;
    }
    std::memset(buffer, 0, sizeof(_DEXMO_OBJECT_INFO));
    return *size == sizeof(_DEXMO_OBJECT_INFO) ? kDXSInfoNoErr : kDXSInfoBufferTooLarge;
}

DexmoStatus DexmoRoot::request(std::uint32_t code, std::uint32_t subCode, void* data, std::uint32_t* size, void*,
                               std::uint32_t*) {
    if (code != DX_REQUEST_ROM_VARIABLE) {
        return kDXSErrUnsupported;
    }
    if (size == nullptr || data == nullptr) {
        return kDXSErrInvalidParameter;
    }
    // At least 24 bytes are required; data is then used in place through the record, not copied,
    // so a handler works on the caller's own buffer.
    if (*size <= 23) {
        return kDXSInfoBufferTooSmall;
    }
    OperatingSystem::OsInterface* os = OperatingSystem::instance();
    if (os == nullptr) {
        return kDXSErrUnsupported;
    }
    SystemEVRequestStruct record = {subCode, static_cast<_DEXMO_ROM_VARIABLE_REQUEST*>(data)};
    typedef WriteOp<void, SystemEVRequestStruct> Handler;
    // The operating-system object is asked first, with a null first argument; only if it has no
    // handler itself is the chain searched, and that handler is told which object the request came
    // from. The cast to a void pointer gives the address of the complete object, not of its
    // RequestChainNode part.
    if (Handler* own = dynamic_cast<Handler*>(static_cast<RequestChainNode*>(os))) {
        return own->write(nullptr, record);
    }
    if (Handler* above = RequestChainNode::findInChain<Handler>(os)) {
        return above->write(dynamic_cast<void*>(static_cast<RequestChainNode*>(os)), record);
    }
    return kDXSErrUnsupported;
}

// The first switch rejects unknown codes before the pointers are looked at and fixes the size
// needed, so the default case of the second can only be the time-out. Larger buffers are accepted,
// and only the needed bytes are read.
DexmoStatus DexmoRoot::write(std::uint32_t code, std::uint32_t, void* buffer, std::uint32_t* size) {
    std::uint32_t needed;
    switch (code) {
        case DX_WRITE_ADD_EVENT_SUBSCRIPTION: needed = sizeof(_DEXMO_EVENT_SUBSCRIPTION); break;
        case DX_WRITE_REMOVE_EVENT_SUBSCRIPTION: needed = sizeof(_DEXMO_EVENT_REMOVAL); break;
        case DX_WRITE_SET_REQUEST_TIMEOUT: needed = sizeof(std::int32_t); break;
        default: return kDXSErrUnsupported;
    }
    if (size == nullptr || buffer == nullptr) {
        return kDXSErrInvalidParameter;
    }
    if (*size < needed) {
        return kDXSInfoBufferTooSmall;
    }
    switch (code) {
        case DX_WRITE_ADD_EVENT_SUBSCRIPTION: {
            _DEXMO_EVENT_SUBSCRIPTION request;
            std::memcpy(&request, buffer, sizeof request);
            return addSubscription(request);
        }
        case DX_WRITE_REMOVE_EVENT_SUBSCRIPTION: {
            _DEXMO_EVENT_REMOVAL removal;
            std::memcpy(&removal, buffer, sizeof removal);
            return removeSubscription(removal);
        }
        default: {
            std::int32_t seconds;
            std::memcpy(&seconds, buffer, sizeof seconds);
            setDefaultRequestTimeout(seconds);
            return kDXSInfoNoErr;
        }
    }
}

// The first class that knows the name wins; poll turns a null answer into a null handle in the
// event record and still delivers the event.
DexmoAPIInterface* DexmoRoot::findObject(const std::string& name) {
    for (auto& entry : classes_) {
        if (DexmoAPIInterface* found = entry.second->findObject(name)) {
            return found;
        }
    }
    return nullptr;
}
