// A command the emulated controller refuses with an invalid-field sense
// publishes the invalid-field status in a run set up by the program's own
// library set-up, not by rows a test adds.

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "frontend/setup/library_setup.h"
#include "operations_test_support.h"
#include "tests/support/emulated_machine_fixture.h"

namespace SetupStatusMachineTestFile {

using namespace OperationsTest;
using nlohmann::json;

namespace {

class SetupStatusMachineTest : public TestSupport::EmulatedMachineFixture {
protected:
    // The set-up happens once per process: the run is a process of its own.
    [[noreturn]] void RunWithRefusedParameters(const char* sense, const char* expected)
    {
        WriteMachine();
        OperatingSystem::installWindowsOs();
        Driver::setBackEndConstructors(
            Driver::BackEndConstructors{&Driver::buildWindowsCissDriver, nullptr, nullptr, nullptr});
        const Common::shared_ptr<Core::Device> scripting = setUpLibrary(true, false);
        Common::shared_ptr<Core::Device> controller;
        if (scripting) {
            const Core::Device::ReenumeratePredicate everything;
            scripting->Reenumerate(everything);
            for (const Common::shared_ptr<Core::Device>& child : Children(scripting)) {
                if (Attr(child, "ATTR_NAME_TYPE") == "ATTR_VALUE_TYPE_ARRAY_CONTROLLER") {
                    controller = child;
                }
            }
        }
        std::string problem = "no controller discovered";
        if (controller) {
            // From now on the controller refuses its parameters; the run's
            // controller read publishes why.
            WriteMachine([sense](json& machine) { machine["controllers"][0]["refusedCommands"] = {{"0x64", sense}}; });
            const Common::shared_ptr<Core::DeviceOperation> read =
                controller->GetOperation("OPERATION_READ_ARRAY_CONTROLLER_INFO");
            const std::string status = read ? Status(controller->PerformOperation(read)) : "no read offered";
            problem = status == expected ? "" : "read status " + status;
        }
        ZRNSSL_PRIVATE::releaseScriptingRoot();
        std::cerr << problem << std::endl;
        std::exit(problem.empty() ? 0 : 1);
    }
};

TEST_F(SetupStatusMachineTest, InvalidFieldInCdbIsPublished)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(RunWithRefusedParameters("052400", "ATTR_VALUE_STATUS_INVALID_FIELD_IN_CDB"),
                ::testing::ExitedWithCode(0), "");
}

TEST_F(SetupStatusMachineTest, InvalidFieldInParameterListIsPublished)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(RunWithRefusedParameters("052600", "ATTR_VALUE_STATUS_INVALID_FIELD_IN_PARAMETER_LIST"),
                ::testing::ExitedWithCode(0), "");
}

} // namespace

}  // namespace SetupStatusMachineTestFile
