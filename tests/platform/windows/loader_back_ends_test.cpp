// The four back ends loaded by the driver-interface core on the default
// machine: each loads, probes and finds nothing; the bypass variables keep
// the non-Kestrel, Fibre Channel and SAS adapter back ends from loading.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "driver/api/dexmo_api.h"
#include "machine_fixture.h"
#include "platform/windows/loader/back_ends.h"
#include "platform/windows/os/windows_os.h"

namespace LoaderBackEndsTestFile {

namespace {

using nlohmann::json;

// Runs the driver interface in a child process for each test and judges the back ends by the
// traces they leave. The child calls enumerate, which opens the four host classes and then reads
// two records of that run: the requests logged in the machine file and the text of dexmolog.txt in
// the working folder. SetUp has to make that folder current and empty both logs first. The verdict
// comes back as the exit code, 0 for a pass and 1 with the reason on standard error.
std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

int fail(const std::string& why) {
    std::cerr << why << std::endl;
    return 1;
}

// The miniport probes of the log, by signature (the hex of its first five letters).
int probes(const json& machine, const std::string& signature) {
    int count = 0;
    for (const json& entry : machine["commandLog"]) {
        const std::string input = entry["input"];
        // Two hex digits stand for one byte, so digit 8 is byte 4, where the signature follows the
        // 4-byte header length. The control code is tested first because substr throws on an input
        // of fewer than 8 digits.
        if (entry["controlCode"] == 0x4D008 && input.substr(8, signature.size()) == signature) {
            ++count;
        }
    }
    return count;
}

const char* const kCsmiAll = "43534d49414c4c";   // "CSMIALL"
// Five letters are the fewest that tell VRXCSMI from VRXCISS, which share the first four.
const char* const kControllerCsmi = "5652584353";  // "VRXCS"

// Opens every back end's class; `bypassed` says which must be absent.
int enumerate(const std::string& machineFile, bool bypassed) {
    OperatingSystem::installWindowsOs();
    Driver::installWindowsBackEnds();
    if (DexmoOpen() != kDXSInfoNoErr) {
        return fail("open");
    }
    for (std::uint32_t type : {DX_CLASS_HOST_ARRAY, DX_CLASS_HOST_NONKL, DX_CLASS_HOST_SCSI, DX_CLASS_FIBRE_CHANNEL}) {
        DexmoHandle handle = nullptr;
        const DexmoStatus status = DexmoOpenClass(nullptr, type | DX_CLASS_REDISCOVER, &handle, 0, 0);
        // The array class must open in both runs. For the other three, a class that opens although
        // bypassed fails the test just like one that will not open when it should.
        const bool expectOpen = type == DX_CLASS_HOST_ARRAY || !bypassed;
        if ((status == kDXSInfoNoErr) != expectOpen) {
            return fail("class " + std::to_string(type) + ": " + std::to_string(status));
        }
        if (status == kDXSInfoNoErr) {
            DexmoHandle child = nullptr;
            const std::uint32_t found = type == DX_CLASS_HOST_NONKL ? DX_CLASS_NONKL_CONTROLLER : DX_CLASS_HOST_CONTROLLER;
            const DexmoStatus first = DexmoGetChild(handle, found, 0, &child, 0, 0);
            // Only the array class may hold a controller here. For the rest even kDXSInfoNoErr is
            // a failure, as it means a child was found.
            if (type != DX_CLASS_HOST_ARRAY && first != kDXSInfoNoMoreObjects) {
                return fail("class " + std::to_string(type) + " found a device: " + std::to_string(first));
            }
        }
    }
    const json machine = Emulator::loadMachine(machineFile);
    const std::string log = fileText("dexmolog.txt");
    // The SAS adapter probe (CSMIALL code 2) and the Fibre Channel probe
    // (VRXCSMI code 2, besides the array-controller back end's) reach port 0.
    const int sas = probes(machine, kCsmiAll);
    const int controllerCsmi = probes(machine, kControllerCsmi);
    const bool nonKestrelRan = log.find("---------- Enumerating Non-Kestrel Devices ----------") != std::string::npos &&
                               log.find("Potential Ctrls Found = 0, Actually added = 0") != std::string::npos;
    // The controller CSMI count plays no part in this branch, since the array back end still runs
    // and sends its own.
    if (bypassed) {
        if (sas != 0 || nonKestrelRan || log.find("DEXMO_BYPASS_FIBRE ev found!") == std::string::npos ||
            log.find("DEXMO_BYPASS_VARSK ev found!") == std::string::npos ||
            log.find("DEXMO_BYPASS_NONKL ev found!") == std::string::npos) {
            return fail("bypassed back ends ran\n" + log);
        }
        return 0;
    }
    if (sas < 1 || controllerCsmi < 2 || !nonKestrelRan ||
        log.find("Varsk HBAs found: 0") == std::string::npos) {
        return fail("probes: sas " + std::to_string(sas) + ", controller CSMI " + std::to_string(controllerCsmi) +
                    "\n" + log);
    }
    return 0;
}

class BackEndLoaderTest : public MachineTest {
protected:
    // The threadsafe style starts the test binary afresh for the child, so this setup runs there
    // as well.
    void SetUp() override {
        MachineTest::SetUp();
        ::testing::FLAGS_gtest_death_test_style = "threadsafe";
        char here[4096];
        ASSERT_NE(::getcwd(here, sizeof(here)), nullptr);
        previousFolder_ = here;
        ASSERT_EQ(::chdir(machine_.folder().c_str()), 0);
        // Starts the driver's log empty, so whatever enumerate finds in it was written by this
        // run.
        std::ofstream(machine_.folder() + "/dexmolog.txt").flush();
        writeMachine([](json& m) { m["commandLog"] = json::array(); });
    }
    void TearDown() override {
        EXPECT_EQ(::chdir(previousFolder_.c_str()), 0);
        MachineTest::TearDown();
    }
    std::string previousFolder_;
};

TEST_F(BackEndLoaderTest, EveryBackEndLoadsProbesAndFindsNothingOnTheDefaultMachine) {
    const std::string file = machine_.file();
    EXPECT_EXIT(std::exit(enumerate(file, false)), ::testing::ExitedWithCode(0), "");
}

TEST_F(BackEndLoaderTest, BypassVariablesKeepTheirBackEndsFromLoading) {
    const std::string file = machine_.file();
    // The variables are set inside the death-test statement, so they exist in the child alone and
    // cannot leak into the other test.
    EXPECT_EXIT(
        {
            ::setenv("DEXMO_BYPASS_VARSK", "1", 1);
            ::setenv("DEXMO_BYPASS_FIBRE", "1", 1);
            ::setenv("DEXMO_BYPASS_NONKL", "1", 1);
            std::exit(enumerate(file, true));
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace

}  // namespace LoaderBackEndsTestFile
