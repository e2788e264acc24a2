// Changing which drives carry an array through the data-drive management
// operation on emulated controllers: the kinds it offers, the drives and
// counts it allows, what it refuses before sending anything, and what the
// controller holds and a capture shows afterwards.

#include "core/operation/registration.h"
#include "operations/write/transform/manage_data_drives.h"
#include "emulation/machine/kestrel/controller_transform.h"
#include "write_machine_fixture.h"

namespace ManageDataDrivesMachineTestFile {

using namespace WriteTest;

namespace {

const char* const kManage = "OPERATION_WRITE_MANAGE_DATA_DRIVES";
const char* const kType = "ATTR_NAME_TRANSFORMATION_TYPE";
const char* const kUniqueId = "ATTR_NAME_UNIQUE_ID";
const char* const kSuccess = "ATTR_VALUE_STATUS_SUCCESS";

// The serial number is derived from the bay, so it differs for each bay of a machine: bay 5 gives
// "ZRNM0105".
json Drive(int bay, const char* type = "sas", std::uint64_t blocks = 585937500)
{
    return json{{"bay", bay}, {"serialNumber", "ZRNM0" + std::to_string(100 + bay)}, {"blocks", blocks}, {"type", type}};
}

// `drives` as given, the first `inArray` of them one array with the
// logical drives given; ACE on, 16 drives per array.
void OneArray(json& controller, const json& drives, int inArray, const json& logicalDrives, const json& spares = json::array())
{
    // Members are zero-based positions in `drives`, while bays start at 1. An `inArray` of 2
    // therefore puts positions 0 and 1, bays 1 and 2, in the array. Entries of `spares` count the
    // same way, so 5 means bay 6.
    json members = json::array();
    for (int i = 0; i < inArray; ++i) members.push_back(i);
    controller["physicalDrives"] = drives;
    controller["arrays"] = json::array({{{"physicalDrives", members}, {"spares", spares}, {"logicalDrives", logicalDrives}}});
    // All patches for one command sit in a single list, because this assignment replaces whatever
    // the machine held for that command before.
    controller["answers"]["0x11"] = json::array({DWordPatch(184, (1u << 9) | (1u << 22)), json{{"offset", 118}, {"hex", "10"}},
                                                 json{{"offset", 158}, {"hex", "1000"}}});
    controller["answers"]["0x59"] = json::array({DWordPatch(4, 2048)});
}

json Drives(int count, const char* type = "sas")
{
    // Bays run from 1 without gaps, so the drive in bay n is always at position n - 1. The
    // expected lists and `inArray` both rely on that.
    json drives = json::array();
    for (int bay = 1; bay <= count; ++bay) drives.push_back(Drive(bay, type));
    return drives;
}

// The size counts the blocks taken on each member drive, not the capacity of the whole logical
// drive.
json Ld(const char* raid, std::uint64_t blocksPerDrive)
{
    return json{{"raid", raid}, {"blocksPerDrive", blocksPerDrive}};
}

// Gives the tests three views of the same array: Kinds() renders what the operation offers,
// Manage() performs it, and Snapshot() shows where the logical drives lie on the emulated
// controller. A test sets up a machine and calls Refresh() before it looks up devices, since
// arrays and drives are found by position or bay.
class ManageDataDrivesTest : public WriteMachineTest {
protected:
    // Runs before each test, so the operation is enabled in all of them. The replace operation is
    // not enabled here; the one test that needs it does so itself.
    void SetUp() override
    {
        WriteMachineTest::SetUp();
        EnableOperation("ATTR_VALUE_TYPE_ARRAY", kManage);  // a library operation the utility leaves off
    }

    // Reads the machine again on each call, so two calls around an operation can be compared. Only
    // the first controller is looked at.
    json ControllerState() const { return ReadMachine()["controllers"][0]; }

    // Flattens each extent into "logical drive:drive:first-last " so that one string comparison
    // shows whether anything moved. Logical drive 1 on drive 2 over blocks 0 to 99 would read
    // "1:2:0-99 ".
    std::string Snapshot() const
    {
        std::string out;
        for (const auto& e : Emulator::listLogicalDriveExtents(ControllerState())) {
            out += std::to_string(e.logicalDrive) + ":" + std::to_string(e.drive) + ":" + std::to_string(e.first) + "-" +
                   std::to_string(e.last) + " ";
        }
        return out;
    }

