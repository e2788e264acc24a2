#pragma once

// The base of the operations that link a device to the devices of one type
// that a rule accepts, and the walk that gathers the candidates and makes
// the links. Each run builds its rules as locals; the operation object
// itself holds no per-run state.

#include <cstdint>

#include "common/allocator.h"
#include "common/list.h"
#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/device.h"
#include "core/device/device_association.h"
#include "core/device/device_interfaces.h"
#include "core/operation/device_operation.h"

namespace Core {

// Hands an association to its owner, as DevicePublisher hands a device.
class DeviceAssociationPublisher {
public:
    virtual ~DeviceAssociationPublisher();

protected:
    static bool PublishAssociation(DeviceAssociationSubscriber& owner, Common::shared_ptr<DeviceAssociation> association);
};

class DeviceAssociationOperation : public DeviceOperation, public DeviceAssociationPublisher {
public:
    // The rule that decides each link of one association name.
    class AssociationPredicate : public Common::GlobalStaticAllocator {
    public:
        enum Flags { LIST_IN_CANDIDATE = 1, LIST_IN_SOURCE = 2, LIST_BOTH = 3 };

        AssociationPredicate(const Common::string& name, int flags) : m_name(name), m_flags(flags) {}
        virtual ~AssociationPredicate();
        virtual bool IsAssociated(Common::shared_ptr<Device> source, Common::shared_ptr<Device> candidate) = 0;

        const Common::string& GetName() const { return m_name; }
        int GetFlags() const { return m_flags; }

    private:
        Common::string m_name;
        int m_flags;
    };

    typedef Common::list<AssociationPredicate*> PredicateList;

    explicit DeviceAssociationOperation(const Common::string& targetType);
    ~DeviceAssociationOperation() override;

    std::int32_t GetKind() const override;
    const Common::string& GetTargetType() const { return m_targetType; }

    // The number of links requested, also those already present. An empty
    // root means the tree root above the source.
    int Associate(Common::shared_ptr<Device> source, AssociationPredicate& predicate, Common::shared_ptr<Device> root);
    int AssociateAll(Common::shared_ptr<Device> source, PredicateList& predicates, Common::shared_ptr<Device> root);

    // Lists the device once in the owner's association of that name.
    void AddToAssociation(const Common::string& name, Common::shared_ptr<Device> owner,
                          Common::shared_ptr<Device> device);

private:
    Common::string m_targetType;
};

// The tree root above the device; empty when there is none.
Common::shared_ptr<Device> FindTreeRoot(Common::shared_ptr<Device> device);

} // namespace Core
