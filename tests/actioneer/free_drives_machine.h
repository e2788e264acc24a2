#pragma once

// A controller of free SAS drives for input runs that fail part-way, and the
// taking and reading of their captures: the fault sweep and the failed-write
// scenarios.

#include <string>

#include <gtest/gtest.h>

#include "scenarios/scenario.h"
#include "writes/write_machine_fixture.h"

namespace ActioneerTest {

using WriteTest::json;

// The first controller with `count` SAS drives in bays 1 to `count` (1I:1:1
// on) and no array; with `cache` the battery-backed cache and the
// transformation cache the expansion and migration need: the expansion-cache
// flag (bit 22 of the flags at 184) and its size; the firmware still
// renumbers (bit 2).
inline void FreeSasDrives(json& machine, int count, bool cache)
{
    json& controller = machine["controllers"][0];
    controller["sas"] = true;
    controller["arrays"] = json::array();
    json drives = json::array();
    for (int bay = 1; bay <= count; ++bay) {
        drives.push_back(json{{"bay", bay}, {"serialNumber", "ZRNFS" + std::to_string(100 + bay)},
                              {"blocks", 585937500}});
    }
    controller["physicalDrives"] = drives;
    controller["cache"] = json{{"totalMemoryMiB", cache ? 1024 : 0}};
    if (cache) {
        controller["answers"]["0x11"] =
            json::array({WriteTest::DWordPatch(184, (1u << 2) | (1u << 4) | (1u << 9) | (1u << 22) | 0x10000000u)});
        controller["answers"]["0x59"] = json::array({WriteTest::DWordPatch(4, 2048)});
    }
}

// The capture of the scenario's machine, taken by the program, without the
// capture's time (which differs between any two).
inline std::string CaptureText(const Scenario& scenario)
{
    const ScenarioResult run = scenario.run({"-c"});
    EXPECT_TRUE(run.has("zrnoutput.ini")) << run.standardError;
    std::string text = run.file("zrnoutput.ini");
    const std::size_t stamp = text.find("; Date captured:");
    if (stamp != std::string::npos) {
        text.erase(stamp, text.find('\n', stamp) - stamp);
    }
    return text;
}

// The block of a capture that opens with the line `header` ("LogicalDrive=
// 2"), up to the next blank line; empty when the capture has none.
inline std::string CaptureSection(const std::string& capture, const std::string& header)
{
    const std::size_t at = capture.find("\n" + header + "\n");
    if (at == std::string::npos) {
        return std::string();
    }
    const std::size_t end = capture.find("\n\n", at + 1);
    return capture.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
}

inline bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

} // namespace ActioneerTest
