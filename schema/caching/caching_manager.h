#pragma once

// The host-side SSD caching software in the device tree: the caching manager
// and its cache volume arrays, cache volumes and data volumes. None of them
// is reached through a controller; what discovery learned of them is in
// their attributes.

#include "command/ata/ata_command.h"
#include "command/scsi/scsi_command.h"
#include "common/allocator.h"
#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/device_composite.h"
#include "schema/frame/device_class.h"

namespace Schema {

class CachingManager;
class CachingManagerCVA;
class CachingManagerCacheVol;
class CachingManagerDataVol;

class VisitorCachingManager {
public:
    virtual ~VisitorCachingManager();
    virtual Core::OperationReturn Visit(CachingManager& device) = 0;
};

class VisitorCachingManagerCVA {
public:
    virtual ~VisitorCachingManagerCVA();
    virtual Core::OperationReturn Visit(CachingManagerCVA& device) = 0;
};

class VisitorCachingManagerCacheVol {
public:
    virtual ~VisitorCachingManagerCacheVol();
    virtual Core::OperationReturn Visit(CachingManagerCacheVol& device) = 0;
};

class VisitorCachingManagerDataVol {
public:
    virtual ~VisitorCachingManagerDataVol();
    virtual Core::OperationReturn Visit(CachingManagerDataVol& device) = 0;
};

// What the four classes share: a key given at construction, sameness by
// class and key, and a refresh that keeps only the new discovery's public
// attributes. X names the class's type value, tag and visitor.
template <class X>
class CachingDevice : public Common::CloneableInherit<Core::DeviceComposite, Common::shared_ptr<Core::Device>, X>,
                      public ConcreteDXDevice,
                      public ConcreteSCSIDevice,
                      public DeviceOperationRegistry<X>,
                      public Common::LocalStaticAllocator<X, 3, 8> {
public:
    const Common::string& GetKey() const { return m_key; }

    bool Equals(Core::Device* other) override
    {
        X* same = dynamic_cast<X*>(other);
        return same != nullptr && same->GetKey() == m_key;
    }

    void UpdateFrom(Common::shared_ptr<Core::Device>) override { this->ClearAttributes(); }

    Common::string BuildUniqueId() override { return Common::string(X::kTag) + m_key; }

    Core::OperationReturn AcceptOperation(Core::VisitorDevice& visitor) override
    {
        return AcceptVisitor<typename X::Visitor>(static_cast<X&>(*this), visitor);
    }

protected:
    CachingDevice(DexmoHandle handle, const Common::string& key)
        : ConcreteDXDevice(handle), ConcreteSCSIDevice(handle), m_key(key)
    {
        Core::AttributePublisher::PublishAttribute(
            *this, Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue(X::kTypeValue)));
    }
    CachingDevice(const CachingDevice& other)
        : Common::CloneableInherit<Core::DeviceComposite, Common::shared_ptr<Core::Device>, X>(other),
          ConcreteDXDevice(other), ConcreteSCSIDevice(other), DeviceOperationRegistry<X>(),
          Common::LocalStaticAllocator<X, 3, 8>(), m_key(other.m_key)
    {
    }
    ~CachingDevice() override {}

private:
    Common::string m_key;
};

#define ZRN_CACHING_DEVICE_CLASS(NAME)                                             \
    class NAME : public CachingDevice<NAME> {                                       \
    public:                                                                         \
        typedef Visitor##NAME Visitor;                                              \
        static const char* const kTypeValue;                                        \
        static const char* const kTag;                                              \
        NAME(DexmoHandle handle, const Common::string& key) : CachingDevice<NAME>(handle, key) {} \
        NAME(const NAME& other) : CachingDevice<NAME>(other) {}                     \
        ~NAME() override;                                                           \
    }

// The caching manager itself; its discovery names it "Harpvale".
ZRN_CACHING_DEVICE_CLASS(CachingManager);
// A cache volume array: a cache volume bound to a data volume.
ZRN_CACHING_DEVICE_CLASS(CachingManagerCVA);
// A volume that can serve as cache.
ZRN_CACHING_DEVICE_CLASS(CachingManagerCacheVol);
// A volume that can be cached.
ZRN_CACHING_DEVICE_CLASS(CachingManagerDataVol);

#undef ZRN_CACHING_DEVICE_CLASS

} // namespace Schema
