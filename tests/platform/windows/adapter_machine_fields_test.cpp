// Machine files with plain, SAS and Fibre Channel adapters are checked on
// load: a malformed entry is refused with the file and the field named.

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "emulation/machine/machine.h"

namespace AdapterMachineFieldsTestFile {

namespace {

using nlohmann::json;

// Each row puts one bad section into an otherwise default machine and expects a MachineError whose
// text holds both the file name and the field.
TEST(AdapterMachineFields, MalformedEntriesNameTheirField) {
    struct Case {
        const char* section;
        // Rows whose mistake lies deeper than the port carry the usable port 4, so the refusal
        // must come from the inner field.
        const char* value;
        // The quotes are part of the searched text, so the whole path must match: "plainAdapters"
        // in quotes is not found inside a message about "plainAdapters[0].class".
        const char* field;
    } cases[] = {
        {"plainAdapters", R"({})", "\"plainAdapters\""},
        {"plainAdapters", R"([{"class": 5}])", "\"plainAdapters[0].class\""},
        {"plainAdapters", R"([{"disks": [{"kind": "floppy"}]}])", "\"plainAdapters[0].disks[0].kind\""},
        {"sasAdapters", R"([{"port": 300}])", "\"sasAdapters[0].port\""},
        {"sasAdapters", R"([{"port": 0}])", "\"sasAdapters[0].port\""},  // the controller's port
        {"sasAdapters", R"([{"port": 4, "phys": ["X"]}])", "\"sasAdapters[0].phys\""},
        {"sasAdapters", R"([{"port": 4, "devices": {"E": {"type": "edge", "sasAddress": "12"}}}])",
         "\"sasAdapters[0].devices.E.sasAddress\""},
        {"fibreAdapters", R"([{"port": -1}])", "\"fibreAdapters[0].port\""},
        {"fibreAdapters", R"([{"port": 0}])", "\"fibreAdapters[0].port\""},  // the controller's port
        {"fibreAdapters", R"([{"port": 4, "devices": [{"target": 256}]}])", "\"fibreAdapters[0].devices[0].target\""},
        {"fibreAdapters", R"([{"port": 4, "devices": [{"portWwn": "xyz"}]}])", "\"fibreAdapters[0].devices[0].portWwn\""},
    };
    for (const Case& c : cases) {
        // Parsed anew for each row, so a bad section from one row cannot cause the refusal
        // expected in the next.
        json machine = json::parse(Emulator::defaultMachineText());
        machine[c.section] = json::parse(c.value);
        try {
            Emulator::validateMachine(machine, "m.json");
            // Reached only when nothing was thrown. It records the failure and lets the remaining
            // rows run; an exception of another type would end the test.
            ADD_FAILURE() << c.field << " accepted";
        } catch (const Emulator::MachineError& error) {
            const std::string message = error.what();
            EXPECT_NE(message.find("m.json"), std::string::npos) << message;
            EXPECT_NE(message.find(c.field), std::string::npos) << c.field << ": " << message;
        }
    }
    // The counterpart: all three sections filled properly at once must pass, otherwise a check
    // that refuses everything would satisfy the rows above. The ports 4 and 5 differ from each
    // other and from the refused 0.
    json good = json::parse(Emulator::defaultMachineText());
    good["plainAdapters"] = json::parse(R"([{"class": "hdc", "disks": [{"kind": "sata"}]}])");
    good["sasAdapters"] = json::parse(R"([{"port": 4}])");
    good["fibreAdapters"] = json::parse(R"([{"port": 5}])");
    try {
        Emulator::validateMachine(good, "m.json");
    } catch (const Emulator::MachineError& error) {
        ADD_FAILURE() << error.what();
    }
}

}  // namespace

}  // namespace AdapterMachineFieldsTestFile
