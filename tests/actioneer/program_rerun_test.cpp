// The program run twice in one process (as the fuzz targets run it): the
// second capture must find the controllers again, not an empty tree left by
// the first run's release.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "frontend/script/program.h"
#include "emulation/machine/machine.h"

namespace ProgramRerunTestFile {

namespace {

std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs in the death-test child: its own process, so the library's
// process-wide state starts fresh.
void CaptureTwice(const std::string& folder)
{
    nlohmann::json machine = nlohmann::json::parse(Emulator::defaultMachineText());
    machine["facts"]["virtualTime"] = true;
    const std::string machineFile = folder + "/machine.json";
    Emulator::saveMachine(machine, machineFile);
    ::setenv("ZRN_EMULATED_MACHINE", machineFile.c_str(), 1);
    if (::chdir(folder.c_str()) != 0) {
        std::exit(2);
    }
    std::string problem;
    for (int run = 1; run <= 2 && problem.empty(); ++run) {
        std::remove("zrnoutput.ini");
        std::remove("error.ini");
        char program[] = "zrnscripting";
        char capture[] = "-c";
        char* argv[] = {program, capture, nullptr};
        const int status = zrnMain(2, argv);
        const std::string captured = readFile("zrnoutput.ini");
        if (status != 0 || captured.find("Controller=") == std::string::npos) {
            problem = "run " + std::to_string(run) + ": status " + std::to_string(status) + ", errors \"" +
                      readFile("error.ini") + "\"";
        }
    }
    std::cerr << problem << std::endl;
    std::exit(problem.empty() ? 0 : 1);
}

TEST(ProgramRerunTest, ASecondCaptureInTheSameProcessFindsTheControllers)
{
    char folder[] = "/tmp/zrn-rerun-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(CaptureTwice(folder), ::testing::ExitedWithCode(0), "");
    std::remove((std::string(folder) + "/zrnoutput.ini").c_str());
    std::remove((std::string(folder) + "/error.ini").c_str());
    std::remove((std::string(folder) + "/machine.json").c_str());
    std::remove((std::string(folder) + "/machine.json.lock").c_str());
    ::rmdir(folder);
}

} // namespace

}  // namespace ProgramRerunTestFile
