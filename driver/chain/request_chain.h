#pragma once

// The driver-side object tree and its routing: counted parent links, the
// node, the handler interfaces and their dispatch, and the binding that
// presents a node to the core as a ManageableDevice. The class hierarchy is
// the routing table: a node class serves a request by inheriting the handler
// interface for it.

#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "common/shared_ptr.h"
#include "driver/api/dexmo_types.h"
#include "driver/api/kernel_mutex.h"
#include "driver/marshal/manageable_device.h"

class RequestChainNode;

// Counted reference to a node. Every count change happens under the chain
// mutex; an empty reference still owns a count cell of its own.
class ChainRef {
public:
    ChainRef();
    // Wraps a node just constructed; the node's self reference takes a copy.
    explicit ChainRef(RequestChainNode* node);
    ChainRef(const ChainRef& other);
    ChainRef& operator=(const ChainRef& other);
    ~ChainRef();

    void release();
    RequestChainNode* get() const { return node_; }
    RequestChainNode* operator->() const { return node_; }
    explicit operator bool() const { return node_ != nullptr; }
    int useCount() const;
    bool sharesCountWith(const ChainRef& other) const { return count_ == other.count_; }

private:
    void releaseLocked();

    RequestChainNode* node_;
    int* count_;
};

// Base of every per-node context record; contexts are told apart by cast.
class MemoryManaged {
public:
    virtual ~MemoryManaged() {}
};

typedef Common::shared_ptr<MemoryManaged> ContextRef;

// ---- Handler interfaces -------------------------------------------------------
// With void as Dev the interface is generic (serves the object it is on, gets a
// null device); with a class as Dev it serves objects of exactly that class.

template <class Dev, class T>
class ReadOp {
public:
    virtual DexmoStatus read(Dev* device, T& argument) = 0;
    virtual ~ReadOp() {}
};

template <class Dev, class T>
class WriteOp {
public:
    virtual DexmoStatus write(Dev* device, T& argument) = 0;
    virtual ~WriteOp() {}
};

template <class Dev, class T = ManageableDeviceList>
class DiscoveryOp {
public:
    virtual DexmoStatus discover(Dev* device, std::uint32_t classCode, T& children) = 0;
    virtual ~DiscoveryOp() {}
};

// ---- Handler argument types -------------------------------------------------------

struct ClassTypeStruct {
    std::uint32_t classType;
};
struct OpenDumbStruct {};
struct CloseDumbStruct {};
struct BmicRequestStruct {
    std::uint32_t subCode;
    _DEXMO_BMIC_REQUEST* request;
};
struct ScsiRequestStruct {
    std::uint32_t subCode;
    _DEXMO_SCSI_REQUEST* request;
};
struct PassthruRequestStruct {
    std::uint32_t subCode;
    _DEXMO_PASSTHRU_REQUEST* request;
};
struct CsmiRequestStruct {
    std::uint32_t subCode;
    _DEXMO_CSMI_REQUEST* request;
};
struct SystemEVRequestStruct {
    std::uint32_t subCode;
    _DEXMO_ROM_VARIABLE_REQUEST* request;
};

namespace ChainDetail {
template <class D, class T>
DexmoStatus callHandler(ReadOp<D, T>* handler, D* device, T& argument) {
    return handler->read(device, argument);
}
template <class D, class T>
DexmoStatus callHandler(WriteOp<D, T>* handler, D* device, T& argument) {
    return handler->write(device, argument);
}
template <class D, class T>
DexmoStatus callHandler(DiscoveryOp<D, T>* handler, D* device, std::uint32_t classCode, T& children) {
    return handler->discover(device, classCode, children);
}
}  // namespace ChainDetail

class RequestChainNode {
public:
    RequestChainNode(ContextRef context, ChainRef parent);
    virtual ~RequestChainNode();

    ChainRef parent() const;
    ChainRef self() const;
    void dropSelfReference();

    // First context of class C here, else on the nearest ancestor that has one.
    template <class C>
    C* findContext(C** out = nullptr) {
        C* found = nullptr;
        for (RequestChainNode* node = this; node != nullptr && found == nullptr; node = node->parent_.get()) {
            for (const ContextRef& context : node->contexts_) {
                found = dynamic_cast<C*>(context.get());
                if (found != nullptr) {
                    break;
                }
            }
        }
        if (out != nullptr) {
            *out = found;
        }
        return found;
    }

