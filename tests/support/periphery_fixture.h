#pragma once

// The emulated-machine fixture for tests that enable discovery pairs a front
// end would register: the dictionary and the discovery operations set up, the
// tree reset after each test (the pairs are the process's, so each such test
// runs in its own process), and a refresh of a new root with what is enabled.

#include <fstream>
#include <functional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/operation/operation_registration.h"
#include "core/operation/registration.h"
#include "dictionary/structure_dictionary.h"
#include "tests/support/emulated_machine_fixture.h"

namespace TestSupport {

class PeripheryFixture : public EmulatedMachineFixture {
protected:
    void SetUp() override
    {
        BuildStructureDictionary(0);
        RegisterDiscoveryOperations();
        EmulatedMachineFixture::SetUp();
        OperatingSystem::installWindowsOs();
        Driver::setBackEndConstructors(BackEnds());
    }

    void TearDown() override
    {
        if (root) {
            root->Reset();
            root = Common::shared_ptr<Core::Device>();
        }
        EmulatedMachineFixture::TearDown();
    }

    // The back ends discovery builds: the array controllers' alone unless a
    // test needs another.
    virtual Driver::BackEndConstructors BackEnds() const
    {
        return Driver::BackEndConstructors{&Driver::buildWindowsCissDriver, nullptr, nullptr, nullptr};
    }

    static void Enable(const std::vector<std::pair<const char*, const char*>>& pairs)
    {
        for (const auto& pair : pairs) {
            EnableOperation(pair.first, pair.second);
        }
    }

    // A refresh of a new root with the enabled pairs.
    void Refresh()
    {
        root = OperationsTest::NewRoot();
        const Core::Device::ReenumeratePredicate everything;
        root->Reenumerate(everything);
    }

    nlohmann::json ReadMachine() const { return Emulator::loadMachine(machine_.file()); }

    // Changes the machine file as it now is.
    void EditMachine(const std::function<void(nlohmann::json&)>& change)
    {
        nlohmann::json machine = ReadMachine();
        change(machine);
        std::ofstream(machine_.file()) << machine.dump(2);
    }
};

}  // namespace TestSupport
