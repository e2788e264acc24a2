// The spare step of an array block on emulated controllers: what reaches
// the controller (its configuration writes, the machine file and the next
// capture), and what is refused before anything is sent.

#include "actioneer_test_fixture.h"

#include "emulation/machine/kestrel/kestrel_controller.h"

namespace ArraySparesTestFile {

using namespace ActioneerTest;

namespace {

// Ends with the Array line, so the spare lines a test appends fall into the block of array A.
const char* const kHead = "Action= Configure\nMethod= Custom\nController= First\nArray= A\n";
const char* const kRoaming = "ATTR_VALUE_SPARE_REBUILD_MODE_ROAMING";
const char* const kDedicated = "ATTR_VALUE_SPARE_REBUILD_MODE_DEDICATED";

// The spare drives of the machine's first array, as the machine keeps them:
// the bits of its first logical drive's spare map.
std::vector<int> MachineSpares(const json& machine)
{
    const std::string hex = machine["controllers"][0]["arrays"][0]["logicalDrives"][0].value("configuration", "");
    std::vector<std::uint8_t> record;
    Emulator::parseHexBytes(hex, record);
    std::vector<int> bits;
    // The map takes 16 bytes from offset 114: bit 2 is in byte 114, bit 10 is bit 2 of byte 115,
    // and bit 127 is in byte 129. That is why a record under 130 bytes yields an empty list
    // instead of being read past its end.
    for (int bit = 0; bit < 128 && record.size() >= 130; ++bit) {
        if ((record[114 + bit / 8] >> (bit % 8)) & 1) {
            bits.push_back(bit);
        }
    }
    return bits;
}

class ArraySparesTest : public ActioneerMachineTest {
protected:
    // Machine, script with the array block's spare lines, array A.
    DevicePtr PrepareArray(const std::function<void(json& controller)>& change, const std::string& spareLines)
    {
        // The machine has to be changed first, because Prepare discovers and captures it as it
        // then stands. The block is taken last, from the script Prepare has read.
        Machine(change);
        Prepare(std::string(kHead) + spareLines);
        block = FirstBlock();
        return findArrayByLabel(Controller(), "A");
    }