    // Takes ownership; replaces the first context of class C or appends.
    template <class C>
    void setContext(C* record) {
        ContextRef fresh(record);
        for (ContextRef& context : contexts_) {
            if (dynamic_cast<C*>(context.get()) != nullptr) {
                context = fresh;
                return;
            }
        }
        contexts_.push_back(fresh);
    }

    // First node from start upwards that is an H.
    template <class H>
    static H* findInChain(RequestChainNode* start, H** out = nullptr) {
        H* found = nullptr;
        RequestChainNode* node = start;
        while (node != nullptr) {
            found = dynamic_cast<H*>(node);
            {
                ChainRef up = node->parent();
                node = up.get();
            }
            if (found != nullptr) {
                break;
            }
        }
        if (out != nullptr) {
            *out = found;
        }
        return found;
    }

    // findInChain from this node, looked up once per node and dynamic type
    // (above it, in the parent's kept lookups): for the lookups every
    // request makes on its way down. A node still being built has another
    // dynamic type, so what it finds is not kept for the finished node.
    template <class H>
    H* findInChainKept() {
        const void* kind = &ChainKind<H>::tag;
        const std::type_info* type = &typeid(*this);
        {
            std::lock_guard<std::mutex> hold(routesMutex_);
            for (const Route& known : routes_) {
                if (known.kind == kind && known.type == type) {
                    return static_cast<H*>(known.typed);
                }
            }
        }
        H* found = dynamic_cast<H*>(this);
        if (found == nullptr) {
            const ChainRef up = parent();
            if (up) {
                found = up->template findInChainKept<H>();
            }
        }
        Route route = {kind, nullptr, static_cast<void*>(found), nullptr, type};
        std::lock_guard<std::mutex> hold(routesMutex_);
        keepRoute(route);
        return found;
    }

    // The object's own generic handler, else the nearest typed handler for
    // its class Dev from the object upwards, else kDXSErrUnsupported.
    // The handlers found depend only on the classes of this node and of its
    // ancestors, which never change once it is built, so each kind of
    // request looks them up once per node: every request of a run passes
    // here, and the casts through the handler classes cost more than the
    // request itself.
    template <template <class, class> class Op, class Dev, class T, class... Args>
    DexmoStatus dispatch(Args&&... args) {
        return dispatchAs<Op, Dev, T>(static_cast<Dev*>(nullptr), std::forward<Args>(args)...);
    }

    // dispatch for a caller that holds this node as a Dev already (null: not
    // known), which spares the cast.
    template <template <class, class> class Op, class Dev, class T, class... Args>
    DexmoStatus dispatchAs(Dev* self, Args&&... args) {
        const Route route = routeOf<Op, Dev, T>(self);
        if (route.generic != nullptr) {
            return ChainDetail::callHandler(static_cast<Op<void, T>*>(route.generic), static_cast<void*>(nullptr),
                                            std::forward<Args>(args)...);
        }
        if (route.typed != nullptr && route.device != nullptr) {
            return ChainDetail::callHandler(static_cast<Op<Dev, T>*>(route.typed), static_cast<Dev*>(route.device),
                                            std::forward<Args>(args)...);
        }
        return kDXSErrUnsupported;
    }

    std::size_t contextCount() const { return contexts_.size(); }

private:
    friend class ChainRef;

    // One kind of request's handlers on this node: the generic one, else the
    // typed one above and this node as its device (null where none).
    // A findInChainKept lookup is kept as a typed handler with the node's
    // dynamic type.
    struct Route {
        const void* kind;
        void* generic;
        void* typed;
        void* device;
        const std::type_info* type;
    };
    template <template <class, class> class Op, class Dev, class T>
    struct RouteKind {
        static constexpr char tag = 0;
    };
    template <class H>
    struct ChainKind {
        static constexpr char tag = 0;
    };

    template <template <class, class> class Op, class Dev, class T>
    Route routeOf(Dev* self) {
        const void* kind = &RouteKind<Op, Dev, T>::tag;
        {
            std::lock_guard<std::mutex> hold(routesMutex_);
            for (const Route& known : routes_) {
                if (known.kind == kind) {
                    return known;
                }
            }
        }
        Route route = {kind, nullptr, nullptr, nullptr, nullptr};
        const TypeCasts casts = castsOf<Op, Dev, T>();
        if (casts.generic != kNoCast) {
            route.generic = at<Op<void, T>>(casts.generic);
        } else {
            // Above this node the parent's kept lookup answers: the drive
            // nodes below a controller are built again at every rediscovery,
            // the controller's node is not.
            if (casts.own != kNoCast) {
                route.typed = at<Op<Dev, T>>(casts.own);
            } else {
                const ChainRef up = parent();
                if (up) {
                    route.typed = up->template findInChainKept<Op<Dev, T>>();
                }
            }
            route.device = self != nullptr ? self : casts.device != kNoCast ? at<Dev>(casts.device) : nullptr;
        }
        std::lock_guard<std::mutex> hold(routesMutex_);
        keepRoute(route);
        return route;
    }

