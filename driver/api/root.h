#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "driver/api/dexmo_api.h"
#include "driver/api/event_source.h"
#include "driver/api/kernel_mutex.h"
#include "driver/api/schema_object.h"
#include "driver/chain/routing.h"
#include "driver/marshal/manageable_device.h"

// Gathers every driver of one class type; the top device of its class.
class ClassDiscoverer : public ManageableDevice {
public:
    explicit ClassDiscoverer(std::uint32_t classType);
    ~ClassDiscoverer() override;

    void addDriver(ManageableDevice* driver) { drivers_.push_back(driver); }

    std::uint32_t getClassCode() override { return DX_CLASS_NONE; }
    std::uint32_t readClassType() override { return classType_; }
    std::string readName() override;
    // Asks every driver in load order; what the others found stays when one fails.
    DexmoStatus discover(std::uint32_t classId, ManageableDeviceList& children) override;

private:
    std::uint8_t stateTag_;
    std::list<ManageableDevice*> drivers_;
    std::uint32_t classType_;
};

// A flat view of every object of one class anywhere below a class type.
class DexmoDeviceClass : public DexmoAPIInterface, public SchemaObjectObserver {
public:
    explicit DexmoDeviceClass(ClassDiscoverer* discoverer);
    ~DexmoDeviceClass() override;

    DexmoStatus getChild(std::uint32_t classCode, std::uint32_t index, DexmoHandle* handle, std::uint32_t reserved1,
                         std::uint32_t reserved2) override;
    DexmoStatus read(std::uint32_t type, std::uint32_t subCode, void* buffer, std::uint32_t* size) override;
    DexmoAPIInterface* findObject(const std::string& name) override;

    void objectCreated(DexmoSchemaObject* object) override;
    void objectDestroyed(DexmoSchemaObject* object) override;

    // Forget what was discovered: the next access discovers again.
    void rediscover();
    // The same, unless this class was already rediscovered during the
    // current stretch of the running enumeration walk with nothing sent since
    // that could change what the drivers list: the discovery then is still
    // the one the walk needs.
    void rediscoverForWalk();

private:
    std::uint8_t stateTag_;
    std::uint32_t classType_;
    std::uint64_t rediscoveredWalk_ = 0;
    std::uint64_t rediscoveredChange_ = 0;
    DiscoveryStateBlock discovery_;
    std::map<std::uint32_t, std::vector<DexmoSchemaObject*>> objects_;
    KernelMutex objectsMutex_;
    DexmoSchemaObject* top_;
};

// The object behind the null handle.
class DexmoRoot : public DexmoAPIInterface, public DexmoEventSource {
public:
    static DexmoRoot* instance();
    // Ends the root and its objects. The process never calls it (the root
    // lives until exit); it lets a test build a different machine.
    static void teardown();

    explicit DexmoRoot(bool& success);
    ~DexmoRoot() override;

    DexmoStatus openClass(std::uint32_t classCode, DexmoHandle* handle, std::uint32_t reserved1,
                          std::uint32_t reserved2) override;
    DexmoStatus getChild(std::uint32_t classCode, std::uint32_t index, DexmoHandle* handle, std::uint32_t reserved1,
                         std::uint32_t reserved2) override;
    DexmoStatus read(std::uint32_t type, std::uint32_t subCode, void* buffer, std::uint32_t* size) override;
    DexmoStatus request(std::uint32_t code, std::uint32_t subCode, void* data, std::uint32_t* size, void* reserved,
                        std::uint32_t* reservedWord) override;
    DexmoStatus write(std::uint32_t code, std::uint32_t subCode, void* buffer, std::uint32_t* size) override;
    DexmoAPIInterface* findObject(const std::string& name) override;

    bool poll(const ReporterState& previous, ReporterState& next, const _DEXMO_EVENT_SUBSCRIPTION& request) override;

    std::vector<std::uint32_t> classTypes() const;

private:
    std::uint8_t classMapTag_;
    std::map<std::uint32_t, DexmoDeviceClass*> classes_;
};

// ---- Driver loading ----------------------------------------------------------------

namespace Driver {

// Seam to the back ends: each constructor builds its driver below `parent`
// (the operating-system object's self reference) and reports success.
struct BackEndConstructors {
    DefaultWindowsCissDriver* (*ciss)(ChainRef parent, bool& success);
    DefaultWindowsNonKestrel* (*nonKestrel)(ChainRef parent, bool& success);
    DefaultWindowsDorviDriver* (*dorvi)(ChainRef parent, bool& success);
    DefaultWindowsVarskDriver* (*varsk)(ChainRef parent, bool& success);
};
void setBackEndConstructors(const BackEndConstructors& constructors);

// Builds the drivers that load, in load order, each wrapped in its binding.
void loadDrivers(std::list<ManageableDevice*>& drivers);

}  // namespace Driver