    // Each kind offered: its name (without the common prefix), "*" when
    // default, and its drive list as device numbers ("+" marked) with bounds.
    std::vector<std::string> Kinds()
    {
        std::vector<std::string> out;
        Common::shared_ptr<Core::DeviceOperation> operation = Array()->GetOperation(kManage);
        // An operation that is not offered, or offers no choices, gives an empty list. The
        // comparison in the test then fails with a readable difference instead of a null pointer
        // being followed.
        if (!operation) return out;
        Common::shared_ptr<Core::Capability> root = operation->GetCapability(Array());
        if (root->ChildrenBegin() == root->ChildrenEnd()) return out;
        Common::shared_ptr<Core::Capability> kinds = *root->ChildrenBegin();
        for (auto k = kinds->ChildrenBegin(); k != kinds->ChildrenEnd(); ++k) {
            // The prefix is cut by length alone, without a check that it is there. A value shorter
            // than the prefix would make substr throw.
            std::string line = text((*k)->GetAttributeString(kType)).substr(std::string("ATTR_VALUE_TRANSFORMATION_TYPE_").size());
            if ((*k)->HasAttribute("ATTR_NAME_DEFAULT_VALUE")) line += "*";
            Common::shared_ptr<Core::Capability> list = *(*k)->ChildrenBegin();
            // Replacing has one level more than the other kinds: its child lists interfaces, and
            // each interface holds its own drive list. For the other kinds the child is the drive
            // list itself, hence the two branches.
            if (text(list->GetAttributeString("ATTR_NAME_ATTRIBUTE_NAME")) == "ATTR_NAME_INTERFACE") {
                for (auto i = list->ChildrenBegin(); i != list->ChildrenEnd(); ++i) {
                    line += " " + text((*i)->GetAttributeString("ATTR_NAME_INTERFACE")).substr(std::string("ATTR_VALUE_INTERFACE_").size()) +
                            ((*i)->HasAttribute("ATTR_NAME_DEFAULT_VALUE") ? "*" : "") + DriveList(*(*i)->ChildrenBegin());
                }
            } else {
                line += DriveList(list);
            }
            out.push_back(line);
        }
        return out;
    }

    // Renders a list such as " [ 0+ 1+ 2 ] 2-2", where "+" marks a default and the numbers at the
    // end are the fewest and most drives that may be chosen. The leading space lets callers append
    // it straight to a name.
    std::string DriveList(const Common::shared_ptr<Core::Capability>& list)
    {
        std::string line = " [";
        for (auto d = list->ChildrenBegin(); d != list->ChildrenEnd(); ++d) {
            const std::string id = text((*d)->GetAttributeString(kUniqueId));
            // The capability holds unique ids, so each is looked up among the physical drives to
            // get the short device number. An id that matches no drive adds no number, which shows
            // up as a mismatch in the test.
            for (const DevicePtr& drive : All("ATTR_VALUE_TYPE_PHYSICAL_DRIVE")) {
                if (Id(drive) == id) line += " " + Attr(drive, "ATTR_NAME_DEVICE_NUMBER");
            }
            if ((*d)->HasAttribute("ATTR_NAME_DEFAULT_VALUE")) line += "+";
        }
        return line + " ] " + text(list->GetAttributeString("ATTR_NAME_CARDINALITY_MULTIPLE_MINIMUM")) + "-" +
               text(list->GetAttributeString("ATTR_NAME_CARDINALITY_MULTIPLE_MAXIMUM"));
    }