    // Where routeOf's casts land in a node of one dynamic type, as offsets from
    // the node: the same for every node of that type, and the drive nodes of
    // each rediscovery would otherwise search their class graph again.
    struct TypeCasts {
        const std::type_info* type;
        std::ptrdiff_t generic;
        std::ptrdiff_t own;
        std::ptrdiff_t device;
    };
    static constexpr std::ptrdiff_t kNoCast = PTRDIFF_MIN;

    template <class C>
    std::ptrdiff_t offsetOf(C* cast) {
        return cast == nullptr ? kNoCast
                               : reinterpret_cast<char*>(cast) - reinterpret_cast<char*>(this);
    }
    template <class C>
    C* at(std::ptrdiff_t offset) {
        return reinterpret_cast<C*>(reinterpret_cast<char*>(this) + offset);
    }

    template <template <class, class> class Op, class Dev, class T>
    TypeCasts castsOf() {
        // Never destroyed: calls still come from exit-time destructors.
        static std::mutex& knownMutex = *new std::mutex;
        static std::vector<TypeCasts>& known = *new std::vector<TypeCasts>;
        const std::type_info& type = typeid(*this);
        {
            std::lock_guard<std::mutex> hold(knownMutex);
            for (const TypeCasts& casts : known) {
                if (*casts.type == type) {
                    return casts;
                }
            }
        }
        TypeCasts casts = {&type, offsetOf(dynamic_cast<Op<void, T>*>(this)), kNoCast, kNoCast};
        if (casts.generic == kNoCast) {
            casts.own = offsetOf(dynamic_cast<Op<Dev, T>*>(this));
            casts.device = offsetOf(dynamic_cast<Dev*>(this));
        }
        std::lock_guard<std::mutex> hold(knownMutex);
        known.push_back(casts);
        return casts;
    }

    // A node keeps a handful of routes: room for them at the first spares
    // the vector's growth by doubling.
    void keepRoute(const Route& route) {
        if (routes_.capacity() == 0) {
            routes_.reserve(kRoutesReserved);
        }
        routes_.push_back(route);
    }
    static constexpr std::size_t kRoutesReserved = 8;

    ChainRef parent_;
    ChainRef self_;
    std::list<ContextRef> contexts_;
    std::mutex routesMutex_;
    std::vector<Route> routes_;
};

// Binds a node class T to a device-class code N and presents the node as a
// ManageableDevice; each request operation dispatches on the node.
template <class T, std::uint32_t N>
class RequestingDevice : public ManageableDevice {
public:
    explicit RequestingDevice(ChainRef chain) : chain_(chain), node_(dynamic_cast<T*>(chain_.get())) {}
    ~RequestingDevice() override {}

    T* node() const { return node_; }
    const ChainRef& chain() const { return chain_; }

