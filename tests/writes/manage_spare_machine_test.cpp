// Managing the spares of an array on emulated controllers: what the
// controller is sent for each logical drive, what the machine keeps, what
// the next process captures, and the refusals.

#include "emulation/machine/kestrel/kestrel_controller.h"
#include "schema/array/array.h"
#include "write_machine_fixture.h"

namespace ManageSpareMachineTestFile {

using namespace WriteTest;

namespace {

const char* const kManage = "OPERATION_WRITE_MANAGE_SPARE_DRIVE";
const char* const kMode = "ATTR_NAME_SPARE_REBUILD_MODE";
const char* const kRoaming = "ATTR_VALUE_SPARE_REBUILD_MODE_ROAMING";

// One mirrored logical drive, in the list form the machine description takes; the two-array test
// gives this same list to both arrays.
const json kRaid1 = json::array({{{"raid", "1"}, {"blocksPerDrive", 1000000}}});

// The configuration record the machine keeps for a logical drive.
std::vector<std::uint8_t> Record(const json& machine, std::size_t array, std::size_t logical)
{
    // A logical drive without a stored configuration reads as an empty text here instead of
    // throwing. The array and logical indices must exist, since operator[] on a const json does
    // not check them.
    const std::string hex =
        machine["controllers"][0]["arrays"][array]["logicalDrives"][logical].value("configuration", "");
    std::vector<std::uint8_t> bytes;
    Emulator::parseHexBytes(hex, bytes);
    return bytes;
}

// The bits of the record's spare map (the 16 bytes at 114).
std::vector<int> SpareBits(const std::vector<std::uint8_t>& record)
{
    std::vector<int> bits;
    // The size test is part of the loop condition because the last bit read, 127, lies in byte 114
    // + 15 = 129. A record shorter than 130 bytes therefore gives an empty list.
    for (int bit = 0; bit < 128 && record.size() >= 130; ++bit) {
        // Bits count from the low end of each byte: bit 2, the drive in bay 3, is mask 0x04 of
        // byte 114, and bit 9 would be mask 0x02 of byte 115.
        if ((record[114 + bit / 8] >> (bit % 8)) & 1) {
            bits.push_back(bit);
        }
    }
    return bits;
}

// The roaming mode is bit 0 of byte 26. A record too short to hold that byte gives -1, which
// matches neither of the values the tests expect.
int RoamingBit(const std::vector<std::uint8_t>& record) { return record.size() > 26 ? record[26] & 1 : -1; }

// Lists the 0x50 and 0x51 requests in log order as command/unit, such as "50/0 51/0", and skips
// other commands so that unrelated traffic does not disturb a comparison.
std::string Commands(const std::vector<Bmic>& requests)
{
    std::string listed;
    for (const Bmic& request : requests) {
        if (request.command == 0x50 || request.command == 0x51) {
            char entry[32];
            std::snprintf(entry, sizeof entry, "%s%02X/%d", listed.empty() ? "" : " ", request.command, request.unit);
            listed += entry;
        }
    }
    return listed;
}

class ManageSpareTest : public WriteMachineTest {};

TEST_F(ManageSpareTest, AnUnassignedDriveBecomesTheSpareOfEveryLogicalDrive)
{
    Machine();
    Refresh();
    const DevicePtr array = Array();
    ASSERT_TRUE(array);
    EXPECT_EQ(Refusal(array, kManage), "");
    // The log position is taken after discovery, so that what follows holds just the operation's
    // own requests.
    const std::size_t before = LogSize();
    const Core::OperationReturn result = PerformOffered(array, kManage, {{"ATTR_NAME_UNIQUE_ID", Id(Bay(3))}});
    ASSERT_EQ(Status(result), "ATTR_VALUE_STATUS_SUCCESS");
    // One 0x50 and then one 0x51, both for logical drive 0, the machine's one logical drive here.
    EXPECT_EQ(Commands(BmicSince(before)), "50/0 51/0");
    EXPECT_EQ(SpareBits(Record(ReadMachine(), 0, 0)), std::vector<int>{2});
    // Checked with no Refresh in between: the drive's type has to follow from the operation
    // itself.
    EXPECT_EQ(Attr(Bay(3), "ATTR_NAME_DRIVE_TYPE"), "ATTR_VALUE_DRIVE_TYPE_SPARE");

    // The capture counts drives from zero like the spare bits do, so bay 3 appears as 1:2.
    const std::vector<std::string> spares = LinesStarting(CaptureOfMachine(), "OnlineSpare=");
    EXPECT_EQ(spares, std::vector<std::string>{"OnlineSpare= 1:2"});
}

TEST_F(ManageSpareTest, NoDriveRemovesEverySpareAndRoamingWithoutDrivesWritesDedicated)
{
    Machine([](json& c) {
        // Index 2 is bay 3, a spare that the first operation below does not name and so has to
        // drop.
        c["arrays"][0]["spares"] = {2};
        SetFeatures(c, kRoamingSpares);
    });
    Refresh();
    // Confirms that the feature patch took effect; without roaming support the mode argument below
    // would not be exercised.
    ASSERT_TRUE(Controller()->HasPrivateAttributeValue("ATTR_NAME_ROAMING_SPARES_SUPPORTED",
                                                       "ATTR_VALUE_ROAMING_SPARES_SUPPORTED_TRUE"));
    ASSERT_EQ(Status(PerformOffered(Array(), kManage, {{kMode, kRoaming}, {"ATTR_NAME_UNIQUE_ID", Id(Bay(4))}})),
              "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(SpareBits(Record(ReadMachine(), 0, 0)), std::vector<int>{3}) << "the named drives are the whole set";
    EXPECT_EQ(RoamingBit(Record(ReadMachine(), 0, 0)), 1);

    // The tree is read again so that the array shows the roaming mode from the stored record
    // before the second operation starts.
    Refresh();
    EXPECT_EQ(Attr(Array(), kMode), kRoaming);
    // Roaming is asked for without any drive. The spare map empties and the roaming bit falls back
    // to 0, whatever mode was named.
    ASSERT_EQ(Status(PerformOffered(Array(), kManage, {{kMode, kRoaming}})), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(SpareBits(Record(ReadMachine(), 0, 0)), std::vector<int>{});
    EXPECT_EQ(RoamingBit(Record(ReadMachine(), 0, 0)), 0);
    EXPECT_EQ(LinesStarting(CaptureOfMachine(), "OnlineSpare="), std::vector<std::string>{"OnlineSpare= No"});
}

TEST_F(ManageSpareTest, RaidZeroLogicalDrivesAreLeftAloneWhilePredictiveSpareRebuildIsOff)
{
    Machine([](json& c) {
        c["arrays"][0]["logicalDrives"] =
            json::array({{{"raid", "1"}, {"blocksPerDrive", 1000000}}, {{"raid", "0"}, {"blocksPerDrive", 1000000}}});
    });
    Refresh();
    const std::size_t before = LogSize();
    ASSERT_EQ(Status(PerformOffered(Array(), kManage, {{"ATTR_NAME_UNIQUE_ID", Id(Bay(3))}})),
              "ATTR_VALUE_STATUS_SUCCESS");
    // There is no 50/1 or 51/1: the RAID 0 logical drive is neither read nor written, and its own
    // spare map stays empty.
    EXPECT_EQ(Commands(BmicSince(before)), "50/0 51/0");
    EXPECT_EQ(SpareBits(Record(ReadMachine(), 0, 0)), std::vector<int>{2});
    EXPECT_EQ(SpareBits(Record(ReadMachine(), 0, 1)), std::vector<int>{});
}

TEST_F(ManageSpareTest, ASmallerDriveIsRefusedBeforeAnythingIsWritten)
{
    // Index 2 is bay 3, the drive offered as the spare below.
    Machine([](json& c) { c["physicalDrives"][2]["blocks"] = 500000; });
    Refresh();
    const std::size_t before = LogSize();
    const Core::OperationReturn result = PerformOffered(Array(), kManage, {{"ATTR_NAME_UNIQUE_ID", Id(Bay(3))}});
    EXPECT_EQ(Status(result), "ATTR_VALUE_STATUS_FAILURE");
    EXPECT_EQ(text(result.GetAttributeString("ATTR_NAME_OPERATION_FAILURE_REASON")),
              "ATTR_VALUE_OPERATION_FAILURE_REASON_SPARE_DRIVE_SIZE_TOO_SMALL");
    EXPECT_EQ(Commands(BmicSince(before)), "");
    // The refusal leaves the tree as it was too: the drive has not turned into a spare.
    EXPECT_EQ(Attr(Bay(3), "ATTR_NAME_DRIVE_TYPE"), "ATTR_VALUE_DRIVE_TYPE_UNASSIGNED");
}

TEST_F(ManageSpareTest, AnArrayOfOneDriveOffersNoSpares)
{
    // The level changes along with the drive list, because a mirror cannot stand on a single
    // drive.
    Machine([](json& c) {
        c["arrays"][0]["physicalDrives"] = {0};
        c["arrays"][0]["logicalDrives"] = json::array({{{"raid", "0"}, {"blocksPerDrive", 1000000}}});
    });
    Refresh();
    EXPECT_EQ(Refusal(Array(), kManage), "ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_HAS_ONE_PHYSICAL_DRIVE");
}

TEST_F(ManageSpareTest, ASpareOfTwoArraysIsOfferedDedicatedButNotRoaming)
{
    Machine([](json& c) {
        c["arrays"][0]["logicalDrives"] = kRaid1;
        // Index 4 is bay 5. The second array, on bays 3 and 4, names it as well, which makes it a
        // spare shared by two arrays.
        c["arrays"][0]["spares"] = {4};
        c["arrays"].push_back({{"physicalDrives", {2, 3}}, {"spares", {4}}, {"logicalDrives", kRaid1}});
        SetFeatures(c, kRoamingSpares);
    });
    Refresh();
    const DevicePtr array = Array();
    ASSERT_TRUE(array);
    array->OperationsBegin();
    Common::shared_ptr<Core::DeviceOperation> operation = array->GetOperation(kManage);
    ASSERT_TRUE(operation) << Refusal(array, kManage);
    Common::shared_ptr<Core::Capability> root = operation->GetCapability(array);
    ASSERT_NE(root->ChildrenBegin(), root->ChildrenEnd());
    // Mode -> the drives offered under it by bay, the current ones marked '*'.
    std::vector<std::string> lists;
    // The tree is walked by position: the root's first child holds the modes, and each mode's
    // first child holds the drives offered under it.
    Common::shared_ptr<Core::Capability> modes = *root->ChildrenBegin();
    for (Core::CapabilityList::iterator mode = modes->ChildrenBegin(); mode != modes->ChildrenEnd(); ++mode) {
        std::string line = text((*mode)->GetAttributeString(kMode)) + ":";
        Common::shared_ptr<Core::Capability> drives = *(*mode)->ChildrenBegin();
        for (Core::CapabilityList::iterator d = drives->ChildrenBegin(); d != drives->ChildrenEnd(); ++d) {
            // Unique identifiers are turned back into bay numbers by trying bays 1 to 8, which
            // keeps the expected lists readable.
            for (int bay = 1; bay <= 8; ++bay) {
                if (text((*d)->GetAttributeString("ATTR_NAME_UNIQUE_ID")) == Id(Bay(bay))) {
                    line += " " + std::to_string(bay) + ((*d)->HasAttribute("ATTR_NAME_CURRENT_VALUE") ? "*" : "");
                }
            }
        }
        lists.push_back(line);
    }
    // Bay 5 is marked as current under dedicated and is absent under roaming because two arrays
    // share it. Bays 6 to 8 are free and appear under both modes.
    EXPECT_EQ(lists, (std::vector<std::string>{"ATTR_VALUE_SPARE_REBUILD_MODE_DEDICATED: 5* 6 7 8",
                                               "ATTR_VALUE_SPARE_REBUILD_MODE_ROAMING: 6 7 8"}));
}

} // namespace

}  // namespace ManageSpareMachineTestFile