    // Takes bay numbers, which are one higher than the device numbers in the expected lists. A
    // null `kind` leaves the type argument out altogether, to test a call without it.
    Core::OperationReturn Manage(const char* kind, const std::vector<int>& bays)
    {
        OperationsTest::Arguments arguments;
        if (kind != nullptr) arguments.push_back({kType, std::string("ATTR_VALUE_TRANSFORMATION_TYPE_") + kind});
        // Several drives are passed as the same argument repeated, one entry for each bay.
        for (int bay : bays) arguments.push_back({kUniqueId, Id(Bay(bay))});
        return PerformOffered(Array(), kManage, arguments);
    }
};

TEST_F(ManageDataDrivesTest, TheKindsOfferedAndTheirDrives)
{
    // RAID 0 on 2 of 5 drives: expand (default), move, shrink, mirror.
    Machine([](json& c) { OneArray(c, Drives(5), 2, json::array({Ld("0", 100000)})); }, false);
    Refresh();
    // Drives 0 and 1 are in the array and 2, 3 and 4 are free. Expanding may take one to three of
    // the free ones, moving needs exactly two because the array has two, shrinking from two leaves
    // one, and mirroring needs one new drive for each old one.
    EXPECT_EQ(Kinds(), (std::vector<std::string>{"EXPAND_ARRAY* [ 2 3 4 ] 1-3", "MOVE_ARRAY [ 0+ 1+ 2 3 4 ] 2-2",
                                                  "SHRINK_ARRAY [ 0+ 1+ ] 1-1", "MIRROR_ARRAY [ 2 3 4 ] 2-2"}));

    // Replace: the interfaces in their order, the first with N drives default.
    Machine([&](json& c) {
        json mixed = json::array();
        for (int bay = 1; bay <= 4; ++bay) mixed.push_back(Drive(bay, "sata"));
        for (int bay = 5; bay <= 9; ++bay) mixed.push_back(Drive(bay, "sas"));
        OneArray(c, mixed, 4, json::array({Ld("5", 100000)}));
    }, false);
    Refresh();
    const std::vector<std::string> kinds = Kinds();
    ASSERT_FALSE(kinds.empty());
    // All SATA drives are in the array, so SAS is the only interface left to offer. The bounds are
    // 4-4 because the array has four drives to replace. This kind comes last in the list.
    EXPECT_EQ(kinds.back(), "REPLACE_ARRAY SAS* [ 4 5 6 7 8 ] 4-4") << ::testing::PrintToString(kinds);

    // No logical drive (an array created in this run): not saved.
    Machine([](json& c) { OneArray(c, Drives(5), 2, json::array({Ld("0", 100000)})); }, false);
    Refresh();
    ASSERT_EQ(Status(PerformOffered(Controller(), "OPERATION_WRITE_CREATE_ARRAY", {{kUniqueId, Id(Bay(4))}})), kSuccess);
    const DevicePtr created = Array(1);
    ASSERT_TRUE(created);
    Core::AttributePublisher::PublishAttribute(*created, Core::AttributePair("ATTR_NAME_ARRAY_TYPE", Core::AttributeValue("ATTR_VALUE_ARRAY_TYPE_DATA")));
    // The filter is applied directly to the new array, with no Refresh() since its creation, so
    // the array is still in its unsaved state.
    Operations::WriteManageDataDrives manage;
    EXPECT_EQ(text(manage.Filter()->Apply(created).GetAttributeString("ATTR_NAME_UNAVAILABLE_REASON")),
              "ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_NOT_SAVED");
    // Every kind refused: the mirror filter's reason.
    Machine([](json& c) { OneArray(c, Drives(2), 2, json::array({Ld("1", 100000)})); }, false);
    Refresh();
    // Both drives are in the array, so none is free to take, and the logical drive is RAID 1.
    EXPECT_EQ(Refusal(Array(), kManage), "ATTR_VALUE_UNAVAILABLE_REASON_LOGICAL_DRIVE_NOT_RAID_0");
}

TEST_F(ManageDataDrivesTest, RefusalsSendNothing)
{
    Machine([](json& c) { OneArray(c, Drives(6), 2, json::array({Ld("0", 100000)}), json::array({5})); });
    Refresh();
    // Both baselines are taken once, ahead of all the refusals, so the two checks at the end of
    // the test cover every call in between.
    const std::string before = Snapshot();
    const std::size_t log = LogSize();
    // With neither type nor drives given, the argument reported is the drive list and not the
    // type.
    Core::OperationReturn result = Manage(nullptr, {});
    EXPECT_EQ(text(result.GetAttributeString("ATTR_NAME_ARGUMENT_NAME")), kUniqueId);
    result = Manage("SPIN_ARRAY", {3});
    EXPECT_EQ(Status(result), "ATTR_VALUE_STATUS_ARGUMENT_INVALID");
    EXPECT_EQ(text(result.GetAttributeString("ATTR_NAME_ARGUMENT_NAME")), kType);
    // A spare is no drive to move to, nor to mirror onto.
    for (const char* kind : {"MOVE_ARRAY", "MIRROR_ARRAY"}) {
        // Two drives is the right count for both kinds and bay 3 is free, so only the spare in bay
        // 6 can cause the refusal.
        result = Manage(kind, {3, 6});
        EXPECT_EQ(Status(result), "ATTR_VALUE_STATUS_ARGUMENT_INVALID") << kind;
        EXPECT_EQ(text(result.GetAttributeString("ATTR_NAME_ARGUMENT_NAME")), kUniqueId) << kind;
    }
    // Mirror onto one drive of two; move onto three of two.
    result = Manage("MIRROR_ARRAY", {3});
    EXPECT_EQ(text(result.GetAttributeString("ATTR_NAME_OPERATION_FAILURE_REASON")),
              "ATTR_VALUE_OPERATION_FAILURE_REASON_INVALID_NUMBER_OF_DISKS");
    // Bays 3, 4 and 5 are all free, so the count alone is wrong here: three drives for an array of
    // two.
    result = Manage("MOVE_ARRAY", {3, 4, 5});
    EXPECT_EQ(text(result.GetAttributeString("ATTR_NAME_OPERATION_FAILURE_REASON")),
              "ATTR_VALUE_OPERATION_FAILURE_REASON_INVALID_NUMBER_OF_DISKS");
    EXPECT_TRUE(WritesSince(log).empty());
    EXPECT_EQ(Snapshot(), before);
}

TEST_F(ManageDataDrivesTest, EachKindWritesOnlyTheChangedConfigurations)
{
    // Mirror RAID 0 on one drive onto one more: RAID 1.
    Machine([](json& c) { OneArray(c, Drives(3), 1, json::array({Ld("0", 100000)})); });
    Refresh();
    // The log position is taken after Refresh() and again for each machine, so that only what the
    // operation itself sends is counted.
    std::size_t log = LogSize();
    ASSERT_EQ(Status(Manage("MIRROR_ARRAY", {2})), kSuccess);
    std::vector<Bmic> writes = WritesSince(log);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].command, 0x54);
    std::string capture = CaptureOfMachine();
    // The newline is part of the match, so that a level such as 10 does not pass for 1.
    EXPECT_NE(capture.find("RAID= 1\n"), std::string::npos) << capture;