    DexmoStatus sendBmicRequest(std::uint32_t subCode, _DEXMO_BMIC_REQUEST* request) override {
        BmicRequestStruct record = {subCode, request};
        return run<WriteOp, BmicRequestStruct>(record);
    }
    std::uint32_t getClassCode() override { return N; }
    std::uint32_t readClassType() override {
        ClassTypeStruct value = {0};
        if (node_ == nullptr) {
            return 0;
        }
        typedef ReadOp<void, ClassTypeStruct> Handler;
        if (Handler* own = dynamic_cast<Handler*>(static_cast<RequestChainNode*>(node_))) {
            own->read(nullptr, value);
        } else if (Handler* above = RequestChainNode::findInChain<Handler>(node_)) {
            above->read(dynamic_cast<void*>(static_cast<RequestChainNode*>(node_)), value);
        }
        return value.classType;
    }
    std::string readName() override {
        if (name_.empty()) {
            run<ReadOp, std::string>(name_);
        }
        return name_;
    }
    DexmoStatus discover(std::uint32_t classId, ManageableDeviceList& children) override {
        if (node_ == nullptr) {
            return kDXSErrUnsupported;
        }
        return node_->template dispatchAs<DiscoveryOp, T, ManageableDeviceList>(node_, classId, children);
    }
    DexmoStatus open() override {
        OpenDumbStruct none;
        return run<WriteOp, OpenDumbStruct>(none);
    }
    DexmoStatus close() override {
        CloseDumbStruct none;
        return run<WriteOp, CloseDumbStruct>(none);
    }
    DexmoStatus readCsmiDeviceInfo(std::uint32_t, _DEXMO_CSMI_DEVICE_INFO* info) override { return run<ReadOp>(*info); }
    DexmoStatus readNonKestrelHostDeviceInfo(std::uint32_t, _DEXMO_NONKL_HOST_DEVICE_INFO* info) override { return run<ReadOp>(*info); }
    DexmoStatus readNonKestrelPhysicalDriveInfo(std::uint32_t, _DEXMO_NONKL_PHYS_DRV_INFO* info) override { return run<ReadOp>(*info); }
    DexmoStatus readFibreHbaInfo(std::uint32_t, _DEXMO_FIBRE_HBA_INFO* info) override { return run<ReadOp>(*info); }
    DexmoStatus readBmicInfo(std::uint32_t, _DEXMO_BMIC_INFO* info) override { return run<ReadOp>(*info); }
    DexmoStatus readDiskExtentInfo(std::uint32_t, _DEXMO_DISK_EXTENT_INFO* info) override { return run<ReadOp>(*info); }
    DexmoStatus readLvmNodeInfo(std::uint32_t, _DEXMO_LVMNODE_INFO* info) override { return run<ReadOp>(*info); }
    DexmoStatus readDriveInfo(std::uint32_t, _DEXMO_DRIVE_INFO* info) override { return run<ReadOp>(*info); }
    DexmoStatus readFibreDeviceInfo(std::uint32_t, _DEXMO_FIBRE_DEVICE_INFO* info) override { return run<ReadOp>(*info); }
    DexmoStatus readRemoteDeviceInfo(std::uint32_t, _DEXMO_REMOTE_DEVICE_INFO* info) override { return run<ReadOp>(*info); }
    DexmoStatus readPresenceInfo(std::uint32_t, _DEXMO_PRESENCE_INFO* info) override { return run<ReadOp>(*info); }
    DexmoStatus readScsiLunInfo(std::uint32_t, _DEXMO_SCSI_LUN_INFO* info) override { return run<ReadOp>(*info); }
    DexmoStatus readVersionInfo(std::uint32_t, _DEXMO_VERSION_INFO* info) override { return run<ReadOp>(*info); }
    DexmoStatus readHostDeviceInfo(std::uint32_t, _DEXMO_HOST_DEVICE_INFO* info) override { return run<ReadOp>(*info); }
    DexmoStatus readObjectInfo(std::uint32_t, _DEXMO_OBJECT_INFO* info) override { return run<ReadOp>(*info); }
    DexmoStatus deregisterNewDisk(std::uint32_t, _DEXMO_DEREG_NEW_DISK* info) override { return run<WriteOp>(*info); }
    DexmoStatus registerNewDisk(std::uint32_t, _DEXMO_REG_NEW_DISK* info) override { return run<WriteOp>(*info); }
    DexmoStatus writePassthruRequest(std::uint32_t subCode, _DEXMO_PASSTHRU_REQUEST* request) override {
        PassthruRequestStruct record = {subCode, request};
        return run<WriteOp, PassthruRequestStruct>(record);
    }
    DexmoStatus writeCsmiRequest(std::uint32_t subCode, _DEXMO_CSMI_REQUEST* request) override {
        CsmiRequestStruct record = {subCode, request};
        return run<WriteOp, CsmiRequestStruct>(record);
    }
    DexmoStatus sendScsiRequest(std::uint32_t subCode, _DEXMO_SCSI_REQUEST* request) override {
        ScsiRequestStruct record = {subCode, request};
        return run<WriteOp, ScsiRequestStruct>(record);
    }
    DexmoStatus readScsiAddressingInfo(std::uint32_t, _DEXMO_SCSI_ADDRESSING_INFO* info) override { return run<ReadOp>(*info); }

private:
    template <template <class, class> class Op, class A>
    DexmoStatus run(A& argument) {
        if (node_ == nullptr) {
            return kDXSErrUnsupported;
        }
        return node_->template dispatchAs<Op, T, A>(node_, argument);
    }

    ChainRef chain_;
    T* node_;
    std::string name_;
};
