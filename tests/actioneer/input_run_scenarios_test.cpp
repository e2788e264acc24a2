// Input runs of the built program on emulated machines: every controller
// block matched or reported, the matched controllers locked, and nothing
// written to any controller.

#include "input_run_fixture.h"

#include "frontend/capture/capture_controller.h"

namespace InputRunScenariosTestFile {

using namespace ActioneerTest;

namespace {

// Runs the built program with scripts that name controllers in different ways and checks which
// blocks are matched, which are reported and how the run ends. Use writes the machine, Run starts
// the program on a script, and the error file and exit status give the result. The lock tests
// first take the controller's mutex in this process, under the name built from its unique
// identifier, and hold it while the program runs. ScenarioWrites or a comparison of the machine
// file then shows that no configuration was written.
const char* const kNewerSoftware =
    "This controller has been configured with a more recent version of software.\nTo prevent data loss, "
    "configuration changes to this controller are not allowed.\nPlease upgrade to the latest version to be able "
    "to continue to configure this controller.";

// Makes three copies of the first controller in slots 1 to 3 on buses 3 to 5. The serial numbers
// of controllers and drives get a suffix as well, so that no two copies share one.
void ThreeControllers(json& machine)
{
    // A copy, taken before the next line empties the list it comes from.
    const json first = machine["controllers"][0];
    machine["controllers"] = json::array();
    for (int i = 0; i < 3; ++i) {
        json controller = first;
        controller["port"] = i;
        controller["slot"] = i + 1;
        controller["pci"]["bus"] = 3 + i;
        controller["serialNumber"] = "ZRNRUN000" + std::to_string(i);
        for (json& drive : controller["physicalDrives"]) {
            drive["serialNumber"] = drive["serialNumber"].get<std::string>() + "-" + std::to_string(i);
        }
        machine["controllers"].push_back(controller);
    }
}

TEST_F(InputRunTest, AllMixedWithAnotherBlockIsOneErrorAndTakesNoLock)
{
    Use();
    std::string uniqueId;
    std::string model;
    FirstController(uniqueId, model);
    // Were the run to lock, the lock held here would show as a second error.
    HANDLE held = nullptr;
    {
        MachineEnvironment environment(scenario.machineFile());
        // TRUE makes this thread the owner at once. The handle is declared outside the scope of
        // the environment, so the lock is still held when the program starts.
        held = CreateMutexA(nullptr, TRUE, (std::string(CONTROLLER_LOCK_PREFIX) + uniqueId).c_str());
    }
    ASSERT_NE(held, nullptr);
    const ScenarioResult result = Run(std::string(kHead) + "Controller= ALL\nArray= A\nController= SLOT 1\n");
    ReleaseMutex(held);
    CloseHandle(held);
    EXPECT_EQ(result.file("error.ini"),
              "ERROR: (2819) Invalid Controller \"Controller=ALL\" cannot be mixed with specific controllers.\n");
    // An exit status keeps the low eight bits of the error code: 2819 is 11 * 256 + 3, so the
    // program ends with 3.
    EXPECT_EQ(result.exitStatus, StatusOf(2819));
    EXPECT_EQ(ScenarioWrites(), 0u);
}

TEST_F(InputRunTest, EveryBlockWithoutAControllerIsReported)
{
    Use();
    const ScenarioResult result =
        Run(std::string(kHead) + "Array= A\nController= SLOT 9\nArray= A\nController= SLOT 1\nArray= B\n");
    // The Array line ahead of the first Controller line counts as a block with an empty controller
    // name. SLOT 1 does exist and adds no third error, but its array is not created either.
    EXPECT_EQ(result.file("error.ini"), "ERROR: (2819) Invalid Controller \"\". Controller not found.\n"
                                        "ERROR: (2819) Invalid Controller \"SLOT 9\". Controller not found.\n");
    EXPECT_EQ(ScenarioWrites(), 0u);
}

TEST_F(InputRunTest, NoControllersIsOne2821)
{
    Use([](json& machine) { machine["controllers"] = json::array(); });
    const ScenarioResult result = Run(std::string(kHead) + "Controller= First\n");
    EXPECT_EQ(result.file("error.ini"), "ERROR: (2821) No controllers detected\n");
    EXPECT_EQ(result.exitStatus, StatusOf(2821));
}

TEST_F(InputRunTest, AControllerThatNeedsNewerSoftwareStopsTheRun)
{
    Use([](json& machine) {
        machine["controllers"][0]["answers"]["0x50"] = json::array({json{{"offset", 82}, {"hex", "10"}}});
    });
    const ScenarioResult result = Run(std::string(kHead) + "Controller= SLOT 1\nArray= A\nOnlineSpare= 1:2\n");
    EXPECT_EQ(result.file("error.ini"), std::string("Warning: (3033) ") + kNewerSoftware +
                                            " Controller: \"SLOT 1\"\nERROR: (3033) " + kNewerSoftware +
                                            " Controller: \"SLOT 1\"\n");
    // The same text is expected first as a warning and then as the error that ends the run; 3033
    // gives the status 217.
    EXPECT_EQ(result.exitStatus, StatusOf(3033));
    EXPECT_EQ(ScenarioWrites(), 0u);
}

TEST_F(InputRunTest, AControllerLockedByAnotherProgramIsNamed)
{
    Use();
    std::string uniqueId;
    std::string model;
    FirstController(uniqueId, model);
    ASSERT_FALSE(model.empty());
    HANDLE held = nullptr;
    {
        MachineEnvironment environment(scenario.machineFile());
        held = CreateMutexA(nullptr, TRUE, (std::string(CONTROLLER_LOCK_PREFIX) + uniqueId).c_str());
    }
    ASSERT_NE(held, nullptr);
    const ScenarioResult result = Run(std::string(kHead) + "Controller= SLOT 1\nArray= A\nOnlineSpare= 1:2\n");
    // Released after the run has ended; let go earlier, the program could take the lock and the
    // 3102 error would not appear.
    ReleaseMutex(held);
    CloseHandle(held);
    EXPECT_EQ(result.file("error.ini"), "ERROR: (3102) Unable to lock the controller. Make sure other instances of "
                                        "ZXZRN, ZXKLCLI, or ZXZRNSCRIPTING are not configuring this controller: ZX " +
                                            model + " (SLOT 1)\n");
    EXPECT_EQ(result.exitStatus, StatusOf(3102));
    EXPECT_EQ(ScenarioWrites(), 0u);

    // Once the other program is gone the same run goes through (and leaves
    // the error file of the run before alone).
    scenario.writeFile("error.ini", "");
    const ScenarioResult again = Run(std::string(kHead) + "Controller= SLOT 1\n");
    EXPECT_EQ(again.file("error.ini"), "");
    EXPECT_EQ(again.exitStatus, 0);
}

TEST_F(InputRunTest, MatchedRunsEndAfterLockingWithoutAnError)
{
    // Without a command log (each logged request saves the machine: three
    // runs over three controllers came near the time limit under load); the
    // machine file left byte for byte as it was shows that nothing was written.
    Use(ThreeControllers, false);
    const std::string before = FileText(scenario.machineFile());
    const char* const scripts[] = {
        "Controller= ALL\n",
        "Controller= first\n",
        "Controller= SLOT 2\nController= Slot 2\n",
    };
    // The scripts cover ALL, a lower-case "first", and one slot named twice in different case,
    // which is not reported as a duplicate.
    for (const char* script : scripts) {
        const ScenarioResult result = Run(std::string(kHead) + script);
        EXPECT_FALSE(result.has("error.ini")) << script << result.file("error.ini");
        EXPECT_EQ(result.exitStatus, 0) << script;
    }
    EXPECT_EQ(FileText(scenario.machineFile()), before);
}

} // namespace

}  // namespace InputRunScenariosTestFile
