#pragma once

// The benchmark's emulated machines: controllers on SCSI ports 0.. in slots
// 1.., each with its drives in boxes of sixteen bays, and arrays of four
// drives holding two logical drives each. Shared with the test that keeps a
// capture of one of them, so that the two never drift apart.

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace BenchMachine {

using nlohmann::json;

struct Size {
    unsigned controllers;
    unsigned physicalPerController;
    unsigned logicalPerController;
};

constexpr unsigned DRIVES_PER_ARRAY = 4;
constexpr unsigned LOGICAL_PER_ARRAY = 2;
constexpr std::uint64_t DRIVE_BLOCKS = 585937500;       // 300 GB drives
constexpr std::uint64_t LOGICAL_PER_DRIVE = 195312 * 512;  // whole stripes, two fit on a drive
inline const char* const LEVELS[] = {"5", "10", "6", "0"};  // all valid over four drives

inline std::string hexText(unsigned value, int width) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", width, value);
    return text;
}

// Controllers on SCSI ports 0.. in slots 1.., each with its drives in boxes of
// sixteen bays, and arrays of four drives holding two logical drives each
// (one when the count is odd); the drives no array needs stay unassigned.
inline nlohmann::json makeMachine(const Size& size) {
    json controllers = json::array();
    for (unsigned c = 0; c < size.controllers; ++c) {
        json drives = json::array();
        for (unsigned d = 0; d < size.physicalPerController; ++d) {
            drives.push_back({{"bay", 1 + d % 16},
                              {"box", 1 + d / 16},
                              {"port", "1I"},
                              {"serialNumber", "ZRNB" + hexText(c, 2) + "PD" + hexText(d, 4)},
                              {"blocks", DRIVE_BLOCKS}});
        }
        json arrays = json::array();
        unsigned placed = 0;
        for (unsigned a = 0; placed < size.logicalPerController; ++a) {
            json members = json::array();
            for (unsigned m = 0; m < DRIVES_PER_ARRAY; ++m) {
                members.push_back(a * DRIVES_PER_ARRAY + m);
            }
            json logicals = json::array();
            for (unsigned l = 0; l < LOGICAL_PER_ARRAY && placed < size.logicalPerController; ++l, ++placed) {
                logicals.push_back({{"raid", LEVELS[placed % 4]}, {"blocksPerDrive", LOGICAL_PER_DRIVE}});
            }
            arrays.push_back({{"physicalDrives", members}, {"logicalDrives", logicals}});
        }
        if (arrays.size() * DRIVES_PER_ARRAY > size.physicalPerController) {
            throw std::logic_error("a size has too few drives for its logical drives");
        }
        controllers.push_back({{"port", c},
                               {"pci",
                                {{"vendorId", 31281u},
                                 {"deviceId", 70u},
                                 {"subsystemVendorId", 31281u},
                                 {"subsystemId", 21251u},
                                 {"domain", 0u},
                                 {"bus", 3 + c},
                                 {"device", 0u},
                                 {"function", 0u}}},
                               {"slot", 1 + c},
                               {"serialNumber", "ZRNBENCH" + hexText(c, 4)},
                               {"driver", {{"name", "VrxCissE"}, {"version", "1.0.0.0"}}},
                               {"health", "ok"},
                               {"physicalDrives", drives},
                               {"arrays", arrays}});
    }
    // Requests are counted by the emulator itself, written at the program's
    // exit to the file ZRN_EMULATED_REQUEST_COUNT names. The command log
    // would count the same requests, but it is kept inside the machine file,
    // which is then saved whole after each request: its cost grows with the
    // square of the requests and would swamp the figures.
    json machine = {{"facts", {{"administrator", true}, {"virtualTime", true}}}, {"controllers", controllers}};
    return machine;
}

// A drive of a bench controller as a script names it: box, then bay from 0.
inline std::string driveName(unsigned index) {
    return std::to_string(1 + index / 16) + ":" + std::to_string(index % 16);
}

// A Configure script of Method= Custom for empty bench controllers: on each,
// `arrays` arrays that share its drives equally, each holding `logicalPerArray`
// logical drives of 20,000 MB (RAID 5, or RAID 0 on arrays of fewer than three
// drives).
inline std::string customScript(unsigned controllers, unsigned physicalPerController, unsigned arrays,
                                unsigned logicalPerArray) {
    const unsigned perArray = physicalPerController / arrays;
    const char* raid = perArray >= 3 ? "5" : "0";
    std::string script = "Action= Configure\nMethod= Custom\n";
    for (unsigned c = 0; c < controllers; ++c) {
        script += "Controller= SLOT " + std::to_string(1 + c) + "\n";
        unsigned logical = 0;
        for (unsigned a = 0; a < arrays; ++a) {
            script += std::string("Array= ") + static_cast<char>('A' + a) + "\nDrive= ";
            for (unsigned d = 0; d < perArray; ++d) {
                script += (d == 0 ? "" : ", ") + driveName(a * perArray + d);
            }
            script += "\n";
            for (unsigned l = 0; l < logicalPerArray; ++l) {
                script += "LogicalDrive= " + std::to_string(++logical) + "\nRAID= " + raid + "\nSize= 20000\n";
            }
        }
    }
    return script;
}

}  // namespace BenchMachine
