// A machine that holds the devices at the edge of the tree (a locked-up
// controller, a redundant partner, an identify period, drive pairing,
// external volumes, expanders, an external box's controller, a tape drive,
// plain adapters with their disks and the cache driver) captures as the same
// machine without them: no capture run enables their discovery.

#include "scenario.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>
#include <string>

namespace CapturePeripheryScenariosTestFile {

namespace {

using nlohmann::json;

// Runs a text capture on two emulated machines that share one working controller, the second with
// edge devices added, and requires the two captures to be equal. The second machine's JSON is
// built from the first's, so a change to the base reaches both sides and they differ only by the
// additions. The plain run comes first because its capture is the reference. Both captures have
// their date masked, since the two runs may fall in different seconds.
std::string maskDate(const std::string& capture) {
    static const std::regex date("(Date captured: )[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\\d \\d\\d:\\d\\d:\\d\\d \\d{4}");
    return std::regex_replace(capture, date, "$1<date>", std::regex_constants::format_first_only);
}

// Bays count from 1 but serial numbers from 0: drives(4, "ZRNPP1-") gives bays 1 to 4 with serials
// ZRNPP1-0 to ZRNPP1-3.
json drives(int count, const std::string& stem) {
    json list = json::array();
    for (int i = 0; i < count; ++i) {
        list.push_back({{"bay", i + 1}, {"serialNumber", stem + std::to_string(i)}, {"blocks", 286749488}});
    }
    return list;
}

json plainMachine() {
    json sas = {{"slot", 1},
                {"serialNumber", "ZRNP01"},
                {"sas", true},
                {"pci", {{"bus", 3}}},
                {"physicalDrives", drives(4, "ZRNPP1-")},
                {"arrays", json::array({{{"physicalDrives", {0, 1, 2, 3}},
                                         {"logicalDrives", json::array({{{"raid", "10"}, {"blocksPerDrive", 2097152}}})}}})}};
    json machine = {{"facts", {{"administrator", true}}}, {"controllers", json::array({sas})}};
    return machine;
}

json peripheryMachine() {
    json machine = plainMachine();
    // This reference points into the controllers array, so its last use has to come before the
    // push_back of the locked controller, which may move the elements.
    json& sas = machine["controllers"][0];
    sas["mirrorGroupInfo"] = true;
    sas["redundancy"] = {{"controllerStatus", 0x0A}, {"linkedIdentifier", "ZRNPARTNER"}};
    sas["identifyPeriod"] = {{"duration", 51}, {"elapsed", 3}, {"drives", {0, 1}}};
    sas["externalVolumes"] = json::array({{{"enclosure", 2}, {"identifier", "600508B1001C0000000000000000AA01"}}});
    sas["expanders"] = json::array({{{"number", 60}}, {{"number", 61}, {"boxIndex", 0}, {"box", 1}}});
    sas["externalControllers"] =
        json::array({{{"number", 70}, {"designators", json::array({{{"type", 3}, {"hex", "5000000000000001"}}})}}});
    // Appended after the four disks, so the array's drive indices 0 to 3 still name the same disks
    // as on the plain machine.
    sas["physicalDrives"].push_back({{"bay", 5}, {"serialNumber", "ZRNPTAPE"}, {"blocks", 0}, {"type", "tape"}, {"bootMode", "enabled"}});
    json locked = {{"slot", 4},
                   {"serialNumber", "ZRNLOCKED"},
                   {"pci", {{"bus", 4}}},
                   {"controllerStatus", 2},
                   {"statusReason", 0x12},
                   {"physicalDrives", drives(1, "ZRNPL-")},
                   {"arrays", json::array()}};
    machine["controllers"].push_back(locked);
    machine["plainAdapters"] = json::array({{{"class", "SCSIAdapter"},
                                             {"description", "Zed SAS Adapter"},
                                             {"location", "PCI bus 11, device 0, function 1"},
                                             {"disks", json::array({{{"kind", "sas"}, {"serialNumber", "ZRNPSAS"},
                                                                     {"wwid", "5000C50000000001"}, {"blocks", 1000}},
                                                                    {{"kind", "sata"}, {"serialNumber", "ZRNPSATA"}}})}}});
    machine["cacheDriver"] = {{"acceleratedVolumes", json::array({{{"address", {1, 2, 3, 4}}}})}};
    return machine;
}

TEST(CapturePeripheryScenarios, PeripheryDevicesNeverReachTheCapture) {
    Scenario plain;
    plain.writeMachine(plainMachine().dump(2));
    const ScenarioResult expected = plain.run({"-c"});
    // Fatal, because without a good reference the comparison below would prove nothing.
    ASSERT_EQ(expected.exitStatus, 0) << expected.file("error.ini");

    Scenario periphery;
    periphery.writeMachine(peripheryMachine().dump(2));
    const ScenarioResult result = periphery.run({"-c"});
    EXPECT_EQ(result.exitStatus, 0) << result.file("error.ini");
    // Checked besides the exit status because warnings go to error.ini too, and an edge device
    // must not cause even one of those.
    EXPECT_FALSE(result.has("error.ini")) << result.file("error.ini");
    EXPECT_EQ(maskDate(result.file("zrnoutput.ini")), maskDate(expected.file("zrnoutput.ini")));
}

}  // namespace

}  // namespace CapturePeripheryScenariosTestFile
