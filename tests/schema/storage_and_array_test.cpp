// Storage systems (controller order, take-over, re-enumeration, rescan) and
// arrays (sameness by data drives, take-over, logical-drive bits).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command/bmic/drive_map.h"
#include "schema/adapter/host_bus_adapter.h"
#include "schema/array/array.h"
#include "schema/controller/array_controller.h"
#include "schema/drive/logical_drive.h"
#include "schema/storage/storage_system.h"
#include "tests/schema/schema_test_support.h"

namespace StorageAndArrayTestFile {

using namespace SchemaTest;

namespace {

// Builds storage systems and arrays by hand, with made-up handles, serial numbers and drive maps,
// and checks how they order, name, compare and refresh themselves. Objects are hung below a root
// with Adopt, which hands back the device already in the tree when an equal one is adopted; the
// take-over tests rest on that. Tests keep a raw pointer beside the owning DevicePtr to call
// methods the Device interface lacks. One test also shares state with the code under test through
// a grouping function and the global it reads, and resets both before it ends.
typedef Common::shared_ptr<Core::Device> DevicePtr;
typedef Schema::StorageSystem::ControllerEntry Entry;

// Small integers stand in for controller and host handles. The tests only compare them, turned
// back into integers, so a handle made here must not reach code that would open or use it.
DexmoHandle Handle(std::uintptr_t value)
{
    return reinterpret_cast<DexmoHandle>(value);
}

// The defaults leave port and host equal between entries, so a test that sets only active and slot
// is decided by those two. The key is the same for every entry and therefore cannot explain an
// order.
Entry MakeEntry(std::uintptr_t controller, std::uint8_t active, std::uint8_t slot, std::uint8_t port = 255,
                std::uintptr_t host = 0, std::uint8_t busType = 4)
{
    Entry entry;
    entry.controllerHandle = Handle(controller);
    entry.hostHandle = Handle(host);
    entry.active = active;
    entry.slot = slot;
    entry.port = port;
    entry.busType = busType;
    entry.key = "KEY";
    return entry;
}

// Returns a bare pointer that the caller must hand to an owner. The limits are 32 logical and 128
// physical drives, which the initiator test reads back.
Schema::StorageSystem* MakeBox(const char* serial, const Entry& first)
{
    return new Schema::StorageSystem(first, 32, 128, serial, "PRODUCT-ID-16CHR", "ATTR_VALUE_BUS_TYPE_FIBRE");
}

// Gives the handles in list order as integers, so that a test can compare the whole order with a
// plain list of numbers.
std::vector<std::uintptr_t> ControllerOrder(const Schema::StorageSystem& box)
{
    std::vector<std::uintptr_t> handles;
    for (Schema::StorageSystem::ControllerList::const_iterator it = box.GetControllerList().begin();
         it != box.GetControllerList().end(); ++it) {
        handles.push_back(reinterpret_cast<std::uintptr_t>(it->controllerHandle));
    }
    return handles;
}

// In each case the entry expected last is the one the box is built with, so a list that merely
// kept the order of insertion would fail.
TEST(StorageSystemClass, ControllerEntriesSortActiveThenSlotPortAndHostHandle)
{
    struct Case {
        const char* what;
        Entry first;
        Entry second;
        std::vector<std::uintptr_t> order;
    };
    // The cases go down the sort key one field at a time. Entry 2 wins first by being active
    // although its slot 1 is higher than 0, then by slot 0 against 1, then by port 3 against 5,
    // and last, with active, slot and port all equal, by host handle 0x100 against 0x900.
    const std::vector<Case> cases = {
        {"active in slot 1 before inactive in slot 0", MakeEntry(1, 0, 0), MakeEntry(2, 1, 1), {2, 1}},
        {"both active: slot 0 first", MakeEntry(1, 1, 1), MakeEntry(2, 1, 0), {2, 1}},
        {"same slot: smaller port first", MakeEntry(1, 0, 0, 5), MakeEntry(2, 0, 0, 3), {2, 1}},
        {"equal keys: smaller host handle first", MakeEntry(1, 0, 0, 255, 0x900), MakeEntry(2, 0, 0, 255, 0x100),
         {2, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Schema::StorageSystem* box = MakeBox("S", c.first);
        // Takes ownership, so each box is destroyed at the end of its round; the raw pointer is
        // good only until then.
        DevicePtr owner(box);
        box->AddController(c.second);
        EXPECT_EQ(ControllerOrder(*box), c.order);
        // Both faces go through the first entry's controller.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(box->ConcreteBMICDevice::getHandle()), c.order.front());
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(box->ConcreteSCSIDevice::getHandle()), c.order.front());
        EXPECT_EQ(box->getTarget(), 1);
    }
}

// A controller's path is its own key without the box, while a logical drive's path starts at the
// box and leaves the controller out. Drive 2 therefore has one name, whichever of the two
// controllers it was found through.
TEST(StorageSystemClass, EverythingBelowIsNamedAfterTheBoxThroughEitherController)
{
    DevicePtr root = NewRoot();
    Schema::StorageSystem* box = MakeBox("S", MakeEntry(1, 1, 0));
    DevicePtr system = Adopt(root, DevicePtr(box));
    DevicePtr first = Adopt(system, DevicePtr(new Schema::ArrayController(Handle(1), 1, 64, 256, "K1")));
    DevicePtr second = Adopt(system, DevicePtr(new Schema::ArrayController(Handle(2), 1, 64, 256, "K2")));
    // Two separate objects with the same drive number, one below each controller; both stay in the
    // tree because their parents differ.
    DevicePtr viaFirst = Adopt(first, DevicePtr(new Schema::LogicalDrive(2, "", "", "", "", nullptr, 0, "")));
    DevicePtr viaSecond = Adopt(second, DevicePtr(new Schema::LogicalDrive(2, "", "", "", "", nullptr, 0, "")));
    DevicePtr initiator = Adopt(system, DevicePtr(new Schema::Initiator("X")));

    EXPECT_EQ(Path(system), "SS:S");
    EXPECT_EQ(Path(first), "AC:K1");
    EXPECT_EQ(Path(viaFirst), "SS:S,LD:2");
    EXPECT_EQ(Path(viaSecond), "SS:S,LD:2");
    EXPECT_EQ(Path(initiator), "SS:S,I:X");
    // A storage system keeps its own mutex; the tree below shares it.
    EXPECT_NE(system->GetMutex().get(), root->GetMutex().get());
    // Compared two levels down, below the second controller, so the sharing is checked beyond the
    // box's direct children.
    EXPECT_EQ(viaSecond->GetMutex().get(), system->GetMutex().get());

    // The initiator's BMIC calls reach the storage system's own adapter.
    BMICDevice* face = dynamic_cast<BMICDevice*>(initiator.get());
    // 128 and 32 are the values MakeBox gave the constructor, so the answer can be traced to this
    // box.
    EXPECT_EQ(face->getMaxPhysicalDrives(), 128);
    EXPECT_EQ(face->getMaxLogicalDrives(), 32);
    EXPECT_EQ(face->getTarget(), 1);

    // An empty serial number still yields the prefix, with nothing after the colon.
    EXPECT_EQ(Path(DevicePtr(new Schema::StorageSystem(MakeEntry(1, 0, 0), 1, 1, "", "", ""))), "SS:");
}

// A box read again hands its fresh data to the object already in the tree. Controllers, product
// id, bus type, initiators and the preferred path map are replaced; the preferred path flag and
// attributes set earlier survive.
TEST(StorageSystemClass, SameBoxBySerialAndTakeOverKeepsPreferredPathFlag)
{
    DevicePtr root = NewRoot();
    Schema::StorageSystem* box = MakeBox("S", MakeEntry(1, 0, 0));
    DevicePtr system = Adopt(root, DevicePtr(box));
    box->SetPreferredPath(1, LogicalDriveMap());
    box->AddInitiator(Schema::StorageSystem::AccessEntry(0xFFFF, "OLD"));
    Set(system, "ATTR_NAME_STORAGE_SYSTEM_NAME", "box");

    // Any device carrying the same chassis serial number is the same box.
    DevicePtr lookalike(new Schema::HostBusAdapter(nullptr));
    Set(lookalike, "ATTR_NAME_CHASSIS_SERIAL_NUMBER", "S");
    EXPECT_TRUE(system->Equals(lookalike.get()));
    // Without a chassis serial number attribute the same kind of device does not match.
    EXPECT_FALSE(system->Equals(DevicePtr(new Schema::HostBusAdapter(nullptr)).get()));

    // Only the serial number agrees with the first box. Entry 7 is inactive in slot 0 and entry 8
    // active in slot 1, so the order taken over has to be 8, 7, with the old entry 1 gone.
    Schema::StorageSystem* fresh = new Schema::StorageSystem(MakeEntry(7, 0, 0), 32, 128, "S", "OTHER-PRODUCT-ID",
                                                             "ATTR_VALUE_BUS_TYPE_SCSI");
    fresh->AddController(MakeEntry(8, 1, 1));
    LogicalDriveMap refreshedMap;
    refreshedMap.SetBit(3);
    fresh->SetPreferredPath(0, refreshedMap);
    fresh->AddInitiator(Schema::StorageSystem::AccessEntry(2, "NEW"));
    // The pointer that comes back is the old device, not the fresh one. From here on the test
    // looks only at box, since fresh was handed over to a temporary owner.
    EXPECT_EQ(Adopt(root, DevicePtr(fresh)).get(), system.get());

    // The fresh box said 0 and the old one 1: the flag stays set. The map does follow the fresh
    // box, as bit 3 shows.
    EXPECT_TRUE(box->HasPreferredPath());
    EXPECT_TRUE(box->GetPreferredPathMap().IsBitSet(3));
    EXPECT_EQ(ControllerOrder(*box), (std::vector<std::uintptr_t>{8, 7}));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(box->ConcreteBMICDevice::getHandle()), 8u);
    EXPECT_EQ(text(box->GetProductId()), "OTHER-PRODUCT-ID");
    EXPECT_EQ(text(box->GetBusType()), "ATTR_VALUE_BUS_TYPE_SCSI");
    // One entry means the list was replaced, not merged with OLD. It is an ASSERT because the next
    // line dereferences the first element.
    ASSERT_EQ(box->GetInitiatorList().size(), 1u);
    EXPECT_EQ(text(box->GetInitiatorList().begin()->second), "NEW");
    // Attributes of earlier reads stay.
    EXPECT_EQ(Attr(system, "ATTR_NAME_STORAGE_SYSTEM_NAME"), "box");
}

// Bus type 3 gives a limit of 500000 and bus type 4 gives 0. The two boxes differ otherwise only
// in their serial numbers.
TEST(StorageSystemClass, TransferLimitFollowsTheFirstControllerBus)
{
    DevicePtr root = NewRoot();
    Schema::StorageSystem* scsi = new Schema::StorageSystem(MakeEntry(1, 0, 0, 255, 0, 3), 32, 128, "S", "", "");
    DevicePtr system = Adopt(root, DevicePtr(scsi));
    Schema::StorageSystem fibre(MakeEntry(1, 0, 0, 255, 0, 4), 32, 128, "T", "", "");
    EXPECT_EQ(scsi->getMaxTransferLength(), 500000u);
    EXPECT_EQ(fibre.getMaxTransferLength(), 0u);
    // An initiator of the box answers with the box's limit.
    DevicePtr initiator = Adopt(system, DevicePtr(new Schema::Initiator("X")));
    EXPECT_EQ(dynamic_cast<SCSIDevice*>(initiator.get())->getMaxTransferLength(), 500000u);
}

// A controller whose rescan answers as told and counts the questions.
class RescanController : public Schema::ArrayController {
public:
    // The counter is held by reference and belongs to the test, so it must still be alive whenever
    // rescan is called.
    RescanController(const char* key, bool answer, int& asked)
        : Schema::ArrayController(nullptr, 1, 64, 256, key), m_answer(answer), m_asked(asked)
    {
    }
    bool rescan() override
    {
        // Counted before the answer is given, so a controller that fails is counted as well.
        ++m_asked;
        return m_answer;
    }

private:
    bool m_answer;
    int& m_asked;
};

// Controllers are asked in the order they were adopted. A succeeds, B fails and ends the walk, so
// the counts are 1, 1 and 0.
TEST(StorageSystemClass, RescanStopsAtTheFirstControllerThatFails)
{
    DevicePtr root = NewRoot();
    Schema::StorageSystem* box = MakeBox("S", MakeEntry(1, 1, 0));
    DevicePtr system = Adopt(root, DevicePtr(box));
    // With no controller below it there is nothing to fail, and the rescan succeeds.
    EXPECT_TRUE(box->rescan());

    int asked[3] = {0, 0, 0};
    Adopt(system, DevicePtr(new RescanController("A", true, asked[0])));
    Adopt(system, DevicePtr(new RescanController("B", false, asked[1])));
    DevicePtr initiator = Adopt(system, DevicePtr(new Schema::Initiator("X")));
    Adopt(system, DevicePtr(new RescanController("C", true, asked[2])));
    // Asked through the initiator, the storage system answers.
    EXPECT_FALSE(dynamic_cast<SCSIDevice*>(initiator.get())->rescan());
    EXPECT_EQ(asked[0], 1);
    EXPECT_EQ(asked[1], 1);
    EXPECT_EQ(asked[2], 0);
}

// The grouping function is passed as a plain function pointer and can carry no data of its own, so
// the boxes it should report are left here. Null means it leaves the caller's map as it is.
Schema::StorageSystemMap* g_nextBoxes = nullptr;

void HandOutBoxes(Schema::StorageSystemMap& boxes)
{
    if (g_nextBoxes != nullptr) {
        boxes = *g_nextBoxes;
    }
}

// Follows one box through two re-enumerations: first its controller changes from 1 to 9, then the
// box is no longer found at all.
TEST(StorageSystemClass, ReenumerationFindsTheControllersAgainOrLosesThem)
{
    DevicePtr root = NewRoot();
    Schema::StorageSystem* box = MakeBox("S", MakeEntry(1, 1, 0));
    DevicePtr system = Adopt(root, DevicePtr(box));

    // The box is reached now through another controller; a second box is
    // found too and dropped.
    Schema::StorageSystemMap found;
    found[Common::string("R")] = MakeBox("R", MakeEntry(5, 1, 0));
    found[Common::string("S")] = MakeBox("S", MakeEntry(9, 1, 0));
    g_nextBoxes = &found;
    // This setting outlives the test unless it is cleared, which is why null is put back at the
    // end.
    Schema::SetStorageSystemGrouping(&HandOutBoxes);
    Core::OperationReturnList results = system->Reenumerate(Core::Device::ReenumeratePredicate());
    // Entry 1 must be gone: the list found replaces the old one rather than adding to it.
    EXPECT_EQ(ControllerOrder(*box), (std::vector<std::uintptr_t>{9}));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(box->ConcreteBMICDevice::getHandle()), 9u);