    // Holds plain pointers to keyword entries owned by the reader, so it is valid only until the
    // next Prepare or TearDown replaces or frees that reader.
    CActioneer::CommandBlock block;
};

TEST_F(ArraySparesTest, NoSparesAndNoModeSendNothing)
{
    const DevicePtr array = PrepareArray(nullptr, "OnlineSpare= No\n");
    ASSERT_TRUE(array);
    // Taken after the preparation, so that requests sent during discovery and capture are not
    // counted. The other tests place their mark in the same way.
    const std::size_t before = LogSize();
    EXPECT_TRUE(actioneer->addArraySpares(block, array));
    EXPECT_EQ(Reported(), "");
    EXPECT_EQ(ConfigurationWritesSince(before), 0u);
    // With no spares asked for, even a null array succeeds.
    EXPECT_TRUE(actioneer->addArraySpares(block, DevicePtr()));
}

TEST_F(ArraySparesTest, AListedDriveBecomesTheSpare)
{
    const DevicePtr array = PrepareArray(nullptr, "OnlineSpare= 1:2\n");
    ASSERT_TRUE(array);
    const std::size_t before = LogSize();
    EXPECT_TRUE(actioneer->addArraySpares(block, array));
    EXPECT_EQ(Reported(), "");
    // One write carries the change. The machine's record and a new capture are then checked
    // separately, as bit 2 and as drive 1:2, so an error in either form shows up.
    EXPECT_EQ(ConfigurationWritesSince(before), 1u);
    EXPECT_EQ(MachineSpares(ReadMachine()), std::vector<int>{2});
    EXPECT_EQ(LinesStarting(CaptureOfMachine(), "OnlineSpare="), std::vector<std::string>{"OnlineSpare= 1:2"});
}

TEST_F(ArraySparesTest, YesKeepsTheCurrentSpareAndSendsItAsTheWholeSet)
{
    const DevicePtr array = PrepareArray([](json& c) { c["arrays"][0]["spares"] = {3}; }, "OnlineSpare= YES\n");
    ASSERT_TRUE(array);
    const std::size_t before = LogSize();
    EXPECT_TRUE(actioneer->addArraySpares(block, array));
    EXPECT_EQ(Reported(), "");
    // The set does not change, yet one write is still expected. Since a write replaces the whole
    // set, a request without drive 3 would have removed it.
    EXPECT_EQ(ConfigurationWritesSince(before), 1u);
    EXPECT_EQ(MachineSpares(ReadMachine()), std::vector<int>{3});
}

TEST_F(ArraySparesTest, ACountBeyondTheDrivesIsOne2877AndSendsNothing)
{
    const DevicePtr array = PrepareArray(
        [](json& c) {
            // Cut to four drives, two of them the array's data, the machine has at most two
            // candidates for a count of three. The request is refused as a whole, not met in part.
            c["physicalDrives"] = json::array({c["physicalDrives"][0], c["physicalDrives"][1],
                                               c["physicalDrives"][2], c["physicalDrives"][3]});
        },
        "OnlineSpare= 3\n");
    ASSERT_TRUE(array);
    const std::size_t before = LogSize();
    EXPECT_FALSE(actioneer->addArraySpares(block, array));
    EXPECT_EQ(Reported(), "ERROR: (2877) There are no suitable spares available\n");
    EXPECT_EQ(ConfigurationWritesSince(before), 0u);
}

TEST_F(ArraySparesTest, ACountTakesCandidatesOfTheDataDrivesInterface)
{
    const DevicePtr array = PrepareArray(nullptr, "OnlineSpare= 2\n");
    ASSERT_TRUE(array);
    EXPECT_TRUE(actioneer->addArraySpares(block, array));
    EXPECT_EQ(Reported(), "");
    // Drives 0 and 1 hold data, so the count starts at 2 and stops at 3, although the machine also
    // has a drive 4. The extra parentheses keep the macro from splitting its arguments at the
    // comma inside the braces.
    EXPECT_EQ(MachineSpares(ReadMachine()), (std::vector<int>{2, 3}));
}

TEST_F(ArraySparesTest, ADataDriveIsNoSpare)
{
    const DevicePtr array = PrepareArray(nullptr, "OnlineSpare= 1:0\n");
    ASSERT_TRUE(array);
    const std::size_t before = LogSize();
    EXPECT_FALSE(actioneer->addArraySpares(block, array));
    // Code 2833 has a short form that only quotes the drive, as here, and a long form with a
    // reason, as for a drive the controller does not have.
    EXPECT_EQ(Reported(), "ERROR: (2833) Invalid Spare \"1:0\"\n");
    EXPECT_EQ(ConfigurationWritesSince(before), 0u);
}

TEST_F(ArraySparesTest, AnUnknownDriveNamesTheSelectionMessages)
{
    // Drive 1:2 is accepted when listed alone, so the refusal comes from 1:40. One bad entry
    // rejects the list before anything is sent, and the good drive is not assigned either.
    const DevicePtr array = PrepareArray(nullptr, "OnlineSpare= 1:2,1:40\n");
    ASSERT_TRUE(array);
    const std::size_t before = LogSize();
    EXPECT_FALSE(actioneer->addArraySpares(block, array));
    EXPECT_EQ(Reported(), "ERROR: (2833) Invalid Spare:  Drive \"1:40\" is not valid. The controller has no drive there.\n");
    EXPECT_EQ(ConfigurationWritesSince(before), 0u);
}

TEST_F(ArraySparesTest, AutoReplaceRefusesADedicatedSpareOfAnotherArray)
{
    const DevicePtr array = PrepareArray(
        [](json& c) {
            // The numbers are positions in the machine's drive list: the second array has its data
            // on drives 3 and 4 and drive 2 as its spare. That claim, together with the
            // AutoReplace mode, is what makes 1:2 unacceptable here.
            c["arrays"].push_back({{"physicalDrives", {3, 4}},
                                   {"spares", {2}},
                                   {"logicalDrives", json::array({{{"raid", "1"}, {"blocksPerDrive", 1000000}}})}});
        },
        "OnlineSpare= 1:2\nOnlineSpareMode= AutoReplace\n");
    ASSERT_TRUE(array);
    const std::size_t before = LogSize();
    EXPECT_FALSE(actioneer->addArraySpares(block, array));
    EXPECT_EQ(Reported(), "ERROR: (2833) Invalid Spare:  Selected drive \"1:2\" is an Dedicated Spare and can not be "
                          "assigned as an AutoReplace Spare.\n");
    EXPECT_EQ(ConfigurationWritesSince(before), 0u);
}

TEST_F(ArraySparesTest, AnArrayOfOneDriveTakesNoSpare)
{
    const DevicePtr array = PrepareArray(
        [](json& c) {
            // Both fields change together, since a single drive can hold a RAID 0 logical drive
            // but no mirror. The refusal shares code 2877 with the count test and differs by the
            // reason appended.
            c["arrays"][0]["physicalDrives"] = {0};
            c["arrays"][0]["logicalDrives"] = json::array({{{"raid", "0"}, {"blocksPerDrive", 1000000}}});
        },
        "OnlineSpare= 1:2\n");
    ASSERT_TRUE(array);
    const std::size_t before = LogSize();
    EXPECT_FALSE(actioneer->addArraySpares(block, array));
    EXPECT_EQ(Reported(), "ERROR: (2877) There are no suitable spares available  ARRAY HAS ONE PHYSICAL DRIVE. The "
                          "operation is unavailable.\n");
    EXPECT_EQ(ConfigurationWritesSince(before), 0u);
}

TEST_F(ArraySparesTest, ReconfigureModeChangeWithoutSparesWarnsAndSendsTheEmptySetWithTheMode)
{
    // The controller needs the roaming-spare feature for a rebuild mode to matter. The script has
    // no spare lines, because the reconfigure step receives its values as arguments.
    Machine([](json& c) { SetFeatures(c, kRoamingSpares); });
    Prepare("Action= Reconfigure\nMethod= Custom\nController= First\n");
    const DevicePtr array = findArrayByLabel(Controller(), "A");
    ASSERT_TRUE(array);
    // The tree holds the array in AutoReplace mode without spares.
    array->AddAttribute(Core::AttributePair("ATTR_NAME_SPARE_REBUILD_MODE", Core::AttributeValue(kRoaming)));
    const std::size_t before = LogSize();
    // The warning does not stop the step: it returns true and still sends one write, which holds
    // no spares but does carry the new mode.
    EXPECT_TRUE(actioneer->changeArraySpares(array, "", "NO", kDedicated));
    EXPECT_EQ(Reported(), "Warning: (3048) Invalid Spare Mode, Cannot change spare mode with no spares.\n");
    EXPECT_EQ(ConfigurationWritesSince(before), 1u);
    EXPECT_EQ(MachineSpares(ReadMachine()), std::vector<int>{});
    // A new discovery is needed before the check, because the roaming value above was put into the
    // tree by hand. Only a mode read back from the controller shows that the write took effect.
    Refresh();
    EXPECT_EQ(Attr(Array(), "ATTR_NAME_SPARE_REBUILD_MODE"), kDedicated);
}

TEST_F(ArraySparesTest, ReconfigureListReplacesTheSpares)
{
    // Starts with spare 2, which is not in the new list. Ending with exactly 3 and 4 shows that a
    // list replaces the old spares and does not add to them.
    Machine([](json& c) { c["arrays"][0]["spares"] = {2}; });
    Prepare("Action= Reconfigure\nMethod= Custom\nController= First\n");
    const DevicePtr array = findArrayByLabel(Controller(), "A");
    ASSERT_TRUE(array);
    EXPECT_TRUE(actioneer->changeArraySpares(array, "", "1:3,1:4", ""));
    EXPECT_EQ(Reported(), "");
    EXPECT_EQ(MachineSpares(ReadMachine()), (std::vector<int>{3, 4}));
    // The array is looked up again for the second change. Reported entries accumulate, but the
    // first change left none, so the text below belongs to this call alone.
    EXPECT_FALSE(actioneer->changeArraySpares(findArrayByLabel(Controller(), "A"), "", "1:0", ""));
    EXPECT_EQ(Reported(), "ERROR: (2833) Invalid Spare \"1:0\"\n");
}

} // namespace

}  // namespace ArraySparesTestFile
