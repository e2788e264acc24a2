// Matching the script's controller blocks to the captured controllers,
// locking them, cutting blocks into array and logical-drive blocks, and the
// child lookups by script name.

#include "actioneer_test_fixture.h"

#include "frontend/capture/capture_controller.h"
#include "frontend/script/keyword_table.h"

namespace ControllerMatchingTestFile {

using namespace ActioneerTest;

namespace {

const char* const kHead = "Action= Configure\nMethod= Custom\n";

// The default controller three times, listed out of slot order.
void ThreeControllers(json& machine)
{
    // A copy, because the list it comes from is emptied by the next statement.
    const json first = machine["controllers"][0];
    machine["controllers"] = json::array();
    // The list order differs from the slot order, so a result in slot order cannot come from
    // simply keeping the list as it was.
    const int slots[] = {3, 1, 2};
    for (int i = 0; i < 3; ++i) {
        json controller = first;
        controller["port"] = i;
        controller["slot"] = slots[i];
        controller["pci"]["bus"] = 3 + i;
        // Gives ZRNMATCH0003, ZRNMATCH0001 and ZRNMATCH0002, which lets a script pick a controller
        // by serial number. The drives below get the slot as a suffix, so the three copies do not
        // share drive serial numbers.
        controller["serialNumber"] = "ZRNMATCH000" + std::to_string(slots[i]);
        for (json& drive : controller["physicalDrives"]) {
            drive["serialNumber"] = drive["serialNumber"].get<std::string>() + "-" + std::to_string(slots[i]);
        }
        machine["controllers"].push_back(controller);
    }
}

// Keeps the order of `matched` and its duplicates, so comparing the result checks both.
std::vector<std::string> MatchedIds(const CActioneer& actioneer)
{
    std::vector<std::string> ids;
    for (const auto& entry : actioneer.matched) {
        ids.push_back(entry->controller->getId());
    }
    return ids;
}

// Whether a named lock is free, asked as another program would.
bool IsFree(const std::string& name)
{
    // Windows returns a valid handle even when the mutex already exists and tells the two cases
    // apart only through the last error, which therefore has to be read before any other call. A
    // null handle counts as not free.
    HANDLE probe = CreateMutexA(nullptr, TRUE, name.c_str());
    const bool free = probe != nullptr && GetLastError() != ERROR_ALREADY_EXISTS;
    if (probe != nullptr) {
        // Ownership is granted only when the mutex is new, so only then is there something to
        // release. The handle is closed in both cases, or the probe itself would keep the name in
        // use.
        if (free) {
            ReleaseMutex(probe);
        }
        CloseHandle(probe);
    }
    return free;
}

class MatchingTest : public ActioneerMachineTest {};

TEST_F(MatchingTest, AllTakesEveryControllerInCaptureOrderWithTheOneBlock)
{
    WriteMachine(ThreeControllers);
    Prepare(std::string(kHead) + "Controller= all\nArray= A\n");
    actioneer->matchControllers();
    EXPECT_EQ(Reported(), "");
    EXPECT_EQ(MatchedIds(*actioneer), (std::vector<std::string>{"SLOT 1", "SLOT 2", "SLOT 3"}));
    for (const auto& entry : actioneer->matched) {
        // The controller line and the array line: all three matched entries carry the commands of
        // the single block.
        ASSERT_EQ(entry->commands.size(), 2u);
        EXPECT_EQ(entry->commands[1]->id, CMD_ARRAY);
    }
    EXPECT_TRUE(actioneer->lockControllers());
}

TEST_F(MatchingTest, FirstSlotAndRepeatedBlocks)
{
    WriteMachine(ThreeControllers);
    Prepare(std::string(kHead) +
            "Controller= first\nController= Slot 3\nController= SLOT3\nController= serialnumber zrnmatch0002\n");
    actioneer->matchControllers();
    EXPECT_EQ(Reported(), "");
    // "first" means slot 1, although the machine lists slot 3 first. Case and the blank in "SLOT3"
    // make no difference, and the result follows the script's order with slot 3 kept twice.
    EXPECT_EQ(MatchedIds(*actioneer), (std::vector<std::string>{"SLOT 1", "SLOT 3", "SLOT 3", "SLOT 2"}));
    // The same controller twice: the second lock request is this process's own.
    EXPECT_TRUE(actioneer->lockControllers());
    EXPECT_EQ(Reported(), "");
}

TEST_F(MatchingTest, AllMixedWithOtherBlocksMatchesNothing)
{
    WriteMachine();
    Prepare(std::string(kHead) + "Controller= ALL\nController= First\n");
    actioneer->matchControllers();
    EXPECT_EQ(Reported(),
              "ERROR: (2819) Invalid Controller \"Controller=ALL\" cannot be mixed with specific controllers.\n");
    // The "First" block would match by itself, but the mixture drops the whole list.
    EXPECT_TRUE(actioneer->matched.empty());
}

TEST_F(MatchingTest, AllAfterAnEarlierErrorMatchesNothingAndReportsNothing)
{
    WriteMachine();
    Prepare(std::string(kHead) + "Controller= ALL\n");
    // Plants an error before matching; the entry count below has to stay at this one.
    reporter->error(2842, "");
    actioneer->matchControllers();
    EXPECT_EQ(reporter->entries().size(), 1u);
    EXPECT_TRUE(actioneer->matched.empty());
}

TEST_F(MatchingTest, EveryUnmatchedBlockIsReported)
{
    WriteMachine();
    Prepare(std::string(kHead) + "Array= A\nController= SLOT 9\nController= SLOT 1\nController= nothing\n");
    actioneer->matchControllers();
    // The array line before any Controller line forms a block of its own with an empty name. Names
    // are echoed in capitals, and the errors come in script order without stopping the search, so
    // slot 1 is still matched.
    EXPECT_EQ(Reported(), "ERROR: (2819) Invalid Controller \"\". Controller not found.\n"
                          "ERROR: (2819) Invalid Controller \"SLOT 9\". Controller not found.\n"
                          "ERROR: (2819) Invalid Controller \"NOTHING\". Controller not found.\n");
    EXPECT_EQ(MatchedIds(*actioneer), std::vector<std::string>{"SLOT 1"});
}

TEST_F(MatchingTest, NoControllerIsOne2821)
{
    WriteMachine([](json& machine) { machine["controllers"] = json::array(); });
    Prepare(std::string(kHead) + "Controller= First\n");
    // The capture may already have reported something about the empty machine, so only the entries
    // added by the matching are counted.
    const std::size_t fromCapture = reporter->entries().size();
    actioneer->matchControllers();
    ASSERT_EQ(reporter->entries().size(), fromCapture + 1);
    EXPECT_EQ(reporter->entries().back().code, 2821);
    EXPECT_EQ(reporter->entries().back().detail, "");
    EXPECT_TRUE(actioneer->matched.empty());
}

TEST_F(MatchingTest, AControllerThatNeedsNewerSoftwareStaysMatchedWithAnError)
{
    // The configuration module version of the logical drive's record is too new.
    WriteMachine([](json& machine) {
        // Hex 10 is version 16. The capture answers it with a warning, and matching then adds the
        // error while leaving the controller in the list.
        machine["controllers"][0]["answers"]["0x50"] = json::array({json{{"offset", 82}, {"hex", "10"}}});
    });
    Prepare(std::string(kHead) + "Controller= First\n");
    ASSERT_EQ(reporter->entries().size(), 1u) << Reported();
    EXPECT_FALSE(reporter->entries()[0].isError);
    actioneer->matchControllers();
    ASSERT_EQ(reporter->entries().size(), 2u);
    EXPECT_TRUE(reporter->entries()[1].isError);
    EXPECT_EQ(reporter->entries()[1].code, 3033);
    EXPECT_EQ(reporter->entries()[1].detail, " Controller: \"SLOT 1\"");
    EXPECT_EQ(actioneer->matched.size(), 1u);
}

TEST_F(MatchingTest, ALockHeldElsewhereReleasesEveryLockOfTheRun)
{
    WriteMachine(ThreeControllers);
    Prepare(std::string(kHead) + "Controller= ALL\n");
    actioneer->matchControllers();
    ASSERT_EQ(actioneer->matched.size(), 3u);
    const std::string prefix = CONTROLLER_LOCK_PREFIX;
    std::vector<std::string> names;
    // The lock names are rebuilt from the prefix and the device identifier, so they have to follow
    // the same scheme as lockControllers for the test to collide with it.
    for (const auto& entry : actioneer->matched) {
        names.push_back(prefix + Id(entry->controller->getDevice()));
    }
    // Takes the lock of the middle controller, outside lockControllers, in the role of another
    // program. There is a controller on either side of it whose lock must not remain held after
    // the failure.
    HANDLE other = CreateMutexA(nullptr, TRUE, names[1].c_str());
    ASSERT_NE(other, nullptr);
    EXPECT_FALSE(actioneer->lockControllers());
    EXPECT_EQ(Reported(), "ERROR: (3102) Unable to lock the controller. Make sure other instances of ZXZRN, "
                          "ZXKLCLI, or ZXZRNSCRIPTING are not configuring this controller: ZX " +
                              actioneer->matched[1]->controller->getModel() + " (SLOT 2)\n");
    // The test's own lock has to go before the names are probed, because IsFree reports a name as
    // taken while any handle to it is open.
    ReleaseMutex(other);
    CloseHandle(other);
    for (const std::string& name : names) {
        EXPECT_TRUE(IsFree(name)) << name;
    }
}

class SplitTest : public ActioneerMachineTest {};

TEST_F(SplitTest, CommandsBeforeTheirHeaderAre3029AndTheRestIsGrouped)
{
    WriteMachine();
    Prepare(std::string(kHead) +      // lines 1 and 2
            "Controller= First\n"     // 3
            "Drive= 1I:1:1\n"         // 4
            "Array= A\n"              // 5
            "; comment\n"             // 6
            "RAID= 5\n"               // 7
            "LogicalDrive= 1\n"       // 8
            "Size= 100\n"             // 9
            "CachingLogicalDrive= 2\n" // 10
            "ArrayR0= 1:3\n"          // 11
            "ChassisName= Rack 7\n"    // 12
            "Array= B\n"              // 13
            "Drive= 1:2\n");          // 14
    // The block holds the commands from the Controller line on. Splitting works in two stages,
    // first into array blocks, then each of those into logical-drive blocks.
    const CActioneer::CommandBlock controllerBlock = FirstBlock();
    // The split functions turn this to false on a misplaced command and do not set it back to
    // true, as the later calls show by setting it anew each time.
    bool proceed = true;
    CActioneer::BlockList arrays = actioneer->splitArrayBlocks(controllerBlock, proceed);
    EXPECT_FALSE(proceed);
    EXPECT_EQ(Reported(), "ERROR: (3029) Invalid or out of order Command. Line Number 4, \"DRIVE = 1I:1:1\"\n");
    ASSERT_EQ(arrays.size(), 3u);
    std::vector<std::vector<int>> ids;
    for (const auto& block : arrays) {
        std::vector<int> lines;
        for (const KeywordEntry* command : block->commands) {
            lines.push_back(command->line);
        }
        ids.push_back(lines);
    }
    EXPECT_EQ(ids, (std::vector<std::vector<int>>{{5, 7, 8, 9, 10}, {11}, {13, 14}}));

    proceed = true;
    CActioneer::BlockList drives = actioneer->splitLogicalDriveBlocks(*arrays[0], proceed);
    EXPECT_FALSE(proceed);
    EXPECT_EQ(reporter->entries().back().detail, " Line Number 7, \"RAID = 5\"");
    ASSERT_EQ(drives.size(), 2u);
    ASSERT_EQ(drives[0]->commands.size(), 2u);
    EXPECT_EQ(drives[0]->commands[1]->line, 9);
    EXPECT_EQ(drives[1]->commands.size(), 1u);

    proceed = true;
    // Array B has no logical drive, which gives an empty list and no error; its Drive line belongs
    // to the array level and is not taken for a misplaced command.
    EXPECT_TRUE(actioneer->splitLogicalDriveBlocks(*arrays[2], proceed).empty());
    EXPECT_TRUE(proceed);

    EXPECT_EQ(CActioneer::findCommand(arrays[2]->commands, LEVEL_ARRAY, CMD_DRIVE)->line, 14);
    // Level and identifier both have to match, so the same command asked for at another level
    // gives null.
    EXPECT_EQ(CActioneer::findCommand(arrays[2]->commands, LEVEL_LOGICAL_DRIVE, CMD_DRIVE), nullptr);
}

TEST_F(SplitTest, ALongCommandTextIsReportedWhole)
{
    WriteMachine();
    // Long enough to overrun a small fixed-size message buffer; the expected detail below contains
    // all 3000 digits.
    const std::string drives(3000, '1');
    Prepare(std::string(kHead) + "Controller= First\nDrive= " + drives + "\n");
    bool proceed = true;
    actioneer->splitArrayBlocks(FirstBlock(), proceed);
    EXPECT_FALSE(proceed);
    EXPECT_EQ(reporter->entries().back().detail,
              Common::string((" Line Number 4, \"DRIVE = " + drives + "\"").c_str()));
}

class LookupTest : public ActioneerMachineTest {};

TEST_F(LookupTest, ArraysByExactLabelAndLogicalDrivesByNumberText)
{
    WriteMachine();
    Refresh();
    const DevicePtr controller = Controller();
    const DevicePtr array = findArrayByLabel(controller, "A");
    ASSERT_TRUE(array);
    EXPECT_EQ(Attr(array, "ATTR_NAME_TYPE"), "ATTR_VALUE_TYPE_ARRAY");
    // Labels are compared with case, unlike the controller names in a script. An unknown label or
    // a null parent gives a null pointer, not an error.
    EXPECT_FALSE(findArrayByLabel(controller, "a"));
    EXPECT_FALSE(findArrayByLabel(controller, "B"));
    EXPECT_FALSE(findArrayByLabel(DevicePtr(), "A"));
    // The number is compared as text and counts from 0, so the array's one logical drive answers
    // to "0" and not to "1".
    const DevicePtr logical = findLogicalDriveByNumber(array, "0");
    ASSERT_TRUE(logical);
    EXPECT_EQ(Attr(logical, "ATTR_NAME_TYPE"), "ATTR_VALUE_TYPE_LOGICAL_DRIVE");
    EXPECT_FALSE(findLogicalDriveByNumber(array, "1"));
    EXPECT_FALSE(findLogicalDriveByNumber(controller, "0")) << "direct children only";
}

} // namespace

}  // namespace ControllerMatchingTestFile