    // Unplugged: no box found, no handle left, and no failure reported.
    Schema::StorageSystemMap none;
    // Points at an empty map instead of null, so the grouping function really reports that no box
    // exists.
    g_nextBoxes = &none;
    results = system->Reenumerate(Core::Device::ReenumeratePredicate());
    EXPECT_TRUE(box->GetControllerList().empty());
    EXPECT_EQ(box->ConcreteBMICDevice::getHandle(), nullptr);
    EXPECT_EQ(box->ConcreteSCSIDevice::getHandle(), nullptr);
    // Covers the results of the second run only, as they overwrote those of the first.
    for (Core::OperationReturnList::iterator it = results.begin(); it != results.end(); ++it) {
        EXPECT_TRUE(it->Succeeded()) << text(it->GetAttributeString("ATTR_NAME_STATUS"));
    }
    Schema::SetStorageSystemGrouping(nullptr);
    // The maps are locals of this test, so the global must not keep pointing at them.
    g_nextBoxes = nullptr;
    EXPECT_EQ(text(box->RefreshControllers().GetAttributeString("ATTR_NAME_STATUS")), "ATTR_VALUE_STATUS_SUCCESS");
}

// ---- arrays ----------------------------------------------------------------------------

PhysicalDriveMap Drives(std::vector<unsigned> numbers, std::uint64_t bytes = 16)
{
    PhysicalDriveMap map;
    // A map starts with 16 bytes, room for drives 0 to 127. Another size has to be set before any
    // bit is.
    if (bytes != 16) {
        map = PhysicalDriveMap();
        // The byte count goes to the base class constructor, so the sized map is assigned through
        // a reference to the base part.
        static_cast<DriveMap&>(map) = DriveMap(bytes);
    }
    for (unsigned n : numbers) {
        map.SetBit(n);
    }
    return map;
}

// Everything but number, data drives and mode is fixed: spare drive 9 and one volume that carries
// the array's number.
DevicePtr MakeArray(std::uint16_t number, const PhysicalDriveMap& data, std::int32_t mode = 0)
{
    Schema::VolumeList volumes;
    _VolumeInfo volume;
    volume.logicalDrive = number;
    volume.accessName = "E:";
    volumes.push_back(volume);
    // Odd numbers get the accelerated path, even ones do not, so renumbering an array from 2 to 1
    // visibly changes the flag.
    return DevicePtr(new Schema::Array(number, LogicalDriveMap(), data, PhysicalDriveMap(), Drives({9}),
                                       PhysicalDriveMap(), PhysicalDriveMap(), volumes, mode, number % 2 == 1));
}

TEST(ArrayClass, PublishesNumberAndKnownSpareModesOnly)
{
    DevicePtr dedicated = MakeArray(1, Drives({0, 1}), 0);
    EXPECT_EQ(Attr(dedicated, "ATTR_NAME_ARRAY_NUMBER"), "1");
    EXPECT_EQ(Attr(dedicated, "ATTR_NAME_SPARE_REBUILD_MODE"), "ATTR_VALUE_SPARE_REBUILD_MODE_DEDICATED");
    EXPECT_EQ(Attr(MakeArray(1, Drives({0}), 1), "ATTR_NAME_SPARE_REBUILD_MODE"),
              "ATTR_VALUE_SPARE_REBUILD_MODE_ROAMING");
    DevicePtr other = MakeArray(1, Drives({0}), 2);
    // Mode 2 has no text, so no spare mode attribute is published, yet the getter still returns
    // the raw 2.
    EXPECT_EQ(other->AttributeCount(), 2u);
    EXPECT_EQ(static_cast<Schema::Array*>(other.get())->GetSpareRebuildMode(), 2);

    DevicePtr root = NewRoot();
    DevicePtr controller = Adopt(root, DevicePtr(new Schema::ArrayController(nullptr, 0, 64, 256, "K")));
    EXPECT_EQ(Path(Adopt(controller, dedicated)), "AC:K,A:1");
}

// The array number plays no part: 1 and 2 with drives 0 and 1 are the same array, while two arrays
// numbered 1 with different drives are not. Equal bits in maps of 16 and 32 bytes do not match
// either.
TEST(ArrayClass, SameArrayIsSameDataDrivesOfTheSameSize)
{
    EXPECT_TRUE(MakeArray(1, Drives({0, 1}))->Equals(MakeArray(2, Drives({0, 1})).get()));
    EXPECT_FALSE(MakeArray(1, Drives({0, 1}))->Equals(MakeArray(1, Drives({0, 2})).get()));
    EXPECT_FALSE(MakeArray(1, Drives({0, 1}, 16))->Equals(MakeArray(1, Drives({0, 1}, 32)).get()));
    EXPECT_FALSE(MakeArray(1, Drives({0}))->Equals(DevicePtr(new Schema::Initiator("X")).get()));
}

TEST(ArrayClass, RenumberedArrayIsTakenOverInPlace)
{
    DevicePtr root = NewRoot();
    DevicePtr controller = Adopt(root, DevicePtr(new Schema::ArrayController(nullptr, 0, 64, 256, "K")));
    DevicePtr existing = Adopt(controller, MakeArray(2, Drives({0, 1})));
    Schema::Array* array = static_cast<Schema::Array*>(existing.get());
    DevicePtr logical = Adopt(existing, DevicePtr(new Schema::LogicalDrive(0, "", "", "", "", nullptr, 0, "")));
    Set(existing, "ATTR_NAME_ARRAY_NAME", "kept");
    // The changed flag and spare bit 20 are stale state that the take-over has to wipe out.
    array->SetConfigurationChanged(true);
    array->GetSpareDriveMap().SetBit(20);

    // Same data drives, so array 2 is found again as array 1 and the existing object is kept.
    EXPECT_EQ(Adopt(controller, MakeArray(1, Drives({0, 1}))).get(), existing.get());
    EXPECT_EQ(array->GetArrayNumber(), 1);
    EXPECT_EQ(Path(existing), "AC:K,A:1");
    EXPECT_EQ(Attr(existing, "ATTR_NAME_ARRAY_NUMBER"), "1");
    EXPECT_EQ(Attr(existing, "ATTR_NAME_ARRAY_NAME"), "kept");
    EXPECT_FALSE(array->IsConfigurationChanged());
    EXPECT_TRUE(array->IsAcceleratedIOPath());
    EXPECT_FALSE(array->GetSpareDriveMap().IsBitSet(20));
    EXPECT_TRUE(array->GetSpareDriveMap().IsBitSet(9));
    ASSERT_EQ(array->GetVolumeList().size(), 1u);
    EXPECT_EQ(array->GetVolumeList().begin()->logicalDrive, 1);
    // The logical drive adopted earlier is still there; a take-over does not drop children.
    EXPECT_EQ(ChildCount(existing), 1u);
    // The logical drive below it is named after the controller.
    EXPECT_EQ(Path(logical), "AC:K,LD:0");
}

TEST(ArrayClass, LogicalDriveBitsAndSpareMapStayInsideTheirMaps)
{
    Schema::Array array(0, LogicalDriveMap(), Drives({0}), PhysicalDriveMap(), PhysicalDriveMap(), PhysicalDriveMap(),
                        PhysicalDriveMap(), Schema::VolumeList(), 0, false);
    array.AddLogicalDrive(3);
    // The map has 4 bytes, so its bits run from 0 to 31. Drive 40 is ignored and the map does not
    // grow, which leaves one bit set.
    array.AddLogicalDrive(40);
    EXPECT_EQ(array.GetLogicalDriveMap().GetByteSize(), 4u);
    EXPECT_EQ(array.GetLogicalDriveMap().CountSetBits(), 1u);
    EXPECT_TRUE(array.GetLogicalDriveMap().IsBitSet(3));
    // Removing a number outside the map does nothing, just as adding it did.
    array.RemoveLogicalDrive(40);
    array.RemoveLogicalDrive(3);
    EXPECT_EQ(array.GetLogicalDriveMap().CountSetBits(), 0u);

    // Drive 130 lies in byte 16, one past the end of a 16-byte map, hence the 32 bytes. The array
    // takes on that size with the bits.
    PhysicalDriveMap spares = Drives({130}, 32);
    array.SetSpareDriveMap(spares);
    EXPECT_EQ(array.GetSpareDriveMap().GetByteSize(), 32u);
    EXPECT_TRUE(array.GetSpareDriveMap().IsBitSet(130));
    // A deep copy: changing the source later leaves the array's map alone.
    spares.SetBit(131);
    EXPECT_FALSE(array.GetSpareDriveMap().IsBitSet(131));

    array.SetSpareRebuildMode(1);
    EXPECT_EQ(array.GetSpareRebuildMode(), 1);
    // The setter changes the number only; the text is still the one published when the array was
    // built with mode 0.
    EXPECT_EQ(text(array.GetAttributeString("ATTR_NAME_SPARE_REBUILD_MODE")), "ATTR_VALUE_SPARE_REBUILD_MODE_DEDICATED");
}

} // namespace

}  // namespace StorageAndArrayTestFile
