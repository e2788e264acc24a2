/*
 * Carries the behaviour that nodes of the device tree share: adopting, merging, removing and
 * cloning children, and keeping associations and operation lists. AddDevice either links a new
 * child or folds it into a listed child it equals, while RemoveDevice takes a child's subtree
 * apart before unlisting it. Child storage itself is left to derived classes through
 * ChildrenBegin, ChildrenEnd, AddChild and RemoveChild. CreateOperations rebuilds the operation
 * lists and sets a pending flag; the write operations are then filtered once, by whichever reader
 * or caller comes first. Changes to the tree are announced through TreeChanged.
 */
#include "core/device/device.h"

#include "core/device/device_association.h"
#include "core/device/device_cast.h"
#include "core/device/device_lock.h"
#include "core/device/self_reference.h"
#include "core/device/tree_generation.h"
#include "core/operation/device_operation.h"
#include "core/operation/filter.h"
#include "core/operation/operation_registry.h"

namespace Core {

namespace {
// AddDevice writes this attribute anew after linking a child and after merging into one.
const char* const kUniqueId = "ATTR_NAME_UNIQUE_ID";
// The key that ties a refusal record to its operation; GetUnavailableOperation searches the
// records by it.
const char* const kOperationName = "ATTR_NAME_OPERATION_NAME";
} // namespace

DeviceSubscriber::~DeviceSubscriber() {}
DevicePublisher::~DevicePublisher() {}
DeviceAssociationSubscriber::~DeviceAssociationSubscriber() {}
OperationSource::~OperationSource() {}

// ---- predicate ---------------------------------------------------------

Device::ReenumeratePredicate::~ReenumeratePredicate() {}
bool Device::ReenumeratePredicate::ShouldAssociate(Common::shared_ptr<Device>, const Common::string&) const
{
    return true;
}
bool Device::ReenumeratePredicate::ShouldDiscover(Common::shared_ptr<Device>, const Common::string&) const
{
    return true;
}
bool Device::ReenumeratePredicate::ShouldRead(Common::shared_ptr<Device>, const Common::string&) const
{
    return true;
}
bool Device::ReenumeratePredicate::ShouldRecurse(Common::shared_ptr<Device>, int) const { return true; }
// The one base answer that is false, because the question is put the other way round: false means
// the refresh takes place.
bool Device::ReenumeratePredicate::SkipOperationRefresh() const { return false; }
bool Device::ReenumeratePredicate::ShouldRefreshOperation(Common::shared_ptr<Device>, const Common::string&) const
{
    return true;
}
bool Device::ReenumeratePredicate::ShouldMarkChildrenStale(Common::shared_ptr<Device>) const { return true; }

// ---- construction ------------------------------------------------------

Device::Device()
    : m_mutex(new Mutex()), m_useParentMutex(true), m_parent(nullptr), m_selfCount(nullptr), m_operationRefreshPending(false),
      m_deleted(false), m_domainGeneration(0), m_domainSteps(0), m_domainFound(false)
{
}

// Only the public attributes and the parent-mutex choice come from the other device. The copy gets
// a mutex of its own, no parent, and empty private attributes, associations and operation lists,
// so it stands outside any tree until it is adopted.
Device::Device(const Device& other)
    : AttributePublisher(), AttributeSource(other), DeviceSubscriber(), DeviceAssociationSubscriber(),
      OperationSource(), PrivateAttributeSource(), m_mutex(new Mutex()), m_useParentMutex(other.m_useParentMutex),
      m_parent(nullptr), m_selfCount(nullptr), m_operationRefreshPending(false), m_deleted(false),
      m_domainGeneration(0), m_domainSteps(0), m_domainFound(false)
{
}

Device::~Device()
{
    while (!m_associations.empty()) {
        m_associations.pop_front();
    }
    m_unavailableOperations.clear();
    m_operations.clear();
}

// ---- tree --------------------------------------------------------------

bool Device::IsAlive()
{
    // Public methods nest this lock, as HasOperation does when it calls GetOperation, so the mutex
    // has to let the thread that holds it take it again.
    DeviceMutexLock lock(*this);
    return !m_deleted;
}

bool Device::HasParent()
{
    DeviceMutexLock lock(*this);
    return m_parent != nullptr;
}

Common::shared_ptr<Device> Device::GetParent()
{
    DeviceMutexLock lock(*this);
    if (m_parent == nullptr) {
        return Common::shared_ptr<Device>();
    }
    // The pointer comes from the parent's own GetSelf. With the base GetSelf, a parent that is a
    // root yields an empty pointer, so an empty result here does not prove that HasParent is
    // false.
    return m_parent->GetSelf();
}

// The base device has no children. Begin and end are both default iterators, and the loops over
// children rely on these comparing equal.
DeviceList::iterator Device::ChildrenBegin()
{
    DeviceMutexLock lock(*this);
    return DeviceList::iterator();
}

DeviceList::iterator Device::ChildrenEnd()
{
    DeviceMutexLock lock(*this);
    return DeviceList::iterator();
}

void Device::Accept(VisitorDevice& visitor)
{
    DeviceMutexLock lock(*this);
    // Walks a copy of the list, so a visitor may add or remove children on the way, and the shared
    // pointers keep each child alive until its turn.
    DeviceList children;
    for (DeviceList::iterator it = ChildrenBegin(); it != ChildrenEnd(); ++it) {
        children.push_back(*it);
    }
    for (DeviceList::iterator it = children.begin(); it != children.end(); ++it) {
        (*it)->Accept(visitor);
    }
    // Comes last: a device is visited after all its descendants.
    visitor.Visit(*this);
}

bool Device::HasEqualChild(Common::shared_ptr<Device> candidate)
{
    DeviceMutexLock lock(*this);
    if (!candidate) {
        return false;
    }
    for (DeviceList::iterator it = ChildrenBegin(); it != ChildrenEnd(); ++it) {
        // The candidate is asked, not the child, in the same direction as AddDevice, so an Equals
        // that differs by class gives the same answer in both places.
        if (candidate->Equals(it->get())) {
            return true;
        }
    }
    return false;
}

Common::string Device::GetUniqueId()
{
    DeviceMutexLock lock(*this);
    return BuildUniqueId();
}

// The base answer matches any device. A class that keeps it is merged into the first child of
// whatever parent it is added to, so classes that can have siblings need their own Equals.
bool Device::Equals(Device*)
{
    DeviceMutexLock lock(*this);
    return true;
}

Common::shared_ptr<Device> Device::GetSelf()
{
    DeviceMutexLock lock(*this);
    // The count cell is usable only while the parent holds its pointer, which is why it is set
    // after AddChild and cleared before RemoveChild. The result shares ownership with the parent's
    // pointer instead of starting a second count. CloneTree sets the parent first, so in between
    // the sibling walk below answers.
    if (m_parent != nullptr && m_selfCount != nullptr) {
        return Common::shared_ptr<SelfReferenceAccess>::Share<Device>(this, m_selfCount);
    }
    if (m_parent != nullptr) {
        // The parent's end asked once: a device deep in a wide controller
        // walks many siblings here, and every walk up the tree comes by.
        const DeviceList::iterator end = m_parent->ChildrenEnd();
        for (DeviceList::iterator it = m_parent->ChildrenBegin(); it != end; ++it) {
            if (it->get() == this) {
                return *it;
            }
        }
    }
    return Common::shared_ptr<Device>();
}

bool Device::RecallDomain(std::uint64_t generation, std::uint32_t& steps, bool& found)
{
    DeviceMutexLock lock(*this);
    // Generation 0 marks an empty memory and misses even when 0 is asked for. A result kept under
    // generation 7 is returned for 7 and refused for 8; on a miss steps and found stay untouched.
    if (m_domainGeneration == 0 || m_domainGeneration != generation) {
        return false;
    }
    steps = m_domainSteps;
    found = m_domainFound;
    return true;
}

void Device::RememberDomain(std::uint64_t generation, std::uint32_t steps, bool found)
{
    DeviceMutexLock lock(*this);
    m_domainGeneration = generation;
    m_domainSteps = steps;
    m_domainFound = found;
}

bool Device::IsRediscoverable() { return true; }

void Device::SetDeleted(bool deleted)
{
    // The change is announced even when the flag already had this value.
    m_deleted = deleted;
    TreeChanged();
}

// Refuses by default; AddDevice then leaves the device without a parent link.
bool Device::AddChild(Common::shared_ptr<Device>) { return false; }

DeviceList::iterator Device::RemoveChild(Common::shared_ptr<Device>) { return DeviceList::iterator(); }

void Device::UpdateFrom(Common::shared_ptr<Device>) {}

void Device::ShareMutex(const Common::shared_ptr<Mutex>& mutex)
{
    // A device that takes a new mutex passes it on to the descendants that
    // shared its old one, so one mutex keeps guarding the whole subtree.
    Mutex* old = m_mutex.get();
    // The assignment may free the old mutex, so the old pointer is kept for comparison only and
    // must not be dereferenced.
    m_mutex = mutex;
    for (DeviceList::iterator it = ChildrenBegin(); it != ChildrenEnd(); ++it) {
        Device& child = **it;
        // A child that guards itself with another mutex ends the descent, and its subtree keeps
        // that mutex.
        if (child.m_useParentMutex && child.m_mutex.get() == old) {
            child.ShareMutex(mutex);
        }
    }
}

// True means that the device became a new child. False covers a null device, the device itself, a
// refusal by AddChild and a merge into an equal child, so false does not mean that nothing
// changed.
bool Device::AddDevice(Common::shared_ptr<Device> device)
{
    DeviceMutexLock lock(*this);
    if (!device || device.get() == this) {
        return false;
    }
    Device* found = nullptr;
    // The end asked once: a controller's every drive found walks its siblings
    // here, and a comparison changes no list.
    const DeviceList::iterator end = ChildrenEnd();
    for (DeviceList::iterator it = ChildrenBegin(); it != end; ++it) {
        if (device->Equals(it->get())) {
            found = it->get();
            break;
        }
    }
    if (found == nullptr) {
        // Done before AddChild, so the newcomer is already guarded by this tree's mutex when it
        // appears in the child list.
        if (device->m_useParentMutex) {
            device->ShareMutex(m_mutex);
        }
        device->m_deleted = false;
        TreeChanged();
        bool added = AddChild(device);
        // A device that refuses children gets no child, and the new device
        // no parent link that could outlive this device.
        if (added) {
            device->m_parent = this;
            device->m_selfCount = Common::shared_ptr<SelfReferenceAccess>::CountOf(device);
            TreeChanged();  // the link up is what a search by type walks
        }
        // Built after the parent link is set, so BuildUniqueId can draw on the parent.
        device->AddAttribute(AttributePair(kUniqueId, AttributeValue(device->GetUniqueId())));
        return added;
    }
    // The listed child may have a mutex of its own. Parent first, then child, is the lock order
    // here and in RemoveDevice; the reverse order elsewhere could deadlock.
    DeviceMutexLock childLock(*found);
    found->m_deleted = false;
    // On a merge the listed object stays in place and takes over the newcomer's data, so pointers
    // to it held elsewhere remain good. The id is written last, from the merged state.
    found->UpdateFrom(device);
    TreeChanged();
    found->AddAttributes(*device);
    found->AddPrivateAttributes(*device);
    found->AddAttribute(AttributePair(kUniqueId, AttributeValue(found->GetUniqueId())));
    return false;
}

DeviceList::iterator Device::RemoveDevice(Common::shared_ptr<Device> child)
{
    DeviceMutexLock lock(*this);
    bool listed = false;
    for (DeviceList::iterator it = ChildrenBegin(); child && it != ChildrenEnd(); ++it) {
        // Compares identity, not Equals: a device that merely equals a child is not removed.
        if (it->get() == child.get()) {
            listed = true;
            break;
        }
    }
    if (!listed) {
        // Not a child of this device: nothing of another subtree is touched.
        return ChildrenEnd();
    }
    DeviceMutexLock childLock(*child);
    // Copied first, because each RemoveDevice call below changes the child's own list.
    DeviceList grandchildren;
    for (DeviceList::iterator it = child->ChildrenBegin(); it != child->ChildrenEnd(); ++it) {
        grandchildren.push_back(*it);
    }
    for (DeviceList::iterator it = grandchildren.begin(); it != grandchildren.end(); ++it) {
        (*it)->m_deleted = true;
        TreeChanged();
        // Recurses, so the subtree is dismantled down to its leaves. Descendants are marked
        // deleted and unlinked; the removed child itself is unlinked, but its deleted flag is not
        // set here.
        child->RemoveDevice(*it);
    }
    // Both links go before the parent drops its pointer, so GetSelf cannot use a count cell the
    // parent no longer backs. The by-value parameter keeps the child alive until the return.
    child->m_parent = nullptr;
    child->m_selfCount = nullptr;
    return RemoveChild(child);
}

// A null device matches nothing and gives last, as does an empty range.
DeviceList::iterator FindEqualDevice(DeviceList::iterator first, DeviceList::iterator last,
                                     Common::shared_ptr<Device> device)
{
    for (; first != last; ++first) {
        if (device && device->Equals(first->get())) {
            return first;
        }
    }
    return last;
}

Common::shared_ptr<Device> Device::CloneTree()
{
    DeviceMutexLock lock(*this);
    Common::shared_ptr<Device> copy = Clone();
    if (!copy) {
        return copy;
    }
    // Clone may carry over links of the original, so the copy is stripped to a bare root before
    // its own children are attached.
    copy->m_parent = nullptr;
    copy->m_selfCount = nullptr;
    copy->m_associations.clear();
    while (copy->ChildrenBegin() != copy->ChildrenEnd()) {
        // RemoveChild, not RemoveDevice: children found here may be the original's own, and
        // RemoveDevice would cut their parent links and mark their descendants deleted. The loop
        // ends only if RemoveChild really shortens the list.
        copy->RemoveChild(*copy->ChildrenBegin());
    }
    for (DeviceList::iterator it = ChildrenBegin(); it != ChildrenEnd(); ++it) {
        Common::shared_ptr<Device> childCopy = (*it)->CloneTree();
        if (!childCopy) {
            // A child that cannot be cloned is left out together with its whole subtree.
            continue;
        }
        childCopy->m_parent = copy.get();
        if (childCopy->m_useParentMutex) {
            // Copies are built from the leaves up. For A over B over C, all using the parent
            // mutex, the copy of C first takes the mutex of B's copy; when B's copy takes that of
            // A's copy, ShareMutex hands it on to C's.
            childCopy->ShareMutex(copy->m_mutex);
        }
        // AddDevice is avoided here because it would merge siblings that compare equal, and the
        // copy would lose nodes.
        if (copy->AddChild(childCopy)) {
            childCopy->m_selfCount = Common::shared_ptr<SelfReferenceAccess>::CountOf(childCopy);
        }
    }
    return copy;
}

// ---- associations ------------------------------------------------------

AssociationList::iterator Device::AssociationsBegin()
{
    DeviceMutexLock lock(*this);
    return m_associations.begin();
}

AssociationList::iterator Device::AssociationsEnd()
{
    DeviceMutexLock lock(*this);
    return m_associations.end();
}

bool Device::HasAssociation(const Common::string& name)
{
    DeviceMutexLock lock(*this);
    return static_cast<bool>(GetAssociation(name));
}

bool Device::AttachAssociation(Common::shared_ptr<DeviceAssociation> association)
{
    DeviceMutexLock lock(*this);
    if (!association) {
        return false;
    }
    Common::shared_ptr<DeviceAssociation> existing = GetAssociation(association->GetName());
    if (existing) {
        // A name is held once: the newcomer replaces the old entry and goes to the end of the
        // list.
        DetachAssociation(existing);
    }
    // Checked after the detach, so attaching an empty association removes the one of that name and
    // returns false.
    if (association->Size() == 0) {
        return false;
    }
    m_associations.push_back(association);
    return true;
}

AssociationList::iterator Device::DetachAssociation(Common::shared_ptr<DeviceAssociation> association)
{
    DeviceMutexLock lock(*this);
    for (AssociationList::iterator it = m_associations.begin(); it != m_associations.end(); ++it) {
        // Matches by identity; an association that only shares the name stays.
        if (it->get() == association.get()) {
            return m_associations.erase(it);
        }
    }
    return m_associations.end();
}

Common::shared_ptr<DeviceAssociation> Device::GetAssociation(const Common::string& name)
{
    DeviceMutexLock lock(*this);
    for (AssociationList::iterator it = m_associations.begin(); it != m_associations.end(); ++it) {
        if ((*it)->GetName() == name) {
            return *it;
        }
    }
    return Common::shared_ptr<DeviceAssociation>();
}

void Device::RemoveAssociation(const Common::string& name)
{
    DeviceMutexLock lock(*this);
    Common::shared_ptr<DeviceAssociation> association = GetAssociation(name);
    if (association) {
        DetachAssociation(association);
    }
}

// ---- operation lists ---------------------------------------------------

void Device::AddUnavailableRecord(const FilterReturn& answer, const Common::string& operationName)
{
    // The record holds the filter's answer plus the operation's name, which is added last.
    Common::shared_ptr<AttributeSource> record(new AttributeSource());
    record->AddAttributes(answer);
    PublishAttribute(*record, AttributePair(kOperationName, AttributeValue(operationName)));
    m_unavailableOperations.push_back(record);
}

void Device::RefreshWriteOperations(const ReenumeratePredicate& predicate)
{
    DeviceMutexLock lock(*this);
    if (!m_operationRefreshPending) {
        return;
    }
    // Cleared before the filters run. A filter that asks this device for its operations comes back
    // into this method, and with the flag still set it would start the pass again without end. The
    // early return below leaves it cleared too, so only another CreateOperations brings a new
    // attempt.
    m_operationRefreshPending = false;
    Common::shared_ptr<Device> self = GetSelf();
    OperationRegistry* registry = DeviceCast<OperationRegistry>(this);
    // Without a pointer to itself the device cannot be handed to filters;
    // such a device outside any tree lists no write operation.
    if (!self || registry == nullptr) {
        return;
    }
    FilterAnswerScope answers;
    for (OperationList::iterator it = registry->OperationsBegin(); it != registry->OperationsEnd(); ++it) {
        Common::shared_ptr<DeviceOperation> operation = *it;
        if (!operation || operation->Kind() != DeviceOperation::KIND_WRITE) {
            continue;
        }
        Common::string name = operation->Name();
        // An operation the predicate declines lands in neither list, neither offered nor recorded
        // as refused.
        if (!predicate.ShouldRefreshOperation(self, name)) {
            continue;
        }
        FilterReturn answer = ApplyFilter(operation->Filter(), self);
        if (answer.IsAvailable()) {
            // The registry and this list share the same operation object, so arguments and context
            // from an earlier use are reset before it is offered again.
            operation->ClearArguments();
            operation->SetEnumerationContext(DefaultEnumerationContext());
            m_operations.push_back(operation);
        } else {
            AddUnavailableRecord(answer, name);
        }
    }
}

OperationList::iterator Device::OperationsBegin()
{
    DeviceMutexLock lock(*this);
    // The pending pass may append entries, so ask for the beginning before the end; OperationsEnd
    // does not start the pass.
    RefreshWriteOperations(ReenumeratePredicate());
    return m_operations.begin();
}

OperationList::iterator Device::OperationsEnd()
{
    DeviceMutexLock lock(*this);
    return m_operations.end();
}

bool Device::HasOperation(const Common::string& name)
{
    DeviceMutexLock lock(*this);
    return static_cast<bool>(GetOperation(name));
}

Common::shared_ptr<DeviceOperation> Device::GetOperation(const Common::string& name)
{
    DeviceMutexLock lock(*this);
    RefreshWriteOperations(ReenumeratePredicate());
    for (OperationList::iterator it = m_operations.begin(); it != m_operations.end(); ++it) {
        if (*it && (*it)->Name() == name) {
            return *it;
        }
    }
    return Common::shared_ptr<DeviceOperation>();
}

UnavailableOperationList::iterator Device::UnavailableOperationsBegin()
{
    DeviceMutexLock lock(*this);
    RefreshWriteOperations(ReenumeratePredicate());
    return m_unavailableOperations.begin();
}

UnavailableOperationList::iterator Device::UnavailableOperationsEnd()
{
    DeviceMutexLock lock(*this);
    return m_unavailableOperations.end();
}

bool Device::IsOperationUnavailable(const Common::string& name)
{
    DeviceMutexLock lock(*this);
    return static_cast<bool>(GetUnavailableOperation(name));
}

Common::shared_ptr<AttributeSource> Device::GetUnavailableOperation(const Common::string& name)
{
    DeviceMutexLock lock(*this);
    RefreshWriteOperations(ReenumeratePredicate());
    for (UnavailableOperationList::iterator it = m_unavailableOperations.begin();
         it != m_unavailableOperations.end(); ++it) {
        if ((*it)->GetAttributeString(kOperationName) == name) {
            return *it;
        }
    }
    return Common::shared_ptr<AttributeSource>();
}

void Device::CreateOperations()
{
    DeviceMutexLock lock(*this);
    // While a pass is pending the lists have already been reduced, so only the pass itself is left
    // to run. The flag being clear also means that the lookups in the loop below do not start one.
    if (!m_operationRefreshPending) {
        // Collected aside because HasOperation and GetUnavailableOperation still read the member
        // lists during the loop.
        OperationList operations;
        UnavailableOperationList records;
        OperationRegistry* registry = DeviceCast<OperationRegistry>(this);
        if (registry != nullptr) {
            for (OperationList::iterator it = registry->OperationsBegin(); it != registry->OperationsEnd(); ++it) {
                Common::shared_ptr<DeviceOperation> operation = *it;
                if (!operation) {
                    continue;
                }
                std::int32_t kind = operation->Kind();
                if (kind != DeviceOperation::KIND_READ && kind != DeviceOperation::KIND_DISCOVER) {
                    continue;
                }
                Common::string name = operation->Name();
                // Earlier outcomes of read and discover operations are kept, not filtered again.
                // With R listed, D refused, X in neither list and W a write operation, the lists
                // become R and the record of D; X stays out, and W is judged afresh by the pass.
                if (HasOperation(name)) {
                    operations.push_back(operation);
                } else if (IsOperationUnavailable(name)) {
                    records.push_back(GetUnavailableOperation(name));
                }
            }
        }
        // Without a registry both lists end up empty. Otherwise the kept operations stand in
        // registry order, and the write operations follow them.
        m_operations = operations;
        m_unavailableOperations = records;
        m_operationRefreshPending = true;
    }
    RefreshWriteOperations(ReenumeratePredicate());
}

} // namespace Core
