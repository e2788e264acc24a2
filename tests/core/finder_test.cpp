/*
 * Searches a small device tree upward, downward and at the start device alone, checking which
 * devices come back and in what order, then does the same for the lookup of a device's storage
 * domain. Each test builds a fresh tree, so deletions, type changes and moves do not reach the
 * next one. The number given to Find and FindAll is the direction: 1 goes up, 2 goes down, and 0
 * and 3 stay at the start device.
 */
#include <gtest/gtest.h>

#include "core/device/device_finder.h"
#include "test_devices.h"

namespace FinderTestFile {

using Core::AttributePair;
using Core::AttributeValue;
using Core::DeletedDeviceFinder;
using Core::Device;
using Core::DeviceFinder;
using Common::shared_ptr;
using namespace TestTree;

namespace {

typedef Node<2> N;

std::vector<std::string> Keys(Core::DeviceList& list)
{
    std::vector<std::string> keys;
    for (Core::DeviceList::iterator it = list.begin(); it != list.end(); ++it)
        keys.push_back(N::Of(*it).Key());
    return keys;
}

// root
//  +- ss (storage system)
//  |   +- ac (array controller)
//  |       +- a1 (array)  +- pd1 (drive)
//  |       +- a2 (array)  +- pd2 (drive)
//  +- hba
//      +- ac2 (array controller)
//          +- pd3 (drive)
struct Tree {
    // Members are built in the order they are declared, so a parent has to stand above its
    // children. That order also fixes the order of siblings, which the expected results rely on:
    // a1 before a2, ss before hba.
    shared_ptr<Device> root = N::MakeRoot();
    shared_ptr<Device> ss = N::Add(root, "ss", "ATTR_VALUE_TYPE_STORAGE_SYSTEM");
    shared_ptr<Device> ac = N::Add(ss, "ac", "ATTR_VALUE_TYPE_ARRAY_CONTROLLER");
    shared_ptr<Device> a1 = N::Add(ac, "a1", "ATTR_VALUE_TYPE_ARRAY");
    shared_ptr<Device> pd1 = N::Add(a1, "pd1", "ATTR_VALUE_TYPE_PHYSICAL_DRIVE");
    shared_ptr<Device> a2 = N::Add(ac, "a2", "ATTR_VALUE_TYPE_ARRAY");
    shared_ptr<Device> pd2 = N::Add(a2, "pd2", "ATTR_VALUE_TYPE_PHYSICAL_DRIVE");
    shared_ptr<Device> hba = N::Add(root, "hba", "ATTR_VALUE_TYPE_HBA");
    shared_ptr<Device> ac2 = N::Add(hba, "ac2", "ATTR_VALUE_TYPE_ARRAY_CONTROLLER");
    shared_ptr<Device> pd3 = N::Add(ac2, "pd3", "ATTR_VALUE_TYPE_PHYSICAL_DRIVE");
};

AttributePair Type(const char* type) { return AttributePair("ATTR_NAME_TYPE", AttributeValue(type)); }

} // namespace

TEST(DeviceFinder, SearchesUpForTheNearestAliveMatch)
{
    Tree t;
    DeviceFinder self(t.ac);
    self.AddAttribute(Type("ATTR_VALUE_TYPE_ARRAY_CONTROLLER"));
    EXPECT_EQ(self.Find(1).get(), t.ac.get());

    DeviceFinder up(t.pd1);
    up.AddAttribute(Type("ATTR_VALUE_TYPE_ARRAY_CONTROLLER"));
    EXPECT_EQ(up.Find(1).get(), t.ac.get());

    // A deleted ancestor ends the upward search.
    N::Of(t.a1).MarkDeleted(true);
    // The path runs pd1, a1, ac. The controller is still alive, but the walk stops at a1 and never
    // gets to it.
    EXPECT_FALSE(static_cast<bool>(up.Find(1)));

    DeviceFinder all(t.pd2);
    Core::DeviceList out;
    // FindAll appends to the list it is given, so the hba put in beforehand stays in front. With
    // no criteria every device on the way up matches, the start device and the root included.
    out.push_back(t.hba);
    all.FindAll(out, 1);
    EXPECT_EQ(Keys(out), (std::vector<std::string>{"hba", "pd2", "a2", "ac", "ss", "root"}));
}

TEST(DeviceFinder, SearchesDownInPreOrderAndSkipsDeletedSubtrees)
{
    Tree t;
    DeviceFinder drives(t.root);
    drives.AddAttribute(Type("ATTR_VALUE_TYPE_PHYSICAL_DRIVE"));
    EXPECT_EQ(drives.Find(2).get(), t.pd1.get());
    Core::DeviceList out;
    drives.FindAll(out, 2);
    EXPECT_EQ(Keys(out), (std::vector<std::string>{"pd1", "pd2", "pd3"}));

    // Marking a1 is enough to hide pd1 below it; the first drive in pre-order is then pd2.
    N::Of(t.a1).MarkDeleted(true);
    out.clear();
    drives.FindAll(out, 2);
    EXPECT_EQ(Keys(out), (std::vector<std::string>{"pd2", "pd3"}));
    EXPECT_EQ(drives.Find(2).get(), t.pd2.get());

    DeviceFinder fromDeleted(t.a1);
    fromDeleted.AddAttribute(Type("ATTR_VALUE_TYPE_PHYSICAL_DRIVE"));
    EXPECT_FALSE(static_cast<bool>(fromDeleted.Find(2)));

    // The deleted-device finder walks through them and collects them.
    DeletedDeviceFinder arrays(t.ac);
    // a2 is alive and is expected as well, so this finder takes deleted devices in addition to
    // live ones, not instead of them.
    arrays.AddAttribute(Type("ATTR_VALUE_TYPE_ARRAY"));
    out.clear();
    arrays.FindAll(out, 2);
    EXPECT_EQ(Keys(out), (std::vector<std::string>{"a1", "a2"}));
    DeletedDeviceFinder under(t.a1);
    under.AddAttribute(Type("ATTR_VALUE_TYPE_PHYSICAL_DRIVE"));
    out.clear();
    under.FindAll(out, 2);
    EXPECT_EQ(Keys(out), std::vector<std::string>{"pd1"});
}

TEST(DeviceFinder, AttributeCriteriaCompareTextsExactly)
{
    Tree t;
    t.pd1->AddAttribute(AttributePair("ATTR_NAME_NUMBER", "0"));
    t.pd2->AddAttribute(AttributePair("ATTR_NAME_NUMBER", "00"));

    DeviceFinder zero(t.root);
    // The number 0 is compared as the text "0", which equals the value of pd1 but not the "00" of
    // pd2.
    zero.AddAttribute(AttributePair("ATTR_NAME_NUMBER", AttributeValue(0u)));
    Core::DeviceList out;
    zero.FindAll(out, 2);
    EXPECT_EQ(Keys(out), std::vector<std::string>{"pd1"});

    // A second criterion of one name replaces the first.
    DeviceFinder type(t.root);
    type.AddAttribute(Type("ATTR_VALUE_TYPE_ARRAY"));
    // Were both types kept, the search would give either nothing or a1, a2 and hba; hba alone
    // shows that just the later one counts.
    type.AddAttribute(Type("ATTR_VALUE_TYPE_HBA"));
    out.clear();
    type.FindAll(out, 2);
    EXPECT_EQ(Keys(out), std::vector<std::string>{"hba"});

    // Any other direction tests the start device alone.
    DeviceFinder none(t.ss);
    out.clear();
    none.FindAll(out, 0);
    EXPECT_EQ(Keys(out), std::vector<std::string>{"ss"});
    EXPECT_EQ(none.Find(3).get(), t.ss.get());
}

TEST(DeviceFinder, OperationCriteriaAskTheDevice)
{
    Tree t;
    N::List().push_back(Operation<2>::Make("OPERATION_READ_X", Core::DeviceOperation::KIND_READ, 7));
    t.a2->CreateOperations();
    // CreateOperations lists only what the device already listed: none yet.
    DeviceFinder finder(t.root);
    finder.AddOperation("OPERATION_READ_X");
    Core::DeviceList out;
    finder.FindAll(out, 2);
    EXPECT_TRUE(out.empty());

    // Refresh takes the class list over into a2. The other devices share that list but were not
    // refreshed, so they do not match.
    t.a2->Refresh();
    finder.FindAll(out, 2);
    EXPECT_EQ(Keys(out), std::vector<std::string>{"a2"});
    // The list outlives this tree; an operation left in it could turn up at the devices of later
    // tests.
    N::List().clear();
}

TEST(FindStorageSystem, AnswersTheStorageDomain)
{
    Tree t;
    EXPECT_EQ(FindStorageSystem(t.ss).get(), t.ss.get());
    // pd1 passes the nearer controller ac because ss, a storage system, lies higher up. pd3 has no
    // storage system above it, so the nearest device of a domain type answers: ac2, ahead of hba.
    EXPECT_EQ(FindStorageSystem(t.pd1).get(), t.ss.get());
    EXPECT_EQ(FindStorageSystem(t.pd3).get(), t.ac2.get());
    EXPECT_EQ(FindStorageSystem(t.hba).get(), t.hba.get());
    EXPECT_FALSE(static_cast<bool>(FindStorageSystem(t.root)));
    EXPECT_FALSE(static_cast<bool>(FindStorageSystem(shared_ptr<Device>())));

    // The search stops at a deleted device: below one, a device answers
    // itself only when it is of a domain type.
    N::Of(t.ac).MarkDeleted(true);
    EXPECT_FALSE(static_cast<bool>(FindStorageSystem(t.pd1)));
    EXPECT_FALSE(static_cast<bool>(FindStorageSystem(t.ac)));
}

// The answer is kept at the device while the tree and its types stay: each
// change the walk up could see gives the answer a fresh walk would.
TEST(FindStorageSystem, FollowsEveryChangeAWalkUpCouldSee)
{
    Tree t;
    // These first lookups matter: they leave answers kept at pd1 and pd3, which the changes below
    // must then overturn.
    ASSERT_EQ(FindStorageSystem(t.pd1).get(), t.ss.get());
    ASSERT_EQ(FindStorageSystem(t.pd3).get(), t.ac2.get());

    t.pd1->AddAttribute(AttributePair("ATTR_NAME_STATUS", AttributeValue("FAILED")));
    t.ac->AddAttribute(AttributePair("ATTR_NAME_NAME", AttributeValue("renamed")));
    EXPECT_EQ(FindStorageSystem(t.pd1).get(), t.ss.get()) << "other attributes change no domain";

    t.ss->AddAttribute(Type("ATTR_VALUE_TYPE_ENCLOSURE"));
    EXPECT_EQ(FindStorageSystem(t.pd1).get(), t.ac.get()) << "the storage system lost its type";
    t.ss->RemoveAttribute("ATTR_NAME_TYPE");
    t.ac->RemoveAttribute("ATTR_NAME_TYPE");
    EXPECT_FALSE(static_cast<bool>(FindStorageSystem(t.pd1))) << "no domain type left above";
    t.a1->AddAttribute(Type("ATTR_VALUE_TYPE_HBA"));
    EXPECT_EQ(FindStorageSystem(t.pd1).get(), t.a1.get()) << "a nearer device took a domain type";

    EXPECT_EQ(FindStorageSystem(t.pd3).get(), t.ac2.get());
    t.hba->AddAttribute(Type("ATTR_VALUE_TYPE_STORAGE_SYSTEM"));
    EXPECT_EQ(FindStorageSystem(t.pd3).get(), t.hba.get()) << "a storage system outranks the nearer controller";
    N::Of(t.ac2).MarkDeleted(true);
    EXPECT_FALSE(static_cast<bool>(FindStorageSystem(t.pd3))) << "a deleted device ends the walk";
    N::Of(t.ac2).MarkDeleted(false);
    EXPECT_EQ(FindStorageSystem(t.pd3).get(), t.hba.get());

    // Moved under another parent: the new line up answers.
    shared_ptr<Device> moved = N::Add(t.ac, "moved", "ATTR_VALUE_TYPE_PHYSICAL_DRIVE");
    // ac lost its type above and gets it back here; ss still has none, so the controller is the
    // domain of the moved drive.
    t.ac->AddAttribute(Type("ATTR_VALUE_TYPE_ARRAY_CONTROLLER"));
    EXPECT_EQ(FindStorageSystem(moved).get(), t.ac.get());
    t.ac->RemoveDevice(moved);
    EXPECT_EQ(FindStorageSystem(moved).get(), static_cast<Device*>(nullptr)) << "no parent, no domain type";
    t.ac2->AddDevice(moved);
    EXPECT_EQ(FindStorageSystem(moved).get(), t.hba.get());
}

}  // namespace FinderTestFile
