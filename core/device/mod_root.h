#pragma once

#include <cstdint>

#include "common/allocator.h"
#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/device_composite.h"
#include "core/device/self_reference.h"
#include "core/operation/operation_registry.h"

namespace Schema {

class ModRoot;

// The visitor interface of operations that act on the tree root.
class VisitorModRoot {
public:
    virtual ~VisitorModRoot();
    virtual Core::OperationReturn Visit(ModRoot& root) = 0;
};

// The root of every device tree. It carries the library's identity and is
// where the discover operations for storage systems, controllers and host
// bus adapters run. Every pointer to a root shares the count of its own
// self reference, so a root must be reached through GetSelf or Clone.
class ModRoot : public Core::DeviceComposite,
                public DeviceOperationRegistry<ModRoot>,
                public Common::LocalStaticAllocator<ModRoot, 1, 8> {
public:
    ModRoot();
    ModRoot(const ModRoot& other);
    ~ModRoot() override;

    using Common::LocalStaticAllocator<ModRoot, 1, 8>::operator new;
    using Common::LocalStaticAllocator<ModRoot, 1, 8>::operator delete;

    bool Equals(Core::Device* other) override;
    Common::shared_ptr<Core::Device> GetSelf() override;
    Common::string BuildUniqueId() override;
    Common::shared_ptr<Core::Device> Clone() override;
    Core::OperationReturn AcceptOperation(Core::VisitorDevice& visitor) override;

private:
    Common::string m_uniqueId;
    Core::SelfReference<ModRoot> m_self;
};

} // namespace Schema

namespace Core {

// Hands out the one root of the process: made and refreshed by the first
// request, the same object for every later one.
class DeviceFactory {
public:
    virtual Common::shared_ptr<Device> CreateRoot();
    virtual ~DeviceFactory();
};

} // namespace Core

// The byte as unsigned decimal text.
Common::string UInt8ToString(const unsigned char& value);
