#pragma once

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

// Per child class: discovered yet, and the mutex that serialises its
// rediscovery.
struct DiscoveryState {
    bool discovered = false;
    Common::shared_ptr<OperatingSystem::Mutex> mutex;
};

struct DiscoveryStateBlock {
    std::uint8_t stateTag = kDexmoObjectAlive;
    std::map<std::uint32_t, DiscoveryState> classes;

    // One flag and one operating-system mutex per child class of the list.
    void build(std::uint32_t classCode);
    void clearFlags();
};

// The object behind the handle of one driver-side device. It owns its
// children by child class, rediscovers a class on first access, and keeps
// children's handles stable across rediscovery by matching names.
class DexmoSchemaObject : public DexmoAPIInterface {
public:
    DexmoSchemaObject(ManageableDevice* device, SchemaObjectObserver* observer);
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

    std::uint8_t stateTag_;
    DeviceRef device_;
    std::map<std::uint32_t, std::vector<DexmoSchemaObject*>> children_;
    SchemaObjectObserver* observer_;
    DiscoveryStateBlock discovery_;
    DexmoStatus status_;
};
