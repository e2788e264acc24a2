#pragma once

// Input runs of the built program, each in a fresh folder on a machine the
// test wrote: the script, the run, and what reached the machine.

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "actioneer_test_fixture.h"
#include "frontend/capture/capture_controller.h"

namespace ActioneerTest {

const char* const kHead = "Action= Configure\nMethod= Custom\n";

inline int StatusOf(int code) { return code & 0xFF; }

class InputRunTest : public ActioneerMachineTest {
protected:
    // The machine as the test wrote it, with a command log, in a scenario
    // of its own.
    // `logged`: with a command log (every logged request saves the whole
    // machine, so long runs go without one).
    void Use(const std::function<void(json& machine)>& change = nullptr, bool logged = true)
    {
        WriteMachine([&](json& machine) {
            if (change) {
                change(machine);
            }
            if (logged) {
                machine["commandLog"] = json::array();
            } else {
                machine.erase("commandLog");
            }
        });
        scenario.writeMachine(FileText(machine_.file()));
    }

    // A file's whole text (the machine files, compared byte for byte).
    static std::string FileText(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }

    // Drops the error file an earlier run left in the scenario's folder (a
    // run that reports nothing keeps an existing one, emptied).
    void ForgetErrorFile()
    {
        const std::string machine = scenario.machineFile();
        std::remove((machine.substr(0, machine.rfind("/machine/")) + "/work/error.ini").c_str());
    }

    ScenarioResult Run(const std::string& script)
    {
        scenario.writeFile("in.ini", script);
        return scenario.run({"-i", "in.ini"});
    }

    // The configuration writes the scenario's machine received.
    std::size_t ScenarioWrites()
    {
        std::ofstream(machine_.file()) << FileText(scenario.machineFile());
        std::size_t writes = 0;
        for (const Bmic& request : WritesSince(0)) {
            writes += request.command == 0x51 ? 1 : 0;
        }
        return writes;
    }

    // The encryption set sub-commands (BMIC 0x1E, data out) the scenario's
    // machine received, in order.
    std::vector<unsigned> EncryptionSets()
    {
        ScenarioWrites();
        std::vector<unsigned> subs;
        const json log = ReadMachine()["commandLog"];
        for (const json& request : log) {
            const std::string input = request.value("input", "");
            if (input.size() > 2 * 148 && input.substr(2 * 46, 2) == "1e" && input.substr(2 * 40, 2) == "27") {
                subs.push_back(static_cast<unsigned>(std::stoul(input.substr(2 * 42, 8), nullptr, 16)));
            }
        }
        return subs;
    }

    // The unique identifier and model of the machine's first controller.
    void FirstController(std::string& uniqueId, std::string& model)
    {
        Prepare(kHead);
        CaptureController* first = capture->getControllers().at(0);
        uniqueId = Id(first->getDevice());
        model = first->getModel();
    }

    Scenario scenario;
};

} // namespace ActioneerTest
