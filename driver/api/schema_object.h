#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/shared_ptr.h"
#include "driver/api/dexmo_api.h"
#include "driver/api/os_interface.h"
#include "driver/marshal/device_ref.h"

class DexmoSchemaObject;

// Told of every device object's creation and destruction (the device class).
class SchemaObjectObserver {
public:
    virtual void objectCreated(DexmoSchemaObject* object) = 0;
    virtual void objectDestroyed(DexmoSchemaObject* object) = 0;
    virtual ~SchemaObjectObserver() {}
};

// Per child class: when it was last discovered (0: never), and the mutex
// that serialises its rediscovery.
struct DiscoveryState {
    // Read and set without a lock, as the flag was.
    std::atomic<std::uint64_t> discoveredAt{0};
    Common::shared_ptr<OperatingSystem::Mutex> mutex;
};

// The discovered flags of one object. A flag holds while its class was
// discovered after the block (and, for a device object, every block above
// it) was last cleared: clearing a whole subtree is one stamp at its top,
// not a walk over every flag below.
struct DiscoveryStateBlock {
    std::uint8_t stateTag = kDexmoObjectAlive;
    std::atomic<std::uint64_t> clearedAt{0};
    std::map<std::uint32_t, DiscoveryState> classes;

    // One flag and one operating-system mutex per child class of the list.
    void build(std::uint32_t classCode);
    void clearFlags();
    // `horizon`: the latest clearing that applies to this block.
    static bool discovered(const DiscoveryState& state, std::uint64_t horizon) {
        return state.discoveredAt.load(std::memory_order_relaxed) > horizon;
    }
    static void setDiscovered(DiscoveryState& state);
};

// The object behind the handle of one driver-side device. It owns its
// children by child class, rediscovers a class on first access, and keeps
// children's handles stable across rediscovery by matching names.
class DexmoSchemaObject : public DexmoAPIInterface {
public:
    DexmoSchemaObject(ManageableDevice* device, SchemaObjectObserver* observer, DexmoSchemaObject* parent = nullptr);
    ~DexmoSchemaObject() override;

    DexmoStatus openClass(std::uint32_t classCode, DexmoHandle* handle, std::uint32_t reserved1,
                          std::uint32_t reserved2) override;
    DexmoStatus close() override;
    DexmoStatus getChild(std::uint32_t classCode, std::uint32_t index, DexmoHandle* handle, std::uint32_t reserved1,
                         std::uint32_t reserved2) override;
    DexmoStatus read(std::uint32_t type, std::uint32_t subCode, void* buffer, std::uint32_t* size) override;
    DexmoStatus request(std::uint32_t code, std::uint32_t subCode, void* data, std::uint32_t* size, void* reserved,
                        std::uint32_t* reservedWord) override;
    DexmoStatus write(std::uint32_t code, std::uint32_t subCode, void* buffer, std::uint32_t* size) override;
    DexmoAPIInterface* findObject(const std::string& name) override;

    // Clears every discovered flag here and below: the next getChild of any
    // class rediscovers it.
    void markStale();

    DexmoStatus status() const { return status_; }
    // A counted copy of the device reference (taken under its mutex).
    DeviceRef device() const { return device_; }

private:
    void rediscover(std::uint32_t childClass);
    // The latest clearing of the flags here or at any object above.
    std::uint64_t staleHorizon() const;

    std::uint8_t stateTag_;
    DexmoSchemaObject* parent_;
    DeviceRef device_;
    std::map<std::uint32_t, std::vector<DexmoSchemaObject*>> children_;
    SchemaObjectObserver* observer_;
    DiscoveryStateBlock discovery_;
    DexmoStatus status_;
};
