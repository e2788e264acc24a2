/*
 * Links a source device to the devices of one type that a predicate accepts, recording each link
 * in a named association list on the device that owns it. Associate settles the root, collects the
 * candidates beneath it, asks the predicate about each and passes the accepted pairs to
 * AddToAssociation. That method extends the owner's list or builds a new one and hands it over
 * through PublishAssociation. AssociateAll repeats the walk for several predicates under one root.
 */
#include "operations/association/device_association_operation.h"


#include "core/device/device_finder.h"

namespace Core {

DeviceAssociationPublisher::~DeviceAssociationPublisher() {}

bool DeviceAssociationPublisher::PublishAssociation(DeviceAssociationSubscriber& owner,
                                                    Common::shared_ptr<DeviceAssociation> association)
{
    return owner.AttachAssociation(association);
}

DeviceAssociationOperation::AssociationPredicate::~AssociationPredicate() {}

DeviceAssociationOperation::DeviceAssociationOperation(const Common::string& targetType)
    : DeviceOperation(7), m_targetType(targetType)
{
}

DeviceAssociationOperation::~DeviceAssociationOperation() {}

std::int32_t DeviceAssociationOperation::GetKind() const
{
    return KIND_ASSOCIATION;
}

Common::shared_ptr<Device> FindTreeRoot(Common::shared_ptr<Device> device)
{
    if (!device) {
        return Common::shared_ptr<Device>();
    }
    DeviceFinder finder(device);
    // The match is on the type attribute, and direction 1 searches upwards from the device, while
    // the 2 in Associate searches downwards.
    finder.AddAttribute(AttributePair("ATTR_NAME_TYPE", AttributeValue("ATTR_VALUE_TYPE_MOD_ROOT")));
    return finder.Find(1);
}

// The result counts list requests, not new entries: three accepted candidates under LIST_BOTH give
// 6, and a second run with the same answers gives 6 again although nothing is added.
int DeviceAssociationOperation::Associate(Common::shared_ptr<Device> source, AssociationPredicate& predicate,
                                          Common::shared_ptr<Device> root)
{
    if (!root) {
        root = FindTreeRoot(source);
    }
    if (!root || !source) {
        return 0;
    }
    DeviceList candidates;
    {
        DeviceFinder finder(root);
        finder.AddAttribute(AttributePair("ATTR_NAME_TYPE", AttributeValue(m_targetType)));
        finder.FindAll(candidates, 2);
    }
    int count = 0;
    for (DeviceList::iterator it = candidates.begin(); it != candidates.end(); ++it) {
        // The source is not filtered out of the candidates, so a predicate whose target type is
        // also the source's type must itself refuse a self link.
        if (!predicate.IsAssociated(source, *it)) {
            continue;
        }
        if ((predicate.GetFlags() & AssociationPredicate::LIST_IN_SOURCE) != 0) {
            AddToAssociation(predicate.GetName(), source, *it);
            ++count;
        }
        // Tested separately from the flag above, so LIST_BOTH (3) takes both branches and each
        // device lists the other under the same name.
        if ((predicate.GetFlags() & AssociationPredicate::LIST_IN_CANDIDATE) != 0) {
            AddToAssociation(predicate.GetName(), *it, source);
            ++count;
        }
    }
    return count;
}

int DeviceAssociationOperation::AssociateAll(Common::shared_ptr<Device> source, PredicateList& predicates,
                                             Common::shared_ptr<Device> root)
{
    // Resolving the root here spares Associate a climb up the tree for each predicate.
    if (!root) {
        root = FindTreeRoot(source);
    }
    if (!root) {
        return 0;
    }
    int count = 0;
    for (PredicateList::iterator it = predicates.begin(); it != predicates.end(); ++it) {
        if (*it != nullptr) {
            count += Associate(source, **it, root);
        }
    }
    return count;
}

void DeviceAssociationOperation::AddToAssociation(const Common::string& name, Common::shared_ptr<Device> owner,
                                                  Common::shared_ptr<Device> device)
{
    if (!owner || !device) {
        return;
    }
    if (owner->HasAssociation(name)) {
        Common::shared_ptr<DeviceAssociation> association = owner->GetAssociation(name);
        if (association) {
            for (DeviceList::iterator it = association->DevicesBegin(); it != association->DevicesEnd(); ++it) {
                // Duplicates are judged by object identity, not by comparing attributes.
                if (it->get() == device.get()) {
                    return;
                }
            }
            association->AddDevice(device);
            return;
        }
    }
    // Reached when the owner has no association of this name, or reports one but returns an empty
    // pointer.
    DeviceAssociation* made = new DeviceAssociation(name);
    if (made == nullptr) {
        return;
    }
    Common::shared_ptr<DeviceAssociation> association(made);
    // The owner refuses an empty association: fill it first.
    association->AddDevice(device);
    PublishAssociation(*owner, association);
}

} // namespace Core
