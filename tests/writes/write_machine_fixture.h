#pragma once

// The library as a capture run sets it up (every pair of the full allow-list
// enabled), over an emulated machine the test writes: whole refreshes of a
// new root through the real back end, driver interface, command layer and
// reads; the controller commands the machine received; and the capture a
// second process writes of the machine file afterwards.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/device/device_finder.h"
#include "core/operation/device_operation.h"
#include "frontend/setup/library_setup.h"
#include "emulation/machine/machine.h"
#include "platform/windows/backend/ciss_driver.h"
#include "platform/windows/os/windows_os.h"
#include "scenarios/scenario.h"
#include "tests/support/emulated_machine_fixture.h"

namespace WriteTest {

typedef Common::shared_ptr<Core::Device> DevicePtr;
using nlohmann::json;
using OperationsTest::Attr;
using OperationsTest::Status;
using OperationsTest::text;

// One BMIC request to a controller as the command log holds it.
struct Bmic {
    bool write;
    int command;
    int unit;
};

// An answer patch of a little-endian 32-bit value.
inline json DWordPatch(std::size_t offset, std::uint32_t value)
{
    static const char* const digits = "0123456789ABCDEF";
    std::string hex;
    for (int i = 0; i < 4; ++i) {
        const unsigned byte = (value >> (8 * i)) & 0xFF;
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return json{{"offset", offset}, {"hex", hex}};
}

// Identify-controller flag bits the reads turn into controller facts.
enum : std::uint32_t {
    kLargeDrives = 1u << 9,
    kPredictiveSpareRebuildSupported = 1u << 15,
    kIoBypass = 1u << 17,
    kRoamingSpares = 1u << 18,
};

// Gives the controller entry the extended feature flags (and, with
// predictive spare rebuild supported, its setting).
inline void SetFeatures(json& controller, std::uint32_t flags, bool predictiveSpareRebuild = false)
{
    // The extended flags count only beside a nonzero word at 184 (bit 9: NCQ).
    std::uint32_t yetMore = 1u << 9;
    if (controller.value("sas", false)) {
        yetMore |= 0x10000000u;
    }
    json& answers = controller["answers"];
    answers["0x11"] = json::array({DWordPatch(184, yetMore), DWordPatch(268, flags)});
    if (predictiveSpareRebuild) {
        answers["0x64"] = json::array({json{{"offset", 125}, {"hex", "80"}}});
    }
}

class WriteMachineTest : public TestSupport::EmulatedMachineFixture {
protected:
    void SetUp() override
    {
        registerFullOperationSet();
        EmulatedMachineFixture::SetUp();
        OperatingSystem::installWindowsOs();
        Driver::setBackEndConstructors(
            Driver::BackEndConstructors{&Driver::buildWindowsCissDriver, nullptr, nullptr, nullptr});
    }

    void TearDown() override
    {
        Release();
        EmulatedMachineFixture::TearDown();
    }

    void Release()
    {
        if (root) {
            // Associations link devices both ways: tearing the tree down frees it.
            root->Reset();
            root = DevicePtr();
        }
    }

    // The default machine changed as the test likes, with a command log.
    // `logged`: the machine keeps a command log. Every logged request saves
    // the whole machine with its log, so a machine of many logical drives
    // refreshed several times goes without it.
    void Machine(const std::function<void(json& controller)>& change = nullptr, bool logged = true)
    {
        WriteMachine([&](json& machine) {
            if (change) {
                change(machine["controllers"][0]);
            }
            if (logged) {
                machine["commandLog"] = json::array();
            } else {
                machine.erase("commandLog");
            }
        });
    }

    // A whole refresh of a new root.
    void Refresh()
    {
        Release();
        root = OperationsTest::NewRoot();
        const Core::Device::ReenumeratePredicate everything;
        root->Reenumerate(everything);
    }

    std::vector<DevicePtr> All(const char* type, DevicePtr from = DevicePtr())
    {
        Core::DeviceList found;
        Core::DeviceFinder finder(from ? from : root);
        finder.AddAttribute(Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue(type)));
        finder.FindAll(found, 2);
        return std::vector<DevicePtr>(found.begin(), found.end());
    }

    DevicePtr First(const char* type, DevicePtr from = DevicePtr())
    {
        std::vector<DevicePtr> found = All(type, from);
        EXPECT_FALSE(found.empty()) << "no " << type;
        return found.empty() ? DevicePtr() : found[0];
    }

    DevicePtr Controller() { return First("ATTR_VALUE_TYPE_ARRAY_CONTROLLER"); }
    DevicePtr Array(std::size_t index = 0)
    {
        std::vector<DevicePtr> arrays = All("ATTR_VALUE_TYPE_ARRAY");
        EXPECT_LT(index, arrays.size());
        return index < arrays.size() ? arrays[index] : DevicePtr();
    }

    // The physical drive in that bay: the machines of these tests list their
    // drives by bay, so its device number is the bay less one.
    DevicePtr Bay(int bay)
    {
        for (const DevicePtr& drive : All("ATTR_VALUE_TYPE_PHYSICAL_DRIVE")) {
            if (Attr(drive, "ATTR_NAME_DEVICE_NUMBER") == std::to_string(bay - 1)) {
                return drive;
            }
        }
        ADD_FAILURE() << "no drive in bay " << bay;
        return DevicePtr();
    }

    std::string Id(const DevicePtr& device) { return device ? Attr(device, "ATTR_NAME_UNIQUE_ID") : std::string(); }

    // The reason the device gives for not offering the operation; empty when
    // it offers it.
    std::string Refusal(const DevicePtr& device, const char* operation)
    {
        device->OperationsBegin();
        if (device->HasOperation(operation)) {
            return std::string();
        }
        Common::shared_ptr<Core::AttributeSource> record = device->GetUnavailableOperation(operation);
        return record ? text(record->GetAttributeString("ATTR_NAME_UNAVAILABLE_REASON")) : "not listed";
    }

    // Performs the device's offered operation with absolute arguments.
    Core::OperationReturn PerformOffered(const DevicePtr& device, const char* name,
                                         const OperationsTest::Arguments& arguments = {})
    {
        device->OperationsBegin();
        Common::shared_ptr<Core::DeviceOperation> operation = device->GetOperation(name);
        if (!operation) {
            ADD_FAILURE() << name << " not offered: " << Refusal(device, name);
            return Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
        }
        for (const auto& argument : arguments) {
            operation->AddArgument(Core::DeviceOperation::ACTION_ABSOLUTE_SET, argument.first.c_str(),
                                   Core::AttributeValue(argument.second.c_str()));
        }
        return device->PerformOperation(operation);
    }

    json ReadMachine() const { return Emulator::loadMachine(machine_.file()); }

    std::size_t LogSize() const { return ReadMachine()["commandLog"].size(); }

    // The BMIC requests to the controllers since that point of the log.
    std::vector<Bmic> BmicSince(std::size_t from) const
    {
        std::vector<Bmic> requests;
        const json log = ReadMachine()["commandLog"];
        for (std::size_t i = from; i < log.size(); ++i) {
            const std::string input = log[i].value("input", "");
            // The pass-through request: the LUN at byte 28, the command block at byte 40.
            if (input.size() < 2 * 50 || input.substr(2 * 28, 16) != "0000000000000000") {
                continue;
            }
            const int first = std::stoi(input.substr(2 * 40, 2), nullptr, 16);
            if (first != 0x26 && first != 0x27) {
                continue;
            }
            const int unit = std::stoi(input.substr(2 * 41, 2), nullptr, 16) |
                             (std::stoi(input.substr(2 * 49, 2), nullptr, 16) << 8);
            requests.push_back(Bmic{first == 0x27, std::stoi(input.substr(2 * 46, 2), nullptr, 16), unit});
        }
        return requests;
    }

    std::vector<Bmic> WritesSince(std::size_t from) const
    {
        std::vector<Bmic> writes;
        for (const Bmic& request : BmicSince(from)) {
            if (request.write) {
                writes.push_back(request);
            }
        }
        return writes;
    }

    // The capture another process writes of the machine as it is now.
    std::string CaptureOfMachine() const
    {
        Scenario scenario;
        std::ifstream in(machine_.file());
        std::stringstream content;
        content << in.rdbuf();
        scenario.writeMachine(content.str());
        const ScenarioResult run = scenario.run({"-c"});
        EXPECT_TRUE(run.has("zrnoutput.ini")) << run.standardOutput << run.standardError;
        return run.file("zrnoutput.ini");
    }
};

// The lines of the text that start with the prefix.
inline std::vector<std::string> LinesStarting(const std::string& text, const std::string& prefix)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, prefix.size(), prefix) == 0) {
            lines.push_back(line);
        }
    }
    return lines;
}

} // namespace WriteTest
