// The association walk and the association operations on hand-built trees.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "command/bmic/drive_map.h"
#include "common/map.h"
#include "core/device/device_association.h"
#include "operations/association/association_operations.h"
#include "operations/association/device_association_operation.h"
#include "schema/adapter/host_bus_adapter.h"
#include "schema/array/array.h"
#include "schema/controller/array_controller.h"
#include "schema/drive/logical_drive.h"
#include "schema/drive/physical_drive.h"
#include "schema/storage/storage_system.h"
#include "tests/operations/operations_test_support.h"

namespace AssociationOperationsTestFile {

using namespace OperationsTest;

namespace {

typedef Common::shared_ptr<Core::Device> DevicePtr;

// Makes a handle from a plain number, so a test can give a controller and its storage system entry
// the same value, such as 0x21.
DexmoHandle Handle(std::uintptr_t value)
{
    return reinterpret_cast<DexmoHandle>(value);
}

// The new device gets its shared owner before it joins the parent, and the same pointer is
// returned. The argument must be freshly allocated and not owned elsewhere.
DevicePtr Adopt(const DevicePtr& parent, Core::Device* device)
{
    DevicePtr child(device);
    parent->AddDevice(child);
    return child;
}

void Set(const DevicePtr& device, const char* name, const char* value)
{
    device->AddAttribute(Core::AttributePair(name, Core::AttributeValue(value)));
}

// The default handle suits controllers outside a storage system; below one, the tests pass 0x21,
// which matches the entry made in NewBox, or 0x22, which does not.
DevicePtr Controller(const DevicePtr& parent, const char* key, std::uintptr_t handle = 0x10)
{
    return Adopt(parent, new Schema::ArrayController(Handle(handle), 0, 32, 128, key));
}

// In these tests kind 0 is a data drive, 1 a spare and 2 an unassigned drive.
DevicePtr Drive(const DevicePtr& parent, std::uint16_t number, std::int32_t kind = 0)
{
    return Adopt(parent, new Schema::PhysicalDrive(Handle(0x10), number, kind));
}

DevicePtr Logical(const DevicePtr& parent, std::uint16_t number)
{
    return Adopt(parent, new Schema::LogicalDrive(number, "0", "0", "0", "0", Handle(0x10), 0, ""));
}

// Turns the lists into bit maps, so the order in which a test names the drives is lost. The
// logical drive map stays empty, as the associations tested here go by the physical ones.
DevicePtr ArrayOn(const DevicePtr& parent, std::initializer_list<int> data, std::initializer_list<int> spares = {},
                  std::initializer_list<int> transient = {})
{
    PhysicalDriveMap dataMap, spareMap, transientMap, none;
    for (int n : data) dataMap.SetBit(n);
    for (int n : spares) spareMap.SetBit(n);
    for (int n : transient) transientMap.SetBit(n);
    return Adopt(parent, new Schema::Array(0, LogicalDriveMap(), dataMap, transientMap, spareMap, none, none,
                                           Schema::VolumeList(), 0, false));
}

// Ties a controller handle to the handle of the host adapter it is reached through; the
// interconnect test depends on this pair.
Schema::StorageSystem::ControllerEntry Entry(const char* key, std::uintptr_t controller, std::uintptr_t host)
{
    Schema::StorageSystem::ControllerEntry entry;
    entry.controllerHandle = Handle(controller);
    entry.hostHandle = Handle(host);
    entry.key = key;
    return entry;
}

// Returns an unowned pointer that the caller must hand to Adopt at once. Tests that need
// StorageSystem methods keep the raw pointer as well, which stays valid as long as the tree holds
// the box.
Schema::StorageSystem* NewBox()
{
    return new Schema::StorageSystem(Entry("CTRL-A", 0x21, 0x31), 32, 128, "BOX-1", "PRODUCT-ID-16CHR",
                                     "ATTR_VALUE_BUS_TYPE_FIBRE");
}

// The members of the device's association of that name, by their unique ids.
std::vector<DevicePtr> Members(const DevicePtr& device, const char* name)
{
    // A missing association gives an empty list, so tests that must prove absence call
    // HasAssociation instead.
    std::vector<DevicePtr> members;
    if (device->HasAssociation(name)) {
        Common::shared_ptr<Core::DeviceAssociation> association = device->GetAssociation(name);
        for (Core::DeviceList::iterator it = association->DevicesBegin(); it != association->DevicesEnd(); ++it) {
            members.push_back(*it);
        }
    }
    return members;
}

// Links in both directions hold each other: the enumeration's clearing step
// undoes them, and so does this guard at the end of a test.
void DetachAll(const DevicePtr& device)
{
    // The names are collected first because RemoveAssociation changes the list that the iterator
    // would be walking.
    std::vector<Common::string> names;
    for (Core::AssociationList::iterator it = device->AssociationsBegin(); it != device->AssociationsEnd(); ++it) {
        names.push_back((*it)->GetName());
    }
    for (const Common::string& name : names) {
        device->RemoveAssociation(name);
    }
    // Links can sit at any depth, so the same is done for each child and its descendants.
    for (Core::DeviceList::iterator it = device->ChildrenBegin(); it != device->ChildrenEnd(); ++it) {
        DetachAll(*it);
    }
}

// Runs DetachAll when the scope ends, also after a fatal assertion returns early. Its own pointer
// keeps the root alive until the links are gone.
struct Unlink {
    explicit Unlink(const DevicePtr& root) : m_root(root) {}
    ~Unlink() { DetachAll(m_root); }
    DevicePtr m_root;
};

// Performs the operation and checks its status without stopping the test, so the checks on links
// after it still run and show what was linked.
template <class T>
void RunOn(const DevicePtr& device)
{
    EXPECT_EQ(Status(Perform<T>(device)), "ATTR_VALUE_STATUS_SUCCESS");
}

// Asks the operation's filter without performing the operation, and folds the answer into one
// string: "available" or the reason given for refusal. That lets a test compare both outcomes the
// same way.
template <class T>
std::string FilterVerdict(const DevicePtr& device)
{
    T operation;
    Core::FilterReturn answer = Core::ApplyFilter(operation.Filter(), device);
    return answer.IsAvailable() ? "available" : text(answer.GetAttributeString("ATTR_NAME_UNAVAILABLE_REASON"));
}

// Accepts the drives whose numbers it was given.
class NumberPredicate : public Core::DeviceAssociationOperation::AssociationPredicate {
public:
    // With flags 2 the tests below see a link from the source to the candidate alone; with 3 they
    // see one in each direction.
    NumberPredicate(const char* name, int flags, std::vector<std::uint16_t> numbers)
        : AssociationPredicate(name, flags), m_numbers(numbers)
    {
    }
    bool IsAssociated(DevicePtr, DevicePtr candidate) override
    {
        // Counted before any test of the candidate, so refused candidates are included and the
        // total shows how many the walk offered.
        ++asked;
        Schema::PhysicalDrive* drive = dynamic_cast<Schema::PhysicalDrive*>(candidate.get());
        for (std::uint16_t n : m_numbers) {
            // The null check refuses candidates that are not physical drives; the source plays no
            // part in the decision.
            if (drive != nullptr && drive->GetDeviceNumber() == n) {
                return true;
            }
        }
        return false;
    }
    int asked = 0;

private:
    std::vector<std::uint16_t> m_numbers;
};

// The smallest concrete operation over physical drives. The tests call its Associate methods
// directly with their own rules, so it needs no more than a target type and a name.
class DriveWalk : public Core::DeviceAssociationOperation {
public:
    DriveWalk() : Core::DeviceAssociationOperation("ATTR_VALUE_TYPE_PHYSICAL_DRIVE") {}
    Common::string GetName() const override { return "OPERATION_TEST_WALK"; }
};

// A root, one controller and drives whose numbers equal their index in `drives`. Member order
// matters: `unlink` is initialised from `root`, so root must come first. Destruction runs in
// reverse, so the links are undone while root still exists.
struct ControllerTree {
    DevicePtr root = NewRoot();
    Unlink unlink{root};
    DevicePtr controller = Controller(root, "CTRL-1");
    std::vector<DevicePtr> drives;
    ControllerTree(int count = 6)
    {
        for (int n = 0; n < count; ++n) {
            drives.push_back(Drive(controller, static_cast<std::uint16_t>(n)));
        }
    }
};

// Checks three results of a walk separately: the returned count of requested links, the members
// that end up listed, and the number of candidates offered.
TEST(AssociationWalk, ListsAcceptedCandidatesInTreeOrderOnceAndCountsRequests)
{
    ControllerTree tree;
    DriveWalk walk;

    // The numbers are deliberately out of order: the expected list is 1, 2, 4, which follows the
    // tree and not the rule.
    NumberPredicate oneWay("ASSOCIATION_DATA_DRIVE", 2, {4, 1, 2});
    EXPECT_EQ(walk.Associate(tree.controller, oneWay, DevicePtr()), 3);
    // Six drives, six questions: the three refused ones were offered too, and none was offered
    // twice.
    EXPECT_EQ(oneWay.asked, 6);
    EXPECT_EQ(Members(tree.controller, "ASSOCIATION_DATA_DRIVE"),
              (std::vector<DevicePtr>{tree.drives[1], tree.drives[2], tree.drives[4]}));
    for (const DevicePtr& drive : tree.drives) {
        EXPECT_FALSE(drive->HasAssociation("ASSOCIATION_DATA_DRIVE"));
    }

    // A second run requests the same links and adds nothing.
    EXPECT_EQ(walk.Associate(tree.controller, oneWay, DevicePtr()), 3);
    EXPECT_EQ(Members(tree.controller, "ASSOCIATION_DATA_DRIVE").size(), 3u);

    NumberPredicate both("ASSOCIATION_SPARE_DRIVE", 3, {0, 5});
    // Two accepted drives with a link each way make 2 * 2 = 4 requests.
    EXPECT_EQ(walk.Associate(tree.controller, both, tree.root), 4);
    EXPECT_EQ(Members(tree.controller, "ASSOCIATION_SPARE_DRIVE"),
              (std::vector<DevicePtr>{tree.drives[0], tree.drives[5]}));
    EXPECT_EQ(Members(tree.drives[0], "ASSOCIATION_SPARE_DRIVE"), (std::vector<DevicePtr>{tree.controller}));
    EXPECT_EQ(Members(tree.drives[5], "ASSOCIATION_SPARE_DRIVE"), (std::vector<DevicePtr>{tree.controller}));
}

// Rules that share a name must add to the same association without listing a drive twice.
TEST(AssociationWalk, SeveralRulesOfOneNameExtendOneAssociationAndTheSourceIsItsOwnCandidate)
{
    ControllerTree tree(3);
    DriveWalk walk;
    NumberPredicate first("ASSOCIATION_X", 2, {0});
    NumberPredicate second("ASSOCIATION_X", 2, {2, 0});
    Core::DeviceAssociationOperation::PredicateList rules;
    rules.push_back(&first);
    rules.push_back(&second);
    // The first rule requests drive 0, the second drives 0 and 2: three requests, but two members
    // because drive 0 is already listed.
    EXPECT_EQ(walk.AssociateAll(tree.controller, rules, DevicePtr()), 3);
    EXPECT_EQ(Members(tree.controller, "ASSOCIATION_X"), (std::vector<DevicePtr>{tree.drives[0], tree.drives[2]}));

    // A drive of the target type is offered itself.
    NumberPredicate self("ASSOCIATION_SELF", 2, {1});
    // Source and candidate are the same device here, so its association holds a link to itself;
    // the guard in the tree removes it at the end.
    EXPECT_EQ(walk.Associate(tree.drives[1], self, tree.drives[1]), 1);
    EXPECT_EQ(Members(tree.drives[1], "ASSOCIATION_SELF"), (std::vector<DevicePtr>{tree.drives[1]}));

    // A device outside any tree has no root: nothing is linked.
    DevicePtr loose(new Schema::PhysicalDrive(Handle(1), 9, 2));
    // The rule would accept number 9, so the count of 0 comes from the missing tree and not from a
    // refusal.
    NumberPredicate all("ASSOCIATION_Y", 3, {9});
    EXPECT_EQ(walk.Associate(loose, all, DevicePtr()), 0);
    EXPECT_FALSE(loose->HasAssociation("ASSOCIATION_Y"));
}

// Each of the array's maps must feed its own association, and the chosen drives must point back to
// the array.
TEST(ArrayPhysicalDriveAssociation, DriveMapsPickDataSpareAndTransientDrivesBothWays)
{
    ControllerTree tree;
    DevicePtr far = Drive(tree.controller, 200);
    // Data drives 0 and 3, spare 5, transient 4; drives 1 and 2 are in no map and serve as the
    // negative case.
    DevicePtr array = ArrayOn(tree.controller, {3, 0}, {5}, {4});
    RunOn<Operations::AssociationArrayPhysicalDrive>(array);

    EXPECT_EQ(Members(array, "ASSOCIATION_DATA_DRIVE"), (std::vector<DevicePtr>{tree.drives[0], tree.drives[3]}));
    EXPECT_EQ(Members(array, "ASSOCIATION_SPARE_DRIVE"), (std::vector<DevicePtr>{tree.drives[5]}));
    EXPECT_EQ(Members(array, "ASSOCIATION_TRANSIENT_DATA_DRIVE"), (std::vector<DevicePtr>{tree.drives[4]}));
    // The back link carries the same association name as the forward one, so a drive's role can be
    // read from the drive itself.
    EXPECT_EQ(Members(tree.drives[0], "ASSOCIATION_DATA_DRIVE"), (std::vector<DevicePtr>{array}));
    EXPECT_EQ(Members(tree.drives[3], "ASSOCIATION_DATA_DRIVE"), (std::vector<DevicePtr>{array}));
    EXPECT_FALSE(tree.drives[1]->HasAssociation("ASSOCIATION_DATA_DRIVE"));
    // Beyond the 128 drives the map holds.
    EXPECT_FALSE(far->HasAssociation("ASSOCIATION_DATA_DRIVE"));
}

// The drive hangs below one controller, yet its partner in the same storage system must list it as
// well, while a controller outside that system lists its own drive alone.
TEST(UnassignedDriveAssociation, EveryControllerOfTheStorageDomainAndTheBoxListTheDrive)
{
    DevicePtr root = NewRoot();
    Unlink unlink(root);
    DevicePtr box = Adopt(root, NewBox());
    DevicePtr first = Controller(box, "CTRL-A", 0x21);
    DevicePtr second = Controller(box, "CTRL-B", 0x22);
    DevicePtr unassigned = Drive(first, 7, 2);
    // A data drive next to the unassigned one; it must not turn up in any of the lists.
    Drive(first, 8, 0);
    DevicePtr local = Controller(root, "LOCAL", 0x40);
    DevicePtr localDrive = Drive(local, 1, 2);

    for (const DevicePtr& controller : {first, second, local}) {
        RunOn<Operations::AssociationArrayControllerPhysicalDrive>(controller);
    }
    RunOn<Operations::AssociationStorageSystemPhysicalDrive>(box);

    EXPECT_EQ(Members(first, "ASSOCIATION_UNASSIGNED_PHYSICAL_DRIVE"), (std::vector<DevicePtr>{unassigned}));
    // The second controller has no drives below it, so this link can come only from looking across
    // the whole storage system.
    EXPECT_EQ(Members(second, "ASSOCIATION_UNASSIGNED_PHYSICAL_DRIVE"), (std::vector<DevicePtr>{unassigned}));
    EXPECT_EQ(Members(box, "ASSOCIATION_UNASSIGNED_PHYSICAL_DRIVE"), (std::vector<DevicePtr>{unassigned}));
    EXPECT_EQ(Members(local, "ASSOCIATION_UNASSIGNED_PHYSICAL_DRIVE"), (std::vector<DevicePtr>{localDrive}));
    // These links go one way: the drive does not list the controllers or the box.
    EXPECT_FALSE(unassigned->HasAssociation("ASSOCIATION_UNASSIGNED_PHYSICAL_DRIVE"));
}

// Runs a table of cases in which controller B stays fixed at slot 1 in standby state while the
// mode, the map and controller A vary. Both controllers' lists are checked against the table, then
// the back links of logical drive 0.
TEST(PreferredPathAssociation, RedundancyModeDecidesWhichControllerServesEachLogicalDrive)
{
    // A null text leaves the attribute unset, which lets a case tell a missing value from an
    // unexpected one.
    struct Case {
        const char* what;
        const char* mode;        // null: no redundancy mode
        bool pathMap;            // preferred-path map present
        const char* slotA;       // null: no I/O slot
        const char* stateA;
        std::vector<int> expectA;  // logical drive numbers listed by controller A
        std::vector<int> expectB;
    };
    // In the map case, bit 1 is set, so drive 1 goes to slot 1 (B). Drive 0 has a clear bit and
    // drive 9 has none, so both go to slot 0 (A). When A has no slot, its drives are listed by
    // nobody instead of moving to B.
    const std::vector<Case> cases = {
        {"no mode: every controller, every drive", nullptr, false, "0", nullptr, {0, 1, 9}, {0, 1, 9}},
        {"asymmetric without map: none", "ATTR_VALUE_REDUNDANCY_MODE_ASYMMETRICAL_ACTIVE_ACTIVE", false, "0", nullptr,
         {}, {}},
        {"asymmetric with map: clear bits and drives beyond to slot 0", "ATTR_VALUE_REDUNDANCY_MODE_ASYMMETRICAL_ACTIVE_ACTIVE",
         true, "0", nullptr, {0, 9}, {1}},
        {"asymmetric: a controller without slot gets none", "ATTR_VALUE_REDUNDANCY_MODE_ASYMMETRICAL_ACTIVE_ACTIVE", true,
         nullptr, nullptr, {}, {1}},
        {"active-standby: the active one only", "ATTR_VALUE_REDUNDANCY_MODE_ACTIVE_STANDBY", false, "0",
         "ATTR_VALUE_REDUNDANT_STATE_ACTIVE", {0, 1, 9}, {}},
        {"unknown mode: none", "ATTR_VALUE_REDUNDANCY_MODE_OTHER", false, "0", nullptr, {}, {}},
    };
    for (const Case& c : cases) {
        // Names the case in failure messages, as all cases share the same check lines.
        SCOPED_TRACE(c.what);
        DevicePtr root = NewRoot();
        // Declared inside the loop, so each case's tree is unlinked before the next one is built.
        Unlink unlink(root);
        Schema::StorageSystem* boxObject = NewBox();
        DevicePtr box = Adopt(root, boxObject);
        if (c.mode != nullptr) {
            Set(box, "ATTR_NAME_REDUNDANCY_MODE", c.mode);
        }
        if (c.pathMap) {
            // Size 1 gives eight bits, numbers 0 to 7, which puts drive 9 past the end on purpose.
            DriveMap map(1);  // 8 drives; drive 9 lies beyond
            map.SetBit(1);
            boxObject->SetPreferredPath(1, map);
        }
        DevicePtr a = Controller(box, "CTRL-A", 0x21);
        DevicePtr b = Controller(box, "CTRL-B", 0x22);
        if (c.slotA != nullptr) {
            Set(a, "ATTR_NAME_IO_SLOT", c.slotA);
        }
        Set(b, "ATTR_NAME_IO_SLOT", "1");
        if (c.stateA != nullptr) {
            Set(a, "ATTR_NAME_REDUNDANT_STATE", c.stateA);
        }
        Set(b, "ATTR_NAME_REDUNDANT_STATE", "ATTR_VALUE_REDUNDANT_STATE_STANDBY");
        // All three hang below A, so whatever B lists was found through the storage system and not
        // among B's own children.
        std::vector<DevicePtr> logical{Logical(a, 0), Logical(a, 1), Logical(a, 9)};

        // Both controllers must run before the checks, because the back links of a drive gather
        // what both have added.
        RunOn<Operations::AssociationArrayControllerLogicalDrive>(a);
        RunOn<Operations::AssociationArrayControllerLogicalDrive>(b);
        for (const auto& side : {std::make_pair(a, c.expectA), std::make_pair(b, c.expectB)}) {
            std::vector<int> numbers;
            for (const DevicePtr& drive : Members(side.first, "ASSOCIATION_PREFERRED_PATH")) {
                numbers.push_back(Schema::LogicalDrive::GetDriveNumber(drive));
            }
            EXPECT_EQ(numbers, side.second);
        }
        // Each drive lists back the controllers that list it.
        const std::size_t expectBack = std::count(c.expectA.begin(), c.expectA.end(), 0) +
                                       std::count(c.expectB.begin(), c.expectB.end(), 0);
        // For drive 0, the case without a mode expects 1 + 1 = 2 back links, the map case with a
        // slot 1 + 0 = 1, and the cases that list nothing 0.
        EXPECT_EQ(Members(logical[0], "ASSOCIATION_PREFERRED_PATH").size(), expectBack);
    }

    // A controller with no storage system above lists every logical drive below it.
    DevicePtr root = NewRoot();
    Unlink unlink(root);
    DevicePtr local = Controller(root, "LOCAL");
    DevicePtr drive = Logical(local, 3);
    RunOn<Operations::AssociationArrayControllerLogicalDrive>(local);
    EXPECT_EQ(Members(local, "ASSOCIATION_PREFERRED_PATH"), (std::vector<DevicePtr>{drive}));
    EXPECT_EQ(Members(drive, "ASSOCIATION_PREFERRED_PATH"), (std::vector<DevicePtr>{local}));
}

// An access entry names either one logical drive or, with 0xFFFF, all of them. The first kind is
// published on that logical drive, the second on the storage system.
TEST(InitiatorAssociation, SingleDriveEntriesGoToLogicalDrivesAndEveryDriveEntriesToTheBox)
{
    DevicePtr root = NewRoot();
    Unlink unlink(root);
    Schema::StorageSystem* boxObject = NewBox();
    DevicePtr box = Adopt(root, boxObject);
    DevicePtr controller = Controller(box, "CTRL-A", 0x21);
    DevicePtr two = Logical(controller, 2);
    DevicePtr three = Logical(controller, 3);
    DevicePtr single = Adopt(box, new Schema::Initiator("5000AAAA"));
    DevicePtr every = Adopt(box, new Schema::Initiator("5000BBBB"));
    // The identifier has to equal the one in the access entry added below; it is the text that
    // ties an initiator to its entry.
    Set(single, "ATTR_NAME_INITIATOR_ID", "5000AAAA");
    Set(every, "ATTR_NAME_INITIATOR_ID", "5000BBBB");
    boxObject->AddInitiator(Schema::StorageSystem::AccessEntry(2, "5000AAAA"));
    boxObject->AddInitiator(Schema::StorageSystem::AccessEntry(0xFFFF, "5000BBBB"));

    RunOn<Operations::AssociationLogicalDriveInitiator>(two);
    RunOn<Operations::AssociationLogicalDriveInitiator>(three);
    RunOn<Operations::AssociationStorageSystemInitiator>(box);

    // The initiator with access to all drives is missing here by design: it appears on the box and
    // is not repeated on the logical drives.
    EXPECT_EQ(Members(two, "ASSOCIATION_INITIATOR_WITH_ACCESS"), (std::vector<DevicePtr>{single}));
    // The single entry names drive 2, so drive 3 gets no association at all, not an empty one.
    EXPECT_FALSE(three->HasAssociation("ASSOCIATION_INITIATOR_WITH_ACCESS"));
    EXPECT_EQ(Members(box, "ASSOCIATION_INITIATOR_WITH_ACCESS"), (std::vector<DevicePtr>{every}));
    EXPECT_FALSE(single->HasAssociation("ASSOCIATION_INITIATOR_WITH_ACCESS"));
}

// The box entry pairs controller 0x21 with host handle 0x31, so the link must go to that adapter
// and not to the one with 0x32.
TEST(InterconnectPathAssociation, AControllerMeetsTheAdapterOfItsEntryOnly)
{
    DevicePtr root = NewRoot();
    Unlink unlink(root);
    DevicePtr adapter = Adopt(root, new Schema::HostBusAdapter(Handle(0x31)));
    DevicePtr other = Adopt(root, new Schema::HostBusAdapter(Handle(0x32)));
    DevicePtr box = Adopt(root, NewBox());
    DevicePtr controller = Controller(box, "CTRL-A", 0x21);
    Set(controller, "ATTR_NAME_CONTROLLER_SERIAL_NUMBER", "CTRL-A");
    DevicePtr local = Controller(root, "LOCAL", 0x40);
    // Same serial number as the controller in the box, but no storage system above it: the serial
    // number alone must not produce a link.
    Set(local, "ATTR_NAME_CONTROLLER_SERIAL_NUMBER", "CTRL-A");

    RunOn<Operations::AssociationArrayControllerHostBusAdapter>(controller);
    RunOn<Operations::AssociationArrayControllerHostBusAdapter>(local);
    EXPECT_EQ(Members(controller, "ASSOCIATION_INTERCONNECT_PATH"), (std::vector<DevicePtr>{adapter}));
    EXPECT_EQ(Members(adapter, "ASSOCIATION_INTERCONNECT_PATH"), (std::vector<DevicePtr>{controller}));
    EXPECT_FALSE(other->HasAssociation("ASSOCIATION_INTERCONNECT_PATH"));
    EXPECT_FALSE(local->HasAssociation("ASSOCIATION_INTERCONNECT_PATH"));
}

// Checks filters only; no operation is performed. The controller's attributes are changed step by
// step, so each verdict depends on what the earlier lines have set.
TEST(AssociationFilters, LocationAndLogicalDriveCountDecideAvailability)
{
    DevicePtr root = NewRoot();
    Unlink unlink(root);
    DevicePtr controller = Controller(root, "CTRL");
    // With no location set the operation is offered; of the states tried here, only the local one
    // refuses it.
    EXPECT_EQ(FilterVerdict<Operations::AssociationArrayControllerHostBusAdapter>(controller), "available");
    Set(controller, "ATTR_NAME_LOCATION", "ATTR_VALUE_LOCATION_LOCAL");
    EXPECT_EQ(FilterVerdict<Operations::AssociationArrayControllerHostBusAdapter>(controller),
              "ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
    Set(controller, "ATTR_NAME_LOCATION", "ATTR_VALUE_LOCATION_REMOTE");
    EXPECT_EQ(FilterVerdict<Operations::AssociationArrayControllerHostBusAdapter>(controller), "available");

    const char* const notConfigured = "ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_NOT_CONFIGURED";
    // The logical drive count has not been set yet, and a missing count is treated as an
    // unconfigured controller.
    EXPECT_EQ(FilterVerdict<Operations::AssociationArrayControllerLogicalDrive>(controller), notConfigured);
    // The count is text and is read as a number: a leading blank or plus sign is accepted, while
    // "x" ranks with zero.
    const std::vector<std::pair<const char*, std::string>> counts = {
        {" 0", notConfigured}, {"x", notConfigured}, {" 3", "available"}, {"+3", "available"}};
    for (const auto& c : counts) {
        SCOPED_TRACE(c.first);
        Set(controller, "ATTR_NAME_LOGICAL_DRIVE_COUNT", c.first);
        EXPECT_EQ(FilterVerdict<Operations::AssociationArrayControllerLogicalDrive>(controller), c.second);
    }

    // The active-spare operation: configured domain, then spares only.
    DevicePtr spare = Drive(controller, 1, 1);
    DevicePtr data = Drive(controller, 2, 0);
    EXPECT_EQ(FilterVerdict<Operations::AssociationPhysicalDrivePhysicalDrive>(spare), "available");
    EXPECT_EQ(FilterVerdict<Operations::AssociationPhysicalDrivePhysicalDrive>(data),
              "ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
    Set(controller, "ATTR_NAME_LOGICAL_DRIVE_COUNT", "0");
    // The spare was available a moment ago; a count of 0 now refuses it with the reason that
    // concerns the controller, not the drive.
    EXPECT_EQ(FilterVerdict<Operations::AssociationPhysicalDrivePhysicalDrive>(spare), notConfigured);
}

// The pairs are stored on a logical drive, keyed by the spare's number with the data drive's
// number as value. The rule is tried directly first, then through the operation.
TEST(ActiveSpareAssociation, EightBitNumbersPairASpareWithItsDataDrive)
{
    ControllerTree tree(0);
    // Only the low eight bits take part in the match: 260 - 256 = 4, the key used below.
    DevicePtr spare = Drive(tree.controller, 260, 1);  // reads as 4
    DevicePtr data = Drive(tree.controller, 7, 0);
    DevicePtr otherData = Drive(tree.controller, 8, 0);
    DevicePtr logical = Logical(tree.controller, 0);
    Common::map<unsigned short, unsigned short> pairs;
    pairs[4] = 7;
    // The map is stored in an Any, so its exact type, with unsigned short on both sides, is part
    // of what the reader relies on.
    logical->AddPrivateAttribute(Core::PrivateAttributePair("ATTR_NAME_ACTIVE_SPARE_FOR_LIST", Common::Any(pairs)));

    Operations::ActiveSparePredicate rule;
    EXPECT_TRUE(rule.IsAssociated(spare, data));
    EXPECT_FALSE(rule.IsAssociated(spare, otherData));
    EXPECT_FALSE(rule.IsAssociated(spare, spare));
    // The order of the arguments matters: the spare comes first, and the reversed pair is refused.
    EXPECT_FALSE(rule.IsAssociated(data, spare));

    // This operation's filter wants a configured controller, so the count is set before the run.
    Set(tree.controller, "ATTR_NAME_LOGICAL_DRIVE_COUNT", "1");
    RunOn<Operations::AssociationPhysicalDrivePhysicalDrive>(spare);
    EXPECT_EQ(Members(spare, "ASSOCIATION_ACTIVE_SPARE"), (std::vector<DevicePtr>{data}));
    // The rule accepts the pair in one order, yet the operation links both ways, so the data drive
    // also shows which spare stands in for it.
    EXPECT_EQ(Members(data, "ASSOCIATION_ACTIVE_SPARE"), (std::vector<DevicePtr>{spare}));
}

// Three devices get the same subsystem id, bus, device and function, so the PCI domain is the one
// value that can change the outcome.
TEST(PhysicalControllerAssociation, PciDomainCountsForArrayControllersOnly)
{
    DevicePtr root = NewRoot();
    Unlink unlink(root);
    DevicePtr adapter = Adopt(root, new Schema::HostBusAdapter(Handle(0x31)));
    DevicePtr controller = Controller(root, "CTRL");
    DevicePtr plain = Adopt(root, new Schema::NonKestrelController(Handle(0x50), "PLAIN"));
    for (const DevicePtr& device : {adapter, controller, plain}) {
        Set(device, "ATTR_NAME_SUBSYSTEM_ID", "0x1234");
        // The adapter starts in domain 1 and both controllers in domain 0.
        Set(device, "ATTR_NAME_PCI_DOMAIN", device == adapter ? "1" : "0");
        Set(device, "ATTR_NAME_PCI_BUS", "4");
        Set(device, "ATTR_NAME_PCI_DEVICE", "0");
        Set(device, "ATTR_NAME_PCI_FUNCTION", "0");
    }
    Operations::PhysicalControllerToHostBusAdapterPredicate rule;
    EXPECT_FALSE(rule.IsAssociated(controller, adapter));
    // The plain controller matches although its domain differs from the adapter's, while the array
    // controller with the same values was refused.
    EXPECT_TRUE(rule.IsAssociated(plain, adapter));
    Set(adapter, "ATTR_NAME_PCI_DOMAIN", "0");
    // Once the domains agree the array controller matches too, which shows that the domain alone
    // caused the earlier refusal.
    EXPECT_TRUE(rule.IsAssociated(controller, adapter));
}

} // namespace

}  // namespace AssociationOperationsTestFile
