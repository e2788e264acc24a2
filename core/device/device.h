#pragma once

#include <cstdint>

#include "common/list.h"
#include "common/shared_ptr.h"
#include "common/string.h"
#include "common/synchronization.h"
#include "core/device/attribute_source.h"
#include "core/device/device_interfaces.h"
#include "core/operation/operation_return.h"

namespace Core {

class FilterReturn;

typedef Common::list<Common::shared_ptr<AttributeSource>> UnavailableOperationList;
typedef Common::list<OperationReturn> OperationReturnList;

// The abstract node of the device tree: a public and a private attribute
// bag, a parent and (for composites) children, the associations and the
// operations it offers or refuses. Every public method takes the device
// mutex, which a child adopted into a tree shares with its parent.
class Device : public AttributePublisher,
               public AttributeSource,
               public DeviceSubscriber,
               public DeviceAssociationSubscriber,
               public OperationSource,
               public PrivateAttributeSource {
public:
    typedef Common::Synchronization::RecursiveProcessMutex Mutex;

    // The yes/no questions that steer an enumeration. The base answers give
    // a full re-enumeration of the subtree.
    class ReenumeratePredicate {
    public:
        virtual ~ReenumeratePredicate();
        virtual bool ShouldAssociate(Common::shared_ptr<Device> device, const Common::string& operation) const;
        virtual bool ShouldDiscover(Common::shared_ptr<Device> device, const Common::string& operation) const;
        virtual bool ShouldRead(Common::shared_ptr<Device> device, const Common::string& operation) const;
        // pass: 0 while associations are cleared, 1 in every other step
        virtual bool ShouldRecurse(Common::shared_ptr<Device> device, int pass) const;
        virtual bool SkipOperationRefresh() const;
        virtual bool ShouldRefreshOperation(Common::shared_ptr<Device> device, const Common::string& operation) const;
        virtual bool ShouldMarkChildrenStale(Common::shared_ptr<Device> device) const;
    };

    virtual ~Device() = 0;

    virtual bool IsAlive();
    virtual bool HasParent();
    virtual Common::shared_ptr<Device> GetParent();
    virtual DeviceList::iterator ChildrenBegin();
    virtual DeviceList::iterator ChildrenEnd();
    virtual void Accept(VisitorDevice& visitor);
    virtual bool HasEqualChild(Common::shared_ptr<Device> candidate);
    virtual Common::string GetUniqueId();
    virtual bool Equals(Device* other);
    virtual Common::shared_ptr<Device> GetSelf();
    virtual UnavailableOperationList::iterator UnavailableOperationsBegin();
    virtual UnavailableOperationList::iterator UnavailableOperationsEnd();
    virtual bool IsOperationUnavailable(const Common::string& name);
    virtual Common::shared_ptr<AttributeSource> GetUnavailableOperation(const Common::string& name);
    virtual AssociationList::iterator AssociationsBegin();
    virtual AssociationList::iterator AssociationsEnd();
    virtual bool HasAssociation(const Common::string& name);
    virtual OperationReturn PerformOperation(Common::shared_ptr<DeviceOperation> operation);
    virtual OperationReturnList Refresh();
    virtual void CreateOperations();
    virtual OperationReturnList Reset();
    virtual OperationReturnList Reenumerate(const ReenumeratePredicate& predicate);
    virtual void UpdateFrom(Common::shared_ptr<Device> rediscovered);
    virtual OperationReturnList Enumerate(const ReenumeratePredicate& predicate);
    virtual Common::string BuildUniqueId() = 0;
    virtual Common::shared_ptr<Device> Clone() = 0;
    virtual bool IsRediscoverable();
    virtual bool AddChild(Common::shared_ptr<Device> child);
    virtual DeviceList::iterator RemoveChild(Common::shared_ptr<Device> child);

    // DeviceSubscriber
    bool AddDevice(Common::shared_ptr<Device> device) override;
    DeviceList::iterator RemoveDevice(Common::shared_ptr<Device> child) override;

    // DeviceAssociationSubscriber
    bool AttachAssociation(Common::shared_ptr<DeviceAssociation> association) override;
    AssociationList::iterator DetachAssociation(Common::shared_ptr<DeviceAssociation> association) override;
    Common::shared_ptr<DeviceAssociation> GetAssociation(const Common::string& name);
    void RemoveAssociation(const Common::string& name);

    // OperationSource
    OperationList::iterator OperationsBegin() override;
    OperationList::iterator OperationsEnd() override;
    bool HasOperation(const Common::string& name) override;
    Common::shared_ptr<DeviceOperation> GetOperation(const Common::string& name) override;

    Common::shared_ptr<Device> CloneTree();

    // Tells the subscribers of the before-re-enumeration event about this
    // device; for classes that replace Reenumerate.
    void PublishBeforeReenumerate();

    // The storage domain last found for this device (FindStorageSystem): how
    // many steps up it stands, or none; kept while the type generation that
    // was current then stays.
    bool RecallDomain(std::uint64_t generation, std::uint32_t& steps, bool& found);
    void RememberDomain(std::uint64_t generation, std::uint32_t steps, bool found);

    // The device mutex, for callers that must hold it across several calls.
    Common::shared_ptr<Mutex> GetMutex() const { return m_mutex; }
    bool UsesParentMutex() const { return m_useParentMutex; }

protected:
    Device();
    Device(const Device& other);
    Device& operator=(const Device&) = delete;

    void SetUseParentMutex(bool use) { m_useParentMutex = use; }
    void SetDeleted(bool deleted);

private:
    friend class DeviceWalk;
    friend class DeviceMutexLock;

    // Runs the write-operation pass when it is pending.
    void RefreshWriteOperations(const ReenumeratePredicate& predicate);
    void AddUnavailableRecord(const FilterReturn& answer, const Common::string& operationName);
    void ShareMutex(const Common::shared_ptr<Mutex>& mutex);

    Common::shared_ptr<Mutex> m_mutex;
    bool m_useParentMutex;
    Device* m_parent;
    // The count cell of the parent's pointer to this device while the parent
    // holds it, so that the device hands out its own pointer without walking
    // its siblings.
    Common::SharedCount* m_selfCount;
    OperationList m_operations;
    bool m_operationRefreshPending;
    AssociationList m_associations;
    UnavailableOperationList m_unavailableOperations;
    bool m_deleted;
    std::uint64_t m_domainGeneration;  // 0: nothing kept
    std::uint32_t m_domainSteps;
    bool m_domainFound;
};

} // namespace Core

// "%f" text of a float, as results carry timings.
Common::string FloatToString(const float& value);

namespace Core {

// The first position of the range whose device the given device Equals.
DeviceList::iterator FindEqualDevice(DeviceList::iterator first, DeviceList::iterator last,
                                     Common::shared_ptr<Device> device);

} // namespace Core
