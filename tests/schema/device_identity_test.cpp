// Identity paths, sameness and take-over of rediscovered devices, child order
// and the frame every device class shares, on hand-built trees.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "command/bmic/bmic_command.h"
#include "schema/adapter/host_bus_adapter.h"
#include "schema/array/mirror_group.h"
#include "schema/controller/array_controller.h"
#include "schema/drive/logical_drive.h"
#include "schema/drive/physical_drive.h"
#include "tests/schema/schema_test_support.h"

namespace DeviceIdentityTestFile {

using namespace SchemaTest;

namespace {

// Builds device trees by hand and checks how devices are named, when two of them count as the
// same, what a rediscovered device takes over, and how operations and requests reach them. Adopt
// returns the device the tree keeps, which is the earlier object when an equal one is already
// there, so comparing raw pointers tells a merge from a new child. Names depend on the ancestors,
// so most paths are read after adoption. Two things outlive a single test: the numbering of roots,
// sampled before the tests start, and the operation lists kept per device class.
typedef Common::shared_ptr<Core::Device> DevicePtr;

// The path of the first root the process builds, taken before any test runs.
std::string g_firstRootPath;

// GoogleTest owns the registered object and runs SetUp before the first test. Many tests here
// build roots of their own, so sampling the path inside a test would make the result depend on
// test order, for example under shuffling.
class FirstRoot : public ::testing::Environment {
public:
    void SetUp() override
    {
        DevicePtr root = NewRoot();
        g_firstRootPath = Path(root);
    }
};
::testing::Environment* const g_firstRoot = ::testing::AddGlobalTestEnvironment(new FirstRoot);

// The limits 64 and 256 are read back by the clone and forwarding tests, so a change here must be
// made there too.
DevicePtr Controller(const char* key, std::uint8_t target = 0)
{
    return DevicePtr(new Schema::ArrayController(nullptr, target, 64, 256, key));
}

// The first of the four strings is the volume bus id. An empty access name publishes no access
// name attribute at all, which the take-over test depends on.
DevicePtr Logical(std::uint16_t number, const char* accessName = "")
{
    return DevicePtr(new Schema::LogicalDrive(number, "0", "1", "2", "3", nullptr, 0, accessName));
}

// The kind selects the published drive type; 2 gives the unassigned type, and a value such as 7
// gives none.
DevicePtr Physical(std::uint16_t number, std::int32_t kind)
{
    return DevicePtr(new Schema::PhysicalDrive(nullptr, number, kind));
}

// The vector must hold at least eight bytes, because they are read by index without a check. The
// device half of the pair stays null, as these tests need just the address bytes.
PassThroughTarget Target(std::vector<std::uint8_t> bytes)
{
    PassThroughTarget target;
    target.first = nullptr;
    for (std::size_t i = 0; i < 8; ++i) {
        target.second[i] = bytes[i];
    }
    return target;
}

Schema::GroupDriveList Drives(std::vector<unsigned short> numbers)
{
    Schema::GroupDriveList list;
    for (unsigned short n : numbers) {
        list.push_back(n);
    }
    return list;
}

// Copies into a vector so that the list can be compared with a literal and printed when the
// comparison fails.
std::vector<unsigned short> DriveVector(Schema::GroupDriveList& list)
{
    return std::vector<unsigned short>(list.begin(), list.end());
}

TEST(DeviceIdentity, FirstRootOfTheProcessIsMR0)
{
    EXPECT_EQ(g_firstRootPath, "MR:0");
}

TEST(DeviceIdentity, ControllerChildrenAreNamedAfterTheControllerDomain)
{
    DevicePtr root = NewRoot();
    DevicePtr controller = Adopt(root, Controller("K"));
    DevicePtr partner = Adopt(controller, DevicePtr(new Schema::PairedController()));
    DevicePtr drive = Adopt(controller, Physical(7, 2));
    // A logical drive below another child of the controller is still named
    // after the controller, not after its parent.
    DevicePtr logical = Adopt(drive, Logical(2));
    DevicePtr mirror = Adopt(logical, DevicePtr(new Schema::MirrorGroup(0, Drives({1, 2}))));
    DevicePtr parity = Adopt(logical, DevicePtr(new Schema::ParityGroup(1, Drives({3}))));
    // The 9 in the path and in the device number comes from the first address byte. The 0x40 in
    // the last byte leaves no trace in either.
    DevicePtr external = Adopt(controller, DevicePtr(new Schema::ExternalArrayController(Target({9, 0, 0, 0, 0, 0, 0, 0x40}))));

    EXPECT_EQ(Path(controller), "AC:K");
    EXPECT_EQ(Path(partner), "AC:K,PC:0");
    EXPECT_EQ(Path(drive), "AC:K,PD:7");
    EXPECT_EQ(Path(logical), "AC:K,LD:2");
    EXPECT_EQ(Path(mirror), "AC:K,LD:2,MG:0");
    EXPECT_EQ(Path(parity), "AC:K,LD:2,PG:1");
    EXPECT_EQ(Path(external), "AC:K,EAC:9");
    EXPECT_EQ(Attr(external, "ATTR_NAME_DEVICE_NUMBER"), "9");
    // The core publishes the path on adoption.
    EXPECT_EQ(Attr(mirror, "ATTR_NAME_UNIQUE_ID"), "AC:K,LD:2,MG:0");
}

TEST(DeviceIdentity, RootClassesNameThemselvesByKey)
{
    DevicePtr root = NewRoot();
    EXPECT_EQ(Path(Adopt(root, DevicePtr(new Schema::FailedArrayController("F1")))), "FAC:F1");
    EXPECT_EQ(Path(Adopt(root, DevicePtr(new Schema::NonKestrelController(nullptr, "nk")))), "NONKLC:nk");
    // The raw pointer is kept because SetKey belongs to the concrete class. The key has to be set
    // before the path is read, and the shared pointer below then takes ownership without the drive
    // ever joining the tree.
    Schema::NonKestrelPhysicalDrive* disk = new Schema::NonKestrelPhysicalDrive(nullptr);
    disk->SetKey("WWID-1");
    EXPECT_EQ(Path(DevicePtr(disk)), "NONKLPD:WWID-1");
    // Drive number 0 still names the drive.
    DevicePtr controller = Adopt(root, Controller("Z"));
    EXPECT_EQ(Path(Adopt(controller, Logical(0))), "AC:Z,LD:0");
}

TEST(DeviceIdentity, HostBusAdapterTakesTheFirstIdentifyingForm)
{
    struct Case {
        std::vector<std::pair<const char*, const char*>> attributes;
        const char* path;
    };
    // A WWN port wins over the slot form, and slot plus access id wins over the PCI location. In
    // the PCI form the separator belongs to the part before it: bus 5 alone gives 5_, while
    // function 2 alone gives 2. A PCI value of 0 still counts as present, as in 0_5_0_1.
    const std::vector<Case> cases = {
        {{{"ATTR_NAME_WWN_PORT", "W"}, {"ATTR_NAME_SLOT", "3"}, {"ATTR_NAME_ACCESS_ID", "X"}}, "HBA:W"},
        {{{"ATTR_NAME_SLOT", "3"}, {"ATTR_NAME_ACCESS_ID", "X"}, {"ATTR_NAME_PCI_BUS", "5"}}, "HBA:3_X"},
        {{{"ATTR_NAME_PCI_DOMAIN", "0"},
          {"ATTR_NAME_PCI_BUS", "5"},
          {"ATTR_NAME_PCI_DEVICE", "0"},
          {"ATTR_NAME_PCI_FUNCTION", "1"}},
         "HBA:0_5_0_1"},
        {{{"ATTR_NAME_PCI_BUS", "5"}}, "HBA:5_"},
        // A slot without access id does not make the slot form.
        {{{"ATTR_NAME_SLOT", "3"}, {"ATTR_NAME_PCI_FUNCTION", "2"}}, "HBA:2"},
        {{}, "HBA:"},
    };
    for (const Case& c : cases) {
        DevicePtr adapter(new Schema::HostBusAdapter(nullptr));
        for (const auto& attribute : c.attributes) {
            Set(adapter, attribute.first, attribute.second);
        }
        EXPECT_EQ(Path(adapter), c.path);
    }

    DevicePtr sas(new Schema::HostBusAdapter(nullptr));
    // The address attribute holds a list, and the first entry names the adapter: 500A is used,
    // 500B is ignored, and so is the PCI bus set afterwards.
    Common::list<Core::AttributeValue> addresses;
    addresses.push_back(Core::AttributeValue("500A"));
    addresses.push_back(Core::AttributeValue("500B"));
    sas->AddAttribute(Core::AttributePair("ATTR_NAME_SAS_ADDRESS", Core::AttributeValue(addresses)));
    Set(sas, "ATTR_NAME_PCI_BUS", "5");
    EXPECT_EQ(Path(sas), "HBA:500A");
    // Adding the attribute again replaces the earlier list. An empty list still selects the
    // address form, so the path ends after the tag instead of falling back to the PCI bus as
    // HBA:5_.
    sas->AddAttribute(Core::AttributePair("ATTR_NAME_SAS_ADDRESS", Core::AttributeValue(Common::list<Core::AttributeValue>())));
    EXPECT_EQ(Path(sas), "HBA:");
}

TEST(DeviceIdentity, InitiatorsAndDrivesBelowAnAdapterUseTheAdapterDomain)
{
    DevicePtr root = NewRoot();
    DevicePtr adapter(new Schema::HostBusAdapter(nullptr));
    // Set before adoption, because the tree compares and publishes the path at that moment and the
    // path is built from this attribute.
    Set(adapter, "ATTR_NAME_WWN_PORT", "W");
    adapter = Adopt(root, adapter);
    DevicePtr initiator = Adopt(adapter, DevicePtr(new Schema::Initiator("X")));
    EXPECT_EQ(Path(initiator), "HBA:W,I:X");
    // Outside a tree a child class is named by its tag and value alone.
    EXPECT_EQ(Path(DevicePtr(new Schema::Initiator("Y"))), ",I:Y");
}

// ---- sameness and take-over -------------------------------------------------------

TEST(DeviceMerge, PhysicalDriveKeepsOnlyWhatItsNewDiscoveryPublished)
{
    DevicePtr root = NewRoot();
    DevicePtr controller = Adopt(root, Controller("K"));
    DevicePtr drive = Adopt(controller, Physical(4, 1));
    Set(drive, "ATTR_NAME_SERIAL_NUMBER", "SN-1");
    // A private attribute is added too, because the take-over has to clear both stores, not just
    // the published one.
    drive->AddPrivateAttribute(Core::PrivateAttributePair("ATTR_NAME_RAW", Common::Any(Common::string("x"))));

    DevicePtr again = Adopt(controller, Physical(4, 2));
    // The old object stays in the tree and is updated in place, so handles taken before the
    // rediscovery remain valid and see the new type. Here kind 1 is replaced by kind 2, which
    // shows as unassigned.
    EXPECT_EQ(again.get(), drive.get());
    EXPECT_EQ(ChildCount(controller), 1u);
    EXPECT_FALSE(drive->HasAttribute("ATTR_NAME_SERIAL_NUMBER"));
    EXPECT_FALSE(drive->HasPrivateAttribute("ATTR_NAME_RAW"));
    EXPECT_EQ(Attr(drive, "ATTR_NAME_DRIVE_TYPE"), "ATTR_VALUE_DRIVE_TYPE_UNASSIGNED");
    EXPECT_EQ(Attr(drive, "ATTR_NAME_UNIQUE_ID"), "AC:K,PD:4");

    // Another number is another drive; a kind outside 0..2 publishes no type.
    DevicePtr other = Adopt(controller, Physical(5, 7));
    // Number 5 does not match number 4, so the tree gains a second child instead of updating the
    // first.
    EXPECT_NE(other.get(), drive.get());
    EXPECT_FALSE(other->HasAttribute("ATTR_NAME_DRIVE_TYPE"));
}

TEST(DeviceMerge, HostBusAdapterKeepsEarlierAttributesAndIsSameByPath)
{
    DevicePtr root = NewRoot();
    DevicePtr first(new Schema::HostBusAdapter(nullptr));
    Set(first, "ATTR_NAME_WWN_PORT", "W");
    Set(first, "ATTR_NAME_PCI_BUS", "5");
    Set(first, "ATTR_NAME_FIRMWARE_VERSION", "1.0");
    first = Adopt(root, first);

    DevicePtr again(new Schema::HostBusAdapter(nullptr));
    Set(again, "ATTR_NAME_WWN_PORT", "W");
    // The bus differs from the first adapter's, yet both paths are HBA:W because the WWN port
    // decides, so the two still merge. Attributes the newcomer carries overwrite the old values,
    // and those it lacks, such as the firmware version, stay.
    Set(again, "ATTR_NAME_PCI_BUS", "6");
    EXPECT_EQ(Adopt(root, again).get(), first.get());
    EXPECT_EQ(Attr(first, "ATTR_NAME_FIRMWARE_VERSION"), "1.0");
    EXPECT_EQ(Attr(first, "ATTR_NAME_PCI_BUS"), "6");

    DevicePtr other(new Schema::HostBusAdapter(nullptr));
    Set(other, "ATTR_NAME_WWN_PORT", "V");
    EXPECT_NE(Adopt(root, other).get(), first.get());

    // An adapter first known by its PCI location that later reports a WWN
    // port is a new device.
    DevicePtr byPci(new Schema::HostBusAdapter(nullptr));
    Set(byPci, "ATTR_NAME_PCI_BUS", "9");
    byPci = Adopt(root, byPci);
    DevicePtr withWwn(new Schema::HostBusAdapter(nullptr));
    Set(withWwn, "ATTR_NAME_PCI_BUS", "9");
    Set(withWwn, "ATTR_NAME_WWN_PORT", "U");
    // The paths are HBA:9_ and HBA:U. Sharing the PCI bus does not help, since sameness compares
    // the finished path and not its ingredients.
    EXPECT_FALSE(withWwn->Equals(byPci.get()));
    // A controller is never the same device as an adapter.
    EXPECT_FALSE(first->Equals(Controller("W").get()));
}

TEST(DeviceMerge, ControllerClearsAttributesAndKeepsItsFirstRaid1AdmFlag)
{
    DevicePtr root = NewRoot();
    // The typed pointer is kept to read the flags later. It stays valid because the merge keeps
    // this object and drops the newcomer.
    Schema::ArrayController* made = new Schema::ArrayController(nullptr, 0, 64, 256, "K");
    DevicePtr controller = Adopt(root, DevicePtr(made));
    Set(controller, "ATTR_NAME_FIRMWARE_VERSION", "1.0");
    // Gives the old controller a child that the newcomer does not have, to show that a take-over
    // leaves the children alone.
    Adopt(controller, Physical(1, 2));

    _IDENTIFY_CONTROLLER identify;
    std::memset(&identify, 0, sizeof identify);
    identify.bytes[123] = 0x02;  // RAID 1ADM
    identify.bytes[145] = 0x80;  // large logical drives
    Schema::ArrayController* fresh = new Schema::ArrayController(nullptr, 0, 64, 256, "K");
    // The flags must be in place before adoption, because the take-over copies them from the
    // newcomer at that point.
    fresh->SetIdentityFlags(identify);
    DevicePtr freshDevice(fresh);
    Set(freshDevice, "ATTR_NAME_CONTROLLER_NAME", "N");
    EXPECT_EQ(Adopt(root, freshDevice).get(), controller.get());

    // The newcomer reports both features, but just the large drive flag is taken over. The RAID
    // 1ADM flag keeps the value the first object had.
    EXPECT_FALSE(made->IsRaid1AdmSupported());
    EXPECT_TRUE(made->IsLargeLogicalDriveSupported());
    EXPECT_FALSE(controller->HasAttribute("ATTR_NAME_FIRMWARE_VERSION"));
    EXPECT_EQ(Attr(controller, "ATTR_NAME_CONTROLLER_NAME"), "N");
    // The type survives although the other old attributes are cleared. Code that finds controllers
    // by type depends on it.
    EXPECT_EQ(Attr(controller, "ATTR_NAME_TYPE"), "ATTR_VALUE_TYPE_ARRAY_CONTROLLER");
    EXPECT_EQ(ChildCount(controller), 1u);
    // Keys compare byte for byte.
    EXPECT_FALSE(Controller("k")->Equals(controller.get()));
}

TEST(DeviceMerge, KeyedAndAttributeKeyedClasses)
{
    DevicePtr root = NewRoot();
    DevicePtr upper = Adopt(root, DevicePtr(new Schema::NonKestrelController(nullptr, "Key")));
    Set(upper, "ATTR_NAME_DESCRIPTION", "old");
    // The keys differ in the case of one letter, which is enough to make this a separate device.
    EXPECT_NE(Adopt(root, DevicePtr(new Schema::NonKestrelController(nullptr, "key"))).get(), upper.get());
    EXPECT_EQ(Adopt(root, DevicePtr(new Schema::NonKestrelController(nullptr, "Key"))).get(), upper.get());
    // This class drops its old attributes on a take-over, unlike the failed controller below,
    // which keeps its lockup code.
    EXPECT_FALSE(upper->HasAttribute("ATTR_NAME_DESCRIPTION"));

    DevicePtr failed = Adopt(root, DevicePtr(new Schema::FailedArrayController("F")));
    Set(failed, "ATTR_NAME_LOCKUP_CODE", "7");
    EXPECT_EQ(Adopt(root, DevicePtr(new Schema::FailedArrayController("F"))).get(), failed.get());
    EXPECT_EQ(Attr(failed, "ATTR_NAME_LOCKUP_CODE"), "7");

    // Two drives without a key yet are the same drive; keys must match exactly.
    Schema::NonKestrelPhysicalDrive a(nullptr), b(nullptr);
    // Equality is asked directly on objects outside a tree, so the result rests on the keys alone.
    EXPECT_TRUE(a.Equals(&b));
    a.SetKey("W1");
    EXPECT_FALSE(a.Equals(&b));
    EXPECT_EQ(text(a.GetKey()), "W1");
}

TEST(DeviceMerge, InitiatorIsSameByIdentifierAttributeOnly)
{
    DevicePtr root = NewRoot();
    DevicePtr adapter = Adopt(root, DevicePtr(new Schema::HostBusAdapter(nullptr)));
    DevicePtr first = Adopt(adapter, DevicePtr(new Schema::Initiator("X")));
    Set(first, "ATTR_NAME_CONNECTION_NAME", "host");
    EXPECT_EQ(Adopt(adapter, DevicePtr(new Schema::Initiator("X"))).get(), first.get());
    // The newcomer carries no connection name, so the old value stays: the take-over adds to the
    // attributes and does not clear them.
    EXPECT_EQ(Attr(first, "ATTR_NAME_CONNECTION_NAME"), "host");

    // An initiator without identifier equals nothing, not even another one.
    DevicePtr blankA = Adopt(adapter, DevicePtr(new Schema::Initiator("")));
    DevicePtr blankB = Adopt(adapter, DevicePtr(new Schema::Initiator("")));
    // Two nameless initiators stay separate children, because a missing identifier must not merge
    // devices that may have nothing in common.
    EXPECT_NE(blankA.get(), blankB.get());

    // Any device typed as an initiator with the same identifier matches.
    DevicePtr lookalike = Physical(1, 0);
    Set(lookalike, "ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_INITIATOR");
    Set(lookalike, "ATTR_NAME_INITIATOR_ID", "X");
    // The other device is a physical drive object, so the comparison must read type and identifier
    // from the attributes and must not cast to the initiator class.
    EXPECT_TRUE(Schema::Initiator("X").Equals(lookalike.get()));
}

TEST(DeviceMerge, GroupsAreSameByNumberAndTakeTheNewDriveList)
{
    DevicePtr root = NewRoot();
    DevicePtr controller = Adopt(root, Controller("K"));
    DevicePtr logical = Adopt(controller, Logical(2));
    // The typed pointer gives access to the drive list, which is not reachable through the device
    // handle. The handle made from it on the next line owns the object.
    Schema::MirrorGroup* group = new Schema::MirrorGroup(3, Drives({1, 2}));
    DevicePtr mirror = Adopt(logical, DevicePtr(group));
    EXPECT_EQ(Adopt(logical, DevicePtr(new Schema::MirrorGroup(3, Drives({5, 6, 7})))).get(), mirror.get());
    // The new list replaces the old one: after {1, 2} and {5, 6, 7} the group holds three drives,
    // not five.
    EXPECT_EQ(DriveVector(group->GetDriveList()), (std::vector<unsigned short>{5, 6, 7}));

    // A parity group with the same number is not a mirror group.
    Schema::ParityGroup parity(3, Drives({1}));
    // Both groups carry the number 3, so the number counts only together with the kind of group.
    EXPECT_FALSE(parity.Equals(mirror.get()));
    // A missing number on either side is never the same group.
    DevicePtr unnumbered(new Schema::MirrorGroup(3, Drives({})));
    unnumbered->RemoveAttribute("ATTR_NAME_MIRROR_GROUP_NUMBER");
    EXPECT_FALSE(unnumbered->Equals(mirror.get()));
    EXPECT_FALSE(mirror->Equals(unnumbered.get()));
    // A take-over from another class changes nothing.
    group->UpdateFrom(DevicePtr(new Schema::ParityGroup(3, Drives({9}))));
    // The list is still 5, 6, 7 and not 9: UpdateFrom has to check the class of its argument
    // before it reads a drive list from it.
    EXPECT_EQ(DriveVector(group->GetDriveList()), (std::vector<unsigned short>{5, 6, 7}));
}

TEST(DeviceMerge, LogicalDriveIsSameByNumberAndTakesNewVolumeIds)
{
    DevicePtr root = NewRoot();
    DevicePtr controller = Adopt(root, Controller("K"));
    DevicePtr logical = Adopt(controller, Logical(2, "E:"));
    Set(logical, "ATTR_NAME_RAID_LEVEL", "ATTR_VALUE_RAID_1");
    // Same number 2 with new volume ids, and 1 instead of 0 for the use by the operating system.
    // The access name is empty and therefore not published, which is why the E: of the first
    // discovery survives below.
    DevicePtr again(new Schema::LogicalDrive(2, "8", "9", "10", "11", nullptr, 1, ""));
    EXPECT_EQ(Adopt(controller, again).get(), logical.get());
    EXPECT_EQ(Attr(logical, "ATTR_NAME_VOLUME_BUS_ID"), "8");
    EXPECT_EQ(Attr(logical, "ATTR_NAME_DRIVE_IN_USE_BY_OS"), "ATTR_VALUE_DRIVE_IN_USE_BY_OS_TRUE");
    // No take-over of its own: earlier reads stay.
    EXPECT_EQ(Attr(logical, "ATTR_NAME_RAID_LEVEL"), "ATTR_VALUE_RAID_1");
    EXPECT_EQ(Attr(logical, "ATTR_NAME_DRIVE_ACCESS_NAME"), "E:");
    // Checked on a fresh drive: an empty access name leaves the attribute absent rather than
    // present with empty text. Otherwise it would overwrite the earlier name during a merge.
    EXPECT_FALSE(Logical(3)->HasAttribute("ATTR_NAME_DRIVE_ACCESS_NAME"));
    EXPECT_NE(Adopt(controller, Logical(3)).get(), logical.get());
}

TEST(DeviceMerge, ControllerPartnersAndExternalControllers)
{
    DevicePtr root = NewRoot();
    DevicePtr controller = Adopt(root, Controller("K"));
    DevicePtr partner = Adopt(controller, DevicePtr(new Schema::PairedController()));
    Set(partner, "ATTR_NAME_PAIRING_STATUS", "old");
    // A paired controller is made without a key or number, so a second one below the same
    // controller is taken for the first one and the tree keeps a single partner.
    EXPECT_EQ(Adopt(controller, DevicePtr(new Schema::PairedController())).get(), partner.get());
    EXPECT_FALSE(partner->HasAttribute("ATTR_NAME_PAIRING_STATUS"));

    // The two targets differ just in their last byte, while the number in the path comes from the
    // first.
    const PassThroughTarget a = Target({3, 0, 0, 0, 0, 0, 0, 1});
    const PassThroughTarget b = Target({3, 0, 0, 0, 0, 0, 0, 2});
    DevicePtr first = Adopt(controller, DevicePtr(new Schema::ExternalArrayController(a)));
    DevicePtr second = Adopt(controller, DevicePtr(new Schema::ExternalArrayController(b)));
    EXPECT_NE(first.get(), second.get());
    // Both read AC:K,EAC:3, so a path is not a unique key for this class. Sameness has to compare
    // the target bytes, and finding a device by its path alone could return the wrong one.
    EXPECT_EQ(Path(first), Path(second));
    EXPECT_EQ(Adopt(controller, DevicePtr(new Schema::ExternalArrayController(a))).get(), first.get());
}

// ---- controller ---------------------------------------------------------------------

TEST(ArrayControllerClass, NonArrayChildrenComeBeforeArrays)
{
    DevicePtr root = NewRoot();
    DevicePtr controller = Adopt(root, Controller("K"));
    // Stand-ins typed as arrays and enclosures; the order rule reads only the type.
    auto typed = [](const char* type, const char* number) {
        // A paired controller serves as the base because it needs no constructor arguments. Its
        // type is then overwritten, since the ordering looks at the attribute and not at the
        // class.
        DevicePtr device(new Schema::PairedController());
        Set(device, "ATTR_NAME_TYPE", type);
        Set(device, "ATTR_NAME_TAG", number);
        return device;
    };
    // Added in the order drive 1, A1, E, A2, drive 2. The expected order is drive 1, E, drive 2,
    // A1, A2, so a child that is not an array goes in front of the first array, and both groups
    // keep the order in which they arrived.
    std::vector<DevicePtr> order = {Physical(1, 2), typed("ATTR_VALUE_TYPE_ARRAY", "A1"),
                                    typed("ATTR_VALUE_TYPE_STORAGE_ENCLOSURE", "E"),
                                    typed("ATTR_VALUE_TYPE_ARRAY", "A2"), Physical(2, 2)};
    for (const DevicePtr& child : order) {
        EXPECT_TRUE(controller->AddChild(child));
    }
    // Raw pointers are collected to compare the objects themselves, because two children could
    // look alike by their attributes.
    std::vector<Core::Device*> got;
    for (Core::DeviceList::iterator it = controller->ChildrenBegin(); it != controller->ChildrenEnd(); ++it) {
        got.push_back(it->get());
    }
    EXPECT_EQ(got, (std::vector<Core::Device*>{order[0].get(), order[2].get(), order[4].get(), order[1].get(),
                                               order[3].get()}));
}

TEST(ArrayControllerClass, IdentityFlagsFollowTheIdentifyBytes)
{
    struct Case {
        unsigned int byte;
        unsigned char value;
        bool raid5, raid1Adm, bit6, large, ports, mirrors;
    };
    // Each case sets at most one byte, so a flag that changes can be traced to it. Byte 184 has
    // two readings: zero leaves RAID 5 at its construction value of true, while a nonzero value is
    // judged by bit 0x02, so 0x01 turns RAID 5 off and 0x02 keeps it on. In byte 123 bit 0x02
    // counts and 0x01 does not.
    const std::vector<Case> cases = {
        {0, 0x00, true, false, false, false, false, false},    // all zero: the construction values
        {184, 0x01, false, false, false, false, false, false},
        {184, 0x02, true, false, false, false, false, false},
        {123, 0x02, true, true, false, false, false, false},
        {123, 0x01, true, false, false, false, false, false},
        {145, 0x10, true, false, false, false, false, true},
        {145, 0x20, true, false, false, false, true, false},
        {145, 0x40, true, false, true, false, false, false},
        {145, 0x80, true, false, false, true, false, false},
    };
    for (const Case& c : cases) {
        _IDENTIFY_CONTROLLER identify;
        std::memset(&identify, 0, sizeof identify);
        identify.bytes[c.byte] = c.value;
        // A new controller is needed for each case. A zero byte 184 leaves the flag as it was, so
        // a shared object would carry RAID 5 being off from one case into the next.
        Schema::ArrayController controller(nullptr, 0, 64, 256, "K");
        controller.SetIdentityFlags(identify);
        // The cast makes the byte print as a number; an unsigned char would be written to the
        // message as a raw character.
        SCOPED_TRACE(testing::Message() << "byte " << c.byte << " value " << int(c.value));
        EXPECT_EQ(controller.IsRaid5Supported(), c.raid5);
        EXPECT_EQ(controller.IsRaid1AdmSupported(), c.raid1Adm);
        EXPECT_EQ(controller.HasMoreControllerFlagBit6(), c.bit6);
        EXPECT_EQ(controller.IsLargeLogicalDriveSupported(), c.large);
        EXPECT_EQ(controller.UsesPorts(), c.ports);
        EXPECT_EQ(controller.IsMirrorGroupSupported(), c.mirrors);
    }
}

// The controller starts with an OK status, so the test shows that publishing a state overwrites
// the status instead of leaving the two in contradiction.
TEST(ArrayControllerClass, NotOkStateReplacesStatus)
{
    Schema::ArrayController controller(nullptr, 0, 64, 256, "K");
    controller.AddAttribute(Core::AttributePair("ATTR_NAME_STATUS", Core::AttributeValue("ATTR_VALUE_STATUS_OK")));
    controller.PublishNotOkState("ATTR_VALUE_CONTROLLER_STATE_LOCKED_UP");
    EXPECT_EQ(text(controller.GetAttributeString("ATTR_NAME_STATUS")), "ATTR_VALUE_STATUS_NOT_OK");
    EXPECT_EQ(text(controller.GetAttributeString("ATTR_NAME_CONTROLLER_STATE")), "ATTR_VALUE_CONTROLLER_STATE_LOCKED_UP");
}

// ---- frame ---------------------------------------------------------------------------

class ControllerOnlyOperation : public Core::DeviceOperation, public Schema::VisitorArrayController {
public:
    using Core::DeviceOperation::Visit;
    ControllerOnlyOperation() : Core::DeviceOperation(0) {}
    Common::string GetName() const override { return "OPERATION_READ_TEST"; }
    std::int32_t GetKind() const override { return KIND_READ; }
    // Returns the path of the visited controller, so the caller can tell that this method ran and
    // which device it was given.
    Core::OperationReturn Visit(Schema::ArrayController& controller) override
    {
        Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
        result.AddAttribute(Core::AttributePair("ATTR_NAME_SEEN", Core::AttributeValue(controller.GetUniqueId())));
        return result;
    }
};

// The operation implements the visitor of one device class. A device accepts it by looking for the
// visitor of its own class, and when that is missing it answers with a status instead of failing
// or calling another visitor.
TEST(DeviceFrame, AcceptReachesOnlyTheVisitorOfTheDeviceClass)
{
    ControllerOnlyOperation operation;
    Schema::ArrayController controller(nullptr, 0, 64, 256, "K");
    Core::OperationReturn reached = controller.AcceptOperation(operation);
    EXPECT_EQ(text(reached.GetAttributeString("ATTR_NAME_STATUS")), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(text(reached.GetAttributeString("ATTR_NAME_SEEN")), "AC:K");

    std::vector<DevicePtr> others = {Physical(1, 0), Logical(1), DevicePtr(new Schema::MirrorGroup(0, Drives({}))),
                                     DevicePtr(new Schema::PairedController()),
                                     DevicePtr(new Schema::HostBusAdapter(nullptr)),
                                     DevicePtr(new Schema::Initiator("X"))};
    for (const DevicePtr& device : others) {
        Core::OperationReturn missed = device->AcceptOperation(operation);
        // The count proves that the visit did not run, since a run would have added the seen
        // attribute next to the status.
        EXPECT_EQ(missed.AttributeCount(), 1u);
        EXPECT_EQ(text(missed.GetAttributeString("ATTR_NAME_STATUS")), "ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE");
    }
}

TEST(DeviceFrame, CloneCopiesAttributesAndKeyButNotThePlaceInTheTree)
{
    DevicePtr root = NewRoot();
    DevicePtr controller = Adopt(root, Controller("K"));
    DevicePtr drive = Adopt(controller, Physical(4, 0));
    Set(drive, "ATTR_NAME_SERIAL_NUMBER", "SN");

    // Both copies are taken while the originals are still in the tree, so that a parent or child
    // carried over by mistake would show in the checks below.
    DevicePtr copy = drive->Clone();
    DevicePtr controllerCopy = controller->Clone();
    EXPECT_TRUE(drive->Equals(copy.get()));
    EXPECT_FALSE(copy->HasParent());
    EXPECT_EQ(ChildCount(controllerCopy), 0u);
    EXPECT_TRUE(controller->Equals(controllerCopy.get()));

    // Takes the originals out of the tree and drops the local handles, lower device first. The
    // checks after this show that the copies hold their own values and need neither the originals
    // nor the tree.
    controller->RemoveDevice(drive);
    drive = DevicePtr();
    root->RemoveDevice(controller);
    controller = DevicePtr();
    EXPECT_EQ(Attr(copy, "ATTR_NAME_SERIAL_NUMBER"), "SN");
    EXPECT_EQ(static_cast<Schema::PhysicalDrive*>(copy.get())->GetDeviceNumber(), 4);
    // The controller copy has no parent, yet its path is complete because it is built from the
    // key, which was copied with it.
    EXPECT_EQ(Path(controllerCopy), "AC:K");
    EXPECT_EQ(static_cast<Schema::ArrayController*>(controllerCopy.get())->getMaxPhysicalDrives(), 256);
}

TEST(DeviceFrame, ForwardingFacesReachTheControllerOrAnswerNothing)
{
    // Without a parent there is no controller to forward to, so the limits come back as 0 and
    // sending reports failure.
    Schema::PhysicalDrive alone(nullptr, 1, 0);
    EXPECT_EQ(alone.getMaxLogicalDrives(), 0);
    EXPECT_EQ(alone.getMaxPhysicalDrives(), 0);
    BmicCommandRequest request;
    // Clears the request so that no undefined bytes are passed on, even though nothing is expected
    // to send them.
    std::memset(&request, 0, sizeof request);
    EXPECT_FALSE(alone.sendBmic(request));

    DevicePtr root = NewRoot();
    // Target 1 is chosen on purpose: with the default 0, an answer from the controller could not
    // be told from the 0 that stands for no answer.
    DevicePtr controller = Adopt(root, Controller("K", 1));
    DevicePtr drive = Adopt(controller, Physical(1, 0));
    // The logical drive hangs below the physical one, so its request has to climb two levels
    // before it reaches the controller that holds the values.
    DevicePtr logical = Adopt(drive, Logical(2));
    BMICDevice* face = dynamic_cast<BMICDevice*>(logical.get());
    // ASSERT ends the test here, because the lines below dereference the pointer.
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->getTarget(), 1);
    EXPECT_EQ(face->getMaxLogicalDrives(), 64);
    EXPECT_EQ(face->getMaxPhysicalDrives(), 256);

    // Below an adapter there is no BMIC face to reach.
    DevicePtr adapter = Adopt(root, DevicePtr(new Schema::HostBusAdapter(nullptr)));
    DevicePtr initiator = Adopt(adapter, DevicePtr(new Schema::Initiator("X")));
    EXPECT_EQ(dynamic_cast<BMICDevice*>(initiator.get())->getMaxPhysicalDrives(), 0);
    EXPECT_EQ(dynamic_cast<SCSIDevice*>(initiator.get())->getMaxTransferLength(), 0u);
    EXPECT_FALSE(Schema::Initiator("Y").rescan());
    ScsiCommandRequest scsi;
    std::memset(&scsi, 0, sizeof scsi);
    EXPECT_FALSE(Schema::Initiator("Y").sendScsi(scsi));
}

TEST(DeviceFrame, OperationsRegisteredForAClassKeepTheirOrder)
{
    Common::shared_ptr<Core::DeviceOperation> first(new ControllerOnlyOperation());
    Common::shared_ptr<Core::DeviceOperation> second(new ControllerOnlyOperation());
    Schema::ParityGroup group(0, Drives({}));
    // Goes through the base class reference to reach the registration interface. The list behind
    // it belongs to the device class, so what is added through one parity group shows up in
    // another.
    Core::OperationRegistry& registry = group;
    registry.AddOperation(first);
    registry.AddOperation(second);
    Schema::ParityGroup other(1, Drives({}));
    Core::OperationRegistry& shared = other;
    std::vector<Core::DeviceOperation*> listed;
    for (Core::OperationList::iterator it = shared.OperationsBegin(); it != shared.OperationsEnd(); ++it) {
        listed.push_back(it->get());
    }
    // Demands exactly these two entries in order of registration, so the list must be empty when
    // the test starts.
    EXPECT_EQ(listed, (std::vector<Core::DeviceOperation*>{first.get(), second.get()}));
    // Another class has a list of its own.
    Schema::MirrorGroup mirror(0, Drives({}));
    Core::OperationRegistry& mirrorRegistry = mirror;
    // Holds as long as nothing else in the process registers operations for mirror groups.
    EXPECT_TRUE(mirrorRegistry.OperationsBegin() == mirrorRegistry.OperationsEnd());
    // The list outlives the groups and keeps the operations alive through shared pointers. If it
    // were not cleared, a repeated run in the same process would find four entries instead of two.
    DeviceOperationRegistry<Schema::ParityGroup>::List().clear();
}

} // namespace

}  // namespace DeviceIdentityTestFile