    // Move two drives of RAID 0 onto two others.
    Machine([](json& c) { OneArray(c, Drives(4), 2, json::array({Ld("0", 100000)})); });
    Refresh();
    log = LogSize();
    ASSERT_EQ(Status(Manage("MOVE_ARRAY", {3, 4})), kSuccess);
    writes = WritesSince(log);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].command, 0x54);
    capture = CaptureOfMachine();
    // Bays 3 and 4 appear in the capture as drives 2 and 3. The newline right after them proves
    // that the list ends there and the old drives are gone.
    EXPECT_NE(capture.find("Drive= 1:2, 1:3\n"), std::string::npos) << capture;

    // Shrink RAID 0 from three drives to the first two.
    Machine([](json& c) { OneArray(c, Drives(3), 3, json::array({Ld("0", 100000)})); });
    Refresh();
    log = LogSize();
    // The bays given for a shrink are the drives that stay, not the ones to remove.
    ASSERT_EQ(Status(Manage("SHRINK_ARRAY", {1, 2})), kSuccess);
    writes = WritesSince(log);
    ASSERT_EQ(writes.size(), 1u);
    capture = CaptureOfMachine();
    EXPECT_NE(capture.find("Drive= 1:0, 1:1\n"), std::string::npos) << capture;
}

TEST_F(ManageDataDrivesTest, ReplaceOffersOneInterfaceAtATimeAndMovesTheLogicalDrives)
{
    EnableOperation("ATTR_VALUE_TYPE_ARRAY", "OPERATION_WRITE_REPLACE_ARRAY");
    // A SATA array of 4 drives; 5 SAS drives and 4 SATA SSDs unassigned.
    Machine([](json& c) {
        json drives = json::array();
        for (int bay = 1; bay <= 4; ++bay) drives.push_back(Drive(bay, "sata"));
        for (int bay = 5; bay <= 9; ++bay) drives.push_back(Drive(bay, "sas"));
        for (int bay = 10; bay <= 13; ++bay) {
            json ssd = Drive(bay, "sata");
            // The flag alone sets these drives apart from the SATA drives of the array; they are
            // expected under an interface of their own.
            ssd["ssd"] = true;
            drives.push_back(ssd);
        }
        OneArray(c, drives, 4, json::array({Ld("5", 100000)}));
    });
    Refresh();
    Common::shared_ptr<Core::DeviceOperation> replace = Array()->GetOperation("OPERATION_WRITE_REPLACE_ARRAY");
    ASSERT_TRUE(replace) << Refusal(Array(), "OPERATION_WRITE_REPLACE_ARRAY");
    Common::shared_ptr<Core::Capability> root = replace->GetCapability(Array());
    // Each level is checked to have a child before its first one is dereferenced. The levels are
    // the replace types, the interfaces under a type, and the drives under an interface.
    ASSERT_NE(root->ChildrenBegin(), root->ChildrenEnd());
    Common::shared_ptr<Core::Capability> types = *root->ChildrenBegin();
    ASSERT_NE(types->ChildrenBegin(), types->ChildrenEnd());
    Common::shared_ptr<Core::Capability> fresh = *types->ChildrenBegin();
    EXPECT_EQ(text(fresh->GetAttributeString("ATTR_NAME_REPLACE_TYPE")), "ATTR_VALUE_REPLACE_TYPE_NEW_ARRAY");
    std::vector<std::string> interfaces;
    Common::shared_ptr<Core::Capability> interfaceClass = *fresh->ChildrenBegin();
    for (auto i = interfaceClass->ChildrenBegin(); i != interfaceClass->ChildrenEnd(); ++i) {
        interfaces.push_back(text((*i)->GetAttributeString("ATTR_NAME_INTERFACE")).substr(std::string("ATTR_VALUE_INTERFACE_").size()) +
                             ((*i)->HasAttribute("ATTR_NAME_DEFAULT_VALUE") ? "*" : "") + DriveList(*(*i)->ChildrenBegin()));
    }
    // Both groups hold at least the four drives needed, so both are offered, and only the first is
    // the default.
    EXPECT_EQ(interfaces, (std::vector<std::string>{"SAS* [ 4 5 6 7 8 ] 4-4", "SATA_SSD [ 9 10 11 12 ] 4-4"}));

    // Drives of two interfaces, too few, or a data drive: refused, nothing made or sent.
    const std::string before = Snapshot();
    const std::size_t arrays = All("ATTR_VALUE_TYPE_ARRAY").size();
    const std::size_t log = LogSize();
    // The type stays fixed and only the drives vary, so a refusal or a success depends on the bays
    // alone.
    const auto perform = [&](const std::vector<int>& bays) {
        OperationsTest::Arguments arguments{{"ATTR_NAME_REPLACE_TYPE", "ATTR_VALUE_REPLACE_TYPE_NEW_ARRAY"}};
        for (int bay : bays) arguments.push_back({kUniqueId, Id(Bay(bay))});
        return PerformOffered(Array(), "OPERATION_WRITE_REPLACE_ARRAY", arguments);
    };
    // The first set has the right count but mixes three SAS drives with an SSD, the second is one
    // drive short of four, and the third includes bay 1, which already belongs to the array.
    for (const std::vector<int>& bays : {std::vector<int>{5, 6, 7, 10}, std::vector<int>{5, 6, 7}, std::vector<int>{1, 5, 6, 7}}) {
        const Core::OperationReturn refused = perform(bays);
        EXPECT_EQ(Status(refused), "ATTR_VALUE_STATUS_ARGUMENT_INVALID");
        EXPECT_EQ(text(refused.GetAttributeString("ATTR_NAME_ARGUMENT_NAME")), kUniqueId);
    }
    // This replacement works through a new array, so the number of arrays is compared too: a
    // refused call must leave no extra one behind.
    EXPECT_EQ(All("ATTR_VALUE_TYPE_ARRAY").size(), arrays);
    EXPECT_TRUE(WritesSince(log).empty());
    EXPECT_EQ(Snapshot(), before);

    // Onto four SAS drives: the logical drive lives there now.
    const Core::OperationReturn result = perform({5, 6, 7, 8});
    ASSERT_EQ(Status(result), kSuccess) << text(result.GetAttributeString("ATTR_NAME_OPERATION_FAILURE_REASON"));
    // The log position from before the refusals still serves here, since they were just shown to
    // have written nothing. The single write therefore belongs to the successful call.
    const std::vector<Bmic> writes = WritesSince(log);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].command, 0x54);
    const std::string capture = CaptureOfMachine();
    // Bays 5 to 8 are drives 4 to 7 in the capture.
    EXPECT_NE(capture.find("Drive= 1:4, 1:5, 1:6, 1:7\n"), std::string::npos) << capture;
}

} // namespace

}  // namespace ManageDataDrivesMachineTestFile
