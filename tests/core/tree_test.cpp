/*
 * Exercises how devices are linked into a tree, found, cloned, visited and let go, with Node<1> as
 * the main device type. Trees are built through Add or AddDevice, which set the parent, and
 * through AddChild where only the list matters. Ownership runs from parent to child by shared
 * pointers; tests hold further pointers so that a removed device can still be examined.
 * Associations are a second kind of link, which holds devices without being their parent.
 */
#include <gtest/gtest.h>

#include "core/device/device_association.h"
#include "test_devices.h"

namespace TreeTestFile {

using Core::AttributePair;
using Core::AttributeValue;
using Core::Device;
using Core::DeviceAssociation;
using Common::shared_ptr;
using namespace TestTree;

namespace {

typedef Node<1> N;

// A null device leaves the association empty, the case that AttachAssociation treats as a removal.
shared_ptr<DeviceAssociation> Association(const char* name, const shared_ptr<Device>& device)
{
    shared_ptr<DeviceAssociation> association(new DeviceAssociation(name));
    if (device)
        association->AddDevice(device);
    return association;
}

} // namespace

TEST(Device, AddDeviceAdoptsAndSharesTheParentMutex)
{
    shared_ptr<Device> root = N::MakeRoot();
    shared_ptr<Device> system = N::Make("ss", "ATTR_VALUE_TYPE_STORAGE_SYSTEM");
    // Switched before the system is adopted, so the tree splits into two locking areas: the
    // controller below shares the mutex of the system, not that of the root.
    N::Of(system).SetOwnMutex();
    ASSERT_TRUE(root->AddDevice(system));
    shared_ptr<Device> controller = N::Add(system, "ac");

    EXPECT_NE(system->GetMutex().get(), root->GetMutex().get());
    EXPECT_EQ(controller->GetMutex().get(), system->GetMutex().get());
    EXPECT_EQ(controller->GetParent().get(), system.get());
    EXPECT_EQ(controller->GetSelf().get(), controller.get());
    EXPECT_EQ(std::string(controller->GetAttributeString("ATTR_NAME_UNIQUE_ID").c_str()), "root/ss/ac");
    EXPECT_TRUE(root->HasEqualChild(N::Make("ss")));
    EXPECT_FALSE(controller->HasEqualChild(N::Make("x")));
}

TEST(Device, AddDeviceOfAnEqualDeviceMergesIntoTheExistingChild)
{
    shared_ptr<Device> root = N::MakeRoot();
    shared_ptr<Device> child = N::Add(root, "c");
    child->AddAttribute(AttributePair("ATTR_NAME_OLD_ONLY", "kept"));
    child->AddAttribute(AttributePair("ATTR_NAME_STATE", "old"));
    // Marked deleted first, so that the later IsAlive shows the merge bringing the child back to
    // life.
    N::Of(child).MarkDeleted(true);

    shared_ptr<Device> again = N::Make("c");
    again->AddAttribute(AttributePair("ATTR_NAME_STATE", "new"));
    again->AddPrivateAttribute(Core::PrivateAttributePair("RAW", Common::Any(Common::string("bytes"))));
    // False means merged, not adopted. STATE goes from old to new, OLD_ONLY survives because the
    // newcomer lacks it, and the private attribute comes over as well.
    EXPECT_FALSE(root->AddDevice(again));

    ASSERT_EQ(ChildKeys(*root).size(), 1u);
    EXPECT_EQ(root->ChildrenBegin()->get(), child.get());
    EXPECT_TRUE(child->IsAlive());
    EXPECT_TRUE(child->HasAttributeValue("ATTR_NAME_STATE", "new"));
    EXPECT_TRUE(child->HasAttributeValue("ATTR_NAME_OLD_ONLY", "kept"));
    EXPECT_TRUE(child->HasPrivateAttributeValue("RAW", "bytes"));
    EXPECT_FALSE(again->HasParent());
}

TEST(Device, RemoveDeviceMarksAndUnlinksTheSubtree)
{
    shared_ptr<Device> root = N::MakeRoot();
    shared_ptr<Device> child = N::Add(root, "c");
    shared_ptr<Device> grandchild = N::Add(child, "g");
    shared_ptr<Device> great = N::Add(grandchild, "gg");
    N::Add(root, "other");

    // The local pointers keep all three devices alive, which lets the checks read their state
    // after the tree has dropped them.
    root->RemoveDevice(child);

    EXPECT_EQ(ChildKeys(*root), std::vector<std::string>{"root/other"});
    // The removed device's own mark is the caller's to set.
    EXPECT_TRUE(child->IsAlive());
    EXPECT_FALSE(child->HasParent());
    EXPECT_FALSE(grandchild->IsAlive());
    EXPECT_FALSE(grandchild->HasParent());
    EXPECT_FALSE(great->IsAlive());
    EXPECT_FALSE(great->HasParent());
    EXPECT_EQ(child->ChildrenBegin(), child->ChildrenEnd());
    EXPECT_EQ(grandchild->ChildrenBegin(), grandchild->ChildrenEnd());
    // A node that is not a root finds its own pointer through its parent; once unlinked it answers
    // an empty one.
    EXPECT_FALSE(static_cast<bool>(grandchild->GetSelf()));
    EXPECT_FALSE(static_cast<bool>(grandchild->GetParent()));
}

TEST(Device, SelfPointerSharesOwnershipWithTheParentsHold)
{
    // A device's own pointer must keep it alive after the tree lets it go,
    // for a device adopted by AddDevice and for one of a cloned tree alike.
    shared_ptr<Device> root = N::MakeRoot();
    // Only a raw pointer is kept, so the tree is the sole owner until GetSelf gives out a second
    // hold.
    Device* child = N::Add(root, "c").get();
    N::Add(root, "d");
    shared_ptr<Device> self = child->GetSelf();
    ASSERT_EQ(self.get(), child);
    root->RemoveDevice(self);
    root = shared_ptr<Device>();
    // With the root gone, self is the last owner; a pointer that did not share the count would
    // read a destroyed node here.
    EXPECT_EQ(N::Of(self).Key(), "c");
    EXPECT_FALSE(static_cast<bool>(self->GetSelf()));

    shared_ptr<Device> tree = N::MakeRoot();
    N::Add(N::Add(tree, "a"), "b");
    shared_ptr<Device> copy = tree->CloneTree();
    Device* copiedA = copy->ChildrenBegin()->get();
    shared_ptr<Device> copiedB = (*copiedA->ChildrenBegin())->GetSelf();
    // Drops the copied root and a with it; b lives on through copiedB alone.
    copy = shared_ptr<Device>();
    EXPECT_EQ(N::Of(copiedB).Key(), "b");
}

TEST(Device, RemoveDeviceOfAForeignDeviceChangesNothing)
{
    shared_ptr<Device> root = N::MakeRoot();
    shared_ptr<Device> a = N::Add(root, "a");
    shared_ptr<Device> b = N::Add(root, "b");
    shared_ptr<Device> underB = N::Add(b, "x");

    // b is a sibling, not a child, of a. The answer is the end of a's list, and the links above
    // and below b stay.
    EXPECT_EQ(a->RemoveDevice(b), a->ChildrenEnd());
    EXPECT_TRUE(b->HasParent());
    EXPECT_TRUE(underB->IsAlive());
    EXPECT_EQ(ChildKeys(*b).size(), 1u);
}

TEST(DeviceComposite, ChildListKeepsOrderAndRemovesByIdentity)
{
    shared_ptr<Device> root = N::MakeRoot();
    EXPECT_EQ(root->ChildrenBegin(), root->ChildrenEnd());
    shared_ptr<Device> a = N::Make("a");
    shared_ptr<Device> b = N::Make("b");
    root->AddChild(a);
    root->AddChild(b);
    // AddChild does not look for duplicates, so the list is now a, b, a.
    root->AddChild(a);
    // An equal key is not enough for removal; the very object is needed. Removing a then takes the
    // first of its two entries and leaves b, a.
    EXPECT_EQ(root->RemoveChild(N::Make("a")), root->ChildrenEnd());
    root->RemoveChild(a);
    std::vector<Device*> left;
    for (Core::DeviceList::iterator it = root->ChildrenBegin(); it != root->ChildrenEnd(); ++it)
        left.push_back(it->get());
    EXPECT_EQ(left, (std::vector<Device*>{b.get(), a.get()}));
}

TEST(Device, LeafRefusesChildrenAndAnOrphanHasNoSelf)
{
    shared_ptr<Device> leaf(new Leaf("leaf"));
    EXPECT_EQ(leaf->ChildrenBegin(), leaf->ChildrenEnd());
    shared_ptr<Device> child = N::Make("c");
    EXPECT_FALSE(leaf->AddDevice(child));
    EXPECT_FALSE(child->HasParent());
    EXPECT_FALSE(static_cast<bool>(leaf->GetSelf()));
    EXPECT_FALSE(static_cast<bool>(leaf->GetParent()));
    EXPECT_FALSE(leaf->HasEqualChild(child));
}

TEST(Device, CloneTreeCopiesPublicStateWithNewMutexes)
{
    shared_ptr<Device> root = N::MakeRoot();
    shared_ptr<Device> system = N::Make("ss");
    N::Of(system).SetOwnMutex();
    root->AddDevice(system);
    shared_ptr<Device> controller = N::Add(system, "ac");
    shared_ptr<Device> drive = N::Add(controller, "pd");
    drive->AddAttribute(AttributePair("ATTR_NAME_SIZE", "100"));
    drive->AddPrivateAttribute(Core::PrivateAttributePair("RAW", Common::Any(Common::string("x"))));
    controller->AttachAssociation(Association("ASSOCIATION_UNASSIGNED_PHYSICAL_DRIVE", drive));

    // The clone starts in the middle of the tree, so its top has no parent although system has
    // one.
    shared_ptr<Device> copy = system->CloneTree();
    ASSERT_TRUE(static_cast<bool>(copy));
    EXPECT_FALSE(copy->HasParent());
    ASSERT_EQ(ChildKeys(*copy).size(), 1u);
    shared_ptr<Device> controllerCopy = *copy->ChildrenBegin();
    ASSERT_EQ(ChildKeys(*controllerCopy).size(), 1u);
    shared_ptr<Device> driveCopy = *controllerCopy->ChildrenBegin();

    EXPECT_NE(controllerCopy.get(), controller.get());
    EXPECT_NE(copy->GetMutex().get(), system->GetMutex().get());
    EXPECT_EQ(controllerCopy->GetMutex().get(), copy->GetMutex().get());
    EXPECT_EQ(driveCopy->GetMutex().get(), copy->GetMutex().get());
    EXPECT_EQ(driveCopy->GetParent().get(), controllerCopy.get());
    EXPECT_TRUE(driveCopy->HasAttributeValue("ATTR_NAME_SIZE", "100"));
    // Private attributes, associations and operations are absent from the copy. A copied
    // association would still point to the drive of the original tree.
    EXPECT_FALSE(driveCopy->HasPrivateAttribute("RAW"));
    EXPECT_FALSE(controllerCopy->HasAssociation("ASSOCIATION_UNASSIGNED_PHYSICAL_DRIVE"));
    EXPECT_EQ(controllerCopy->OperationsBegin(), controllerCopy->OperationsEnd());

    // The copied root answers its own self.
    shared_ptr<Device> rootCopy = root->CloneTree();
    EXPECT_EQ(rootCopy->GetSelf().get(), rootCopy.get());
    EXPECT_EQ(ChildKeys(*rootCopy).size(), 1u);
    EXPECT_NE(rootCopy->GetMutex().get(), root->GetMutex().get());
}

TEST(Device, AcceptVisitsChildrenBeforeTheirParent)
{
    class Order : public Core::VisitorDevice {
    public:
        using Core::VisitorDevice::Visit;
        Core::OperationReturn Visit(Device& device) override
        {
            // The key is read through GetSelf, which works only while the visited node is a root
            // or has a parent.
            seen.push_back(N::Of(device.GetSelf()).Key());
            return Core::OperationReturn();
        }
        std::vector<std::string> seen;
    };
    shared_ptr<Device> root = N::MakeRoot("r");
    shared_ptr<Device> s = N::Add(root, "s");
    N::Add(s, "a1");
    N::Add(s, "a2");
    N::Add(root, "t");
    Order order;
    root->Accept(order);
    // Children come first at each level: a1 and a2 before s, then the childless t, and the root
    // last.
    EXPECT_EQ(order.seen, (std::vector<std::string>{"a1", "a2", "s", "t", "r"}));
}

TEST(Device, AssociationsAreOnePerNameAndNeverEmpty)
{
    shared_ptr<Device> root = N::MakeRoot();
    shared_ptr<Device> array = N::Add(root, "array");
    shared_ptr<Device> d1 = N::Add(root, "d1");
    shared_ptr<Device> d2 = N::Add(root, "d2");

    shared_ptr<DeviceAssociation> first = Association("ASSOCIATION_DATA_DRIVE", d1);
    EXPECT_TRUE(array->AttachAssociation(first));
    EXPECT_TRUE(array->AttachAssociation(Association("ASSOCIATION_SPARE_DRIVE", d2)));
    shared_ptr<DeviceAssociation> second = Association("ASSOCIATION_DATA_DRIVE", d2);
    // Same name, so it takes the place of first; with the spare drive one the count below is 2,
    // not 3.
    EXPECT_TRUE(array->AttachAssociation(second));
    EXPECT_EQ(array->GetAssociation("ASSOCIATION_DATA_DRIVE").get(), second.get());

    int count = 0;
    for (Core::AssociationList::iterator it = array->AssociationsBegin(); it != array->AssociationsEnd(); ++it)
        ++count;
    EXPECT_EQ(count, 2);

    // An empty one removes the held one of that name and is not attached.
    EXPECT_FALSE(array->AttachAssociation(Association("ASSOCIATION_DATA_DRIVE", shared_ptr<Device>())));
    EXPECT_FALSE(array->HasAssociation("ASSOCIATION_DATA_DRIVE"));
    EXPECT_EQ(array->DetachAssociation(first), array->AssociationsEnd());

    array->RemoveAssociation("ASSOCIATION_SPARE_DRIVE");
    EXPECT_EQ(array->AssociationsBegin(), array->AssociationsEnd());
    EXPECT_FALSE(static_cast<bool>(array->GetAssociation("ASSOCIATION_SPARE_DRIVE")));
}

TEST(DeviceAssociation, ListsDevicesByIdentity)
{
    DeviceAssociation association("ASSOCIATION_ACTIVE_SPARE");
    EXPECT_EQ(std::string(association.GetName().c_str()), "ASSOCIATION_ACTIVE_SPARE");
    EXPECT_EQ(association.Size(), 0u);
    EXPECT_EQ(association.DevicesBegin(), association.DevicesEnd());

    shared_ptr<Device> a = N::Make("a");
    shared_ptr<Device> b = N::Make("b");
    association.AddDevice(a);
    association.AddDevice(b);
    // No check for duplicates here either: a, b, a has size 3, and removing a once leaves b, a.
    association.AddDevice(a);
    EXPECT_EQ(association.Size(), 3u);
    EXPECT_EQ(association.RemoveDevice(N::Make("a")), association.DevicesEnd());
    association.RemoveDevice(a);
    ASSERT_EQ(association.Size(), 2u);
    EXPECT_EQ(association.DevicesBegin()->get(), b.get());
}

TEST(DeviceAssociation, KeepsARemovedDeviceValid)
{
    shared_ptr<Device> root = N::MakeRoot();
    shared_ptr<Device> array = N::Add(root, "array");
    shared_ptr<DeviceAssociation> association;
    {
        // The local pointer ends with the block, and after RemoveDevice the association is the
        // remaining owner of the drive.
        shared_ptr<Device> drive = N::Add(root, "drive");
        N::Add(drive, "phy");
        association = Association("ASSOCIATION_DATA_DRIVE", drive);
        array->AttachAssociation(association);
        // Set by hand before the removal, since RemoveDevice marks only the devices below the one
        // it is given.
        N::Of(drive).MarkDeleted(true);
        root->RemoveDevice(drive);
    }
    // A copy of the pointer, not a reference: it has to keep the drive alive once the association
    // drops it.
    shared_ptr<Device> held = *association->DevicesBegin();
    EXPECT_FALSE(held->IsAlive());
    EXPECT_FALSE(held->HasParent());
    association->RemoveDevice(held);
    // Emptiness matters when attaching, so taking out the last device later leaves the association
    // attached with size 0.
    EXPECT_TRUE(array->HasAssociation("ASSOCIATION_DATA_DRIVE"));
    EXPECT_EQ(association->Size(), 0u);
}

}  // namespace TreeTestFile
