// What a controller can do, as its machine-file fields say, through the
// program: each field off has the write it gates refused with its code and
// reason and the arrays left as they were (or, where the program only warns
// or passes the keyword over, the write not done); on, the write runs and the
// next capture shows it. The default machine, without a patch, runs every
// array-changing write of a Reconfigure script.

#include "scenario.h"

#include "emulation/machine/machine.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

// Runs scripts through the program against an emulated machine and judges each write by the error
// file, the exit status, the arrays in the machine file and a fresh capture. A table of rows
// drives the parameterised test: each row is run on a machine without the field and then on a new
// one with it, with an optional setup script before the write under test. The second test keeps
// one machine for a chain of writes, where each step builds on the arrays the one before left.
// Runs within a scenario are linked through its machine file, so their order matters.
const char* const kConfigure = "Action= Configure\nMethod= Custom\nController= SLOT 1\n";
// Scripts under this head change arrays that already exist, while those under the Configure head
// create array B or set controller options.
const char* const kReconfigure = "Action= Reconfigure\nMethod= Custom\nController= SLOT 1\n";

// The match is exact but not anchored, so the line break at the end of an expected string matters:
// "Drive= 1:1\n" is not found in "Drive= 1:0, 1:1\n".
bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The default machine with its controller changed.
std::string machineText(const std::function<void(json&)>& change) {
    json machine = json::parse(Emulator::defaultMachineText());
    // A row may give nullptr for a change, which becomes an empty std::function. Calling that
    // would throw, so the default machine is used as it is.
    if (change) {
        change(machine["controllers"][0]);
    }
    return machine.dump(2);
}

// Reads the emulated machine's own state instead of a capture, so a refused write that still
// altered an array is noticed. The dump makes before and after comparable as strings.
std::string arraysOf(const Scenario& scenario) {
    return Emulator::loadMachine(scenario.machineFile())["controllers"][0]["arrays"].dump();
}

// A run in the scenario's folder, without the error file a run before left.
ScenarioResult runScript(const Scenario& scenario, const std::string& script) {
    scenario.writeFile("in.ini", script);
    const std::string machine = scenario.machineFile();
    // The work folder is found as the sibling of the machine folder: a machine file
    // /x/machine/m.json leads to /x/work/error.ini. The removal has to come before the run, or an
    // old error file would be taken for this run's. Its result is ignored because there is often
    // no file to remove.
    std::remove((machine.substr(0, machine.rfind("/machine/")) + "/work/error.ini").c_str());
    return scenario.run({"-i", "in.ini"});
}

// Starts a second run of the program on the machine as the last write left it. The check is an
// EXPECT because the ASSERT macros cannot be used in a function that returns a value.
std::string capture(const Scenario& scenario) {
    const ScenarioResult run = scenario.run({"-c"});
    EXPECT_TRUE(run.has("zrnoutput.ini")) << run.standardError;
    return run.file("zrnoutput.ini");
}

void setFeature(json& controller, const char* name, const json& value) {
    // Indexing creates the features object or the entry when it is absent, and leaves the
    // controller's other features alone.
    controller["features"][name] = value;
}

// A SAS controller: its drives are named 1I:1:1 on.
void sas(json& controller) {
    controller["sas"] = true;
}

// Drives 1:2 on of 1,000,000,000 blocks: five of them hold more than 2^32 blocks.
void largeDrives(json& controller) {
    // Starts at index 2 because the first two drives, 1:0 and 1:1, carry the default array A,
    // which must stay as it is.
    for (std::size_t d = 2; d < controller["physicalDrives"].size(); ++d) {
        controller["physicalDrives"][d]["blocks"] = 1000000000;
    }
}

// Drives 1:2 on of 10,000,000,000 blocks (beyond 2 TiB): a logical drive of
// more than 2^32 blocks a drive ends beyond block 2^32.
void hugeDrives(json& controller) {
    for (std::size_t d = 2; d < controller["physicalDrives"].size(); ++d) {
        controller["physicalDrives"][d]["blocks"] = 10000000000ull;
    }
}

// Drives 1:2 on take rapid parity initialisation (bit 14 of their extra device flags).
void rpiCapableDrives(json& controller) {
    for (std::size_t d = 2; d < controller["physicalDrives"].size(); ++d) {
        // Assigns a whole object, so any identify values the drive already had are replaced, not
        // merged.
        controller["physicalDrives"][d]["identify"] = json{{"wExtraDeviceFlags", 0x4000}};
    }
}

// Drives 1:2 on are solid-state drives.
void solidStateDrives(json& controller) {
    for (std::size_t d = 2; d < controller["physicalDrives"].size(); ++d) {
        controller["physicalDrives"][d]["ssd"] = true;
    }
}

// Array B, a RAID 1ADM logical drive of three copies on 1:2, 1:3 and 1:4.
void threeCopies(json& controller) {
    setFeature(controller, "adm", true);
    // The features.adm row sets the same three limits together with the feature, so both places
    // describe the same kind of controller.
    controller["maxRaid01StripeSize"] = 512;
    controller["maxRaid45StripeSize"] = 512;
    controller["maxRaid6StripeSize"] = 512;
    // The array is put straight into the machine, so a row using it needs no script to create it.
    // Indices 2, 3 and 4 are the drives 1:2, 1:3 and 1:4.
    controller["arrays"].push_back(
        json{{"physicalDrives", {2, 3, 4}}, {"logicalDrives", {json{{"raid", "1ADM"}, {"blocksPerDrive", 2040000}}}}});
}

const char* const kRaid5OnThree = "Array= B\nDrive= 1:2, 1:3, 1:4\nLogicalDrive= 2\nRAID= 5\nSize= 1000\n";
// A Drive line states the whole list wanted, not the drives to add: after kRaid5OnThree this
// expands array B by 1:5 alone.
const char* const kExpandB = "Array= B\nDrive= 1:2, 1:3, 1:4, 1:5\n";
// Four drives serve two kinds of row: the migration to RAID 6, and the shrink that takes 1:5 away
// again.
const char* const kRaid5OnFour = "Array= B\nDrive= 1:2, 1:3, 1:4, 1:5\nLogicalDrive= 2\nRAID= 5\nSize= 1000\n";
// Works on array A, the default machine's mirrored pair, so rows using it need no setup script.
const char* const kSplit = "Array= A\nSplitMirror= SPLITWITHBACKUP\n";
const char* const kNoCache =
    "ERROR: (2830) Cannot expand Array. You cannot extend or migrate logical drives on this controller because the "
    "controller does not contain a battery backed cache.";
// The common start of several refusals. The trailing spaces are part of the message, and each row
// appends its own reason straight after them.
const char* const kSplitRefused = "ERROR: (3038) The SplitMirror command is not valid for the specified Array   ";

// Rows fill this by position, so a new member belongs at the end with a default value, or the
// existing rows would shift. A row that sets warnsOnly must also spell out an empty gone before
// it.
struct FieldCase {
    const char* field;
    // Null where the default machine already lacks the field, as with features.adm. Some rows only
    // prepare the drives here, so that both passes run on the same kind of drive.
    std::function<void(json&)> off;  // the default controller with the field off
    std::function<void(json&)> on;   // with it on (none: the default machine has it on)
    std::string setup;               // a Configure script both start with
    std::string script;              // the write the field gates
    // Its first word also picks the checks: "ERROR:" demands a failing exit status and unchanged
    // arrays, while a warning or an empty text leads to a look at the capture.
    std::string refusal;             // the start of the error file without the field (empty: none)
    std::string shown;               // in the capture after the write
    std::string gone = "";           // no longer in the capture after it
    bool warnsOnly = false;          // without the field the write runs all the same, less the feature
};

std::vector<FieldCase> fieldCases() {
    // Held as std::string because two character pointers cannot be joined with +.
    const std::string configure = kConfigure;
    const std::string reconfigure = kReconfigure;
    return {
        {"cache.batteries", [](json& c) { c["cache"]["batteries"] = 0; }, nullptr, configure + kRaid5OnThree,
         reconfigure + kExpandB, kNoCache, "Drive= 1:2, 1:3, 1:4, 1:5\n"},
        {"cache.batteryStatus", [](json& c) { c["cache"]["batteryStatus"] = "charging"; }, nullptr,
         configure + kRaid5OnThree, reconfigure + kExpandB, kNoCache, "Drive= 1:2, 1:3, 1:4, 1:5\n"},
        // Not configured, the cache's split is written but captured as
        // comments, which a run of the capture does not apply.
        {"cache.configured", [](json& c) { c["cache"]["configured"] = false; }, nullptr, "",
         configure + "ReadCache= 50\nWriteCache= 50\n", "", "\nReadCache= 50\nWriteCache= 50\n"},
        {"cache.present",
         [](json& c) {
             // The battery goes together with the cache, and the refusal expected is the same one
             // as for a missing battery alone.
             c["cache"]["present"] = false;
             c["cache"]["batteries"] = 0;
         },
         nullptr, configure + kRaid5OnThree, reconfigure + kExpandB, kNoCache, "Drive= 1:2, 1:3, 1:4, 1:5\n"},
        {"features.expansionCacheMiB", [](json& c) { c["cache"]["batteries"] = 0; },
         [](json& c) {
             // The battery is missing in both passes, so the 1024 set below is the only difference
             // and must be what lets the expansion run.
             c["cache"]["batteries"] = 0;
             setFeature(c, "expansionCacheMiB", 1024);
         },
         configure + kRaid5OnThree, reconfigure + kExpandB, kNoCache, "Drive= 1:2, 1:3, 1:4, 1:5\n"},
        {"maxDrivesPerArray", [](json& c) { c["maxDrivesPerArray"] = 3; }, nullptr, configure + kRaid5OnThree,
         reconfigure + kExpandB,
         "ERROR: (2830) Cannot expand Array  ARRAY HAS REACHED MAXIMUM PHYSICAL DRIVES",
         "Drive= 1:2, 1:3, 1:4, 1:5\n"},
        {"features.raid6", [](json& c) { setFeature(c, "raid6", false); }, nullptr, configure + kRaid5OnFour,
         reconfigure + "Array= B\nLogicalDrive= 2\nRAID= 6\n", "ERROR: (2842) Invalid Raid, Requested: RAID6",
         "RAID= 6\n"},
        {"features.parityGroups", [](json& c) { setFeature(c, "parityGroups", false); }, nullptr,
         configure + "Array= B\nDrive= 1:2, 1:3, 1:4, 1:5, 1:6, 1:7\nLogicalDrive= 2\nRAID= 5\nSize= 1000\n",
         reconfigure + "Array= B\nLogicalDrive= 2\nRAID= 50\n", "ERROR: (2842) Invalid Raid, Requested: RAID50",
         "RAID= 50\n"},
        {"features.adm", nullptr,
         [](json& c) {
             setFeature(c, "adm", true);
             c["maxRaid01StripeSize"] = 512;
             c["maxRaid45StripeSize"] = 512;
             c["maxRaid6StripeSize"] = 512;
         },
         "", configure + "Array= B\nDrive= 1:2, 1:3, 1:4\nLogicalDrive= 2\nRAID= 1ADM\nSize= 1000\n",
         "ERROR: (2842) Invalid Raid, Volume: 2, Requested: RAID1ADM", "RAID= 1ADM\n"},
        {"features.ace", [](json& c) { setFeature(c, "ace", false); }, nullptr, configure + kRaid5OnThree,
         reconfigure + "Array= B\nDrive= 1:5, 1:6, 1:7\n", "ERROR: (3014) Cannot move Array,   ACE NOT SUPPORTED",
         "Drive= 1:5, 1:6, 1:7\n"},
        {"features.ace", [](json& c) { setFeature(c, "ace", false); }, nullptr, configure + kRaid5OnFour,
         reconfigure + "Array= B\nDrive= 1:2, 1:3, 1:4\n", "ERROR: (3013) Cannot shrink Array,   ACE NOT SUPPORTED",
         "Drive= 1:2, 1:3, 1:4\n"},
        {"features.moveLogicalDrive", [](json& c) { setFeature(c, "moveLogicalDrive", false); }, nullptr,
         configure + "Array= B\nDrive= 1:2, 1:3, 1:4\nLogicalDrive= 2\nRAID= 5\nSize= 255\n"
                     "LogicalDrive= 3\nRAID= 5\nSize= 255\n",
         reconfigure + "Array= B\nLogicalDrive= 2\nSize= 0\n",
         "ERROR: (3036) Cannot delete Logical Drive, Volume = 2  NOT SUPPORTED", "LogicalDrive= 3\n",
         "LogicalDrive= 2\n"},
        {"features.reorder",
         [](json& c) {
             // Both passes use a SAS controller, where 1I:1:3 is the drive otherwise named 1:2.
             // The drive made with size 100 is captured as 99, and that size under number 1 shows
             // that logical drive 2 took the number over.
             sas(c);
             setFeature(c, "reorder", false);
         },
         sas, configure + "Array= B\nDrive= 1I:1:3, 1I:1:4\nLogicalDrive= 2\nRAID= 1\nSize= 100\n",
         reconfigure + "Array= B\nLogicalDrive= 2\nRenumber= 1\n",
         "ERROR: (3045) The RENUMBER command is not availalbe for this volume  REQUIRE CONTROLLER FIRMWARE UPGRADE",
         "LogicalDrive= 1\nRAID= 1\nSize= 99\n"},
        {"features.splitMirror",
         [](json& c) {
             // With mirrorGroupInfo off as well, the reason must still be the split mirror one.
             // The mirrorGroupInfo row turns off that field alone and gets a different reason.
             setFeature(c, "splitMirror", false);
             c["mirrorGroupInfo"] = false;
         },
         nullptr, "", reconfigure + kSplit, std::string(kSplitRefused) + "JOIN SPLIT NOT SUPPORTED", "Drive= 1:1\n",
         "Drive= 1:0, 1:1\n"},
        {"features.onlineSplitMirror", [](json& c) { setFeature(c, "onlineSplitMirror", false); }, nullptr, "",
         reconfigure + kSplit, std::string(kSplitRefused) + "ONLINE SPLIT MIRROR NOT SUPPORTED", "Drive= 1:1\n",
         "Drive= 1:0, 1:1\n"},
        {"features.rollback", [](json& c) { setFeature(c, "rollback", false); }, nullptr, "", reconfigure + kSplit,
         std::string(kSplitRefused) + "ROLLBACK NOT SUPPORTED", "Drive= 1:1\n", "Drive= 1:0, 1:1\n"},
        {"mirrorGroupInfo", [](json& c) { c["mirrorGroupInfo"] = false; }, nullptr, "", reconfigure + kSplit,
         std::string(kSplitRefused) + "MIRROR DRIVE PAIRS DO NOT MATCH", "Drive= 1:1\n", "Drive= 1:0, 1:1\n"},
        {"largeLogicalDrives",
         [](json& c) {
             // The size asked for is 2400000 MB, times 2048 blocks a MB, so 4915200000 blocks,
             // above 2^32 (4294967296). Over five drives that is 983040000 each, which fits their
             // 1000000000. The refusal's maximum of 2097151 MB is one MB short of 2^32 blocks.
             largeDrives(c);
             c["largeLogicalDrives"] = false;
         },
         largeDrives, "", configure + "Array= B\nDrive= 1:2, 1:3, 1:4, 1:5, 1:6\nLogicalDrive= 2\nRAID= 0\nSize= 2400000\n",
         "ERROR: (2843) Invalid Size Volume: 2, Requested: 2400000 MB, Min: 16 MB, Max: 2097151 MB",
         "; SizeBlocks= 4915200000\n"},
        {"features.largePhysicalDrives",
         [](json& c) {
             // On a mirror each drive holds the full size: 2200000 MB is 4505600000 blocks, past
             // 2^32. Logical drive 3 comes after it in the same array, so seeing it in the capture
             // shows that space beyond that block can be used.
             hugeDrives(c);
             setFeature(c, "largePhysicalDrives", false);
         },
         hugeDrives, "",
         configure + "Array= B\nDrive= 1:2, 1:3\nLogicalDrive= 2\nRAID= 1\nSize= 2200000\n"
                     "LogicalDrive= 3\nRAID= 1\nSize= 1000\n",
         "ERROR: (2843) Invalid Size Volume: 2, Requested: 2200000 MB, Min: 16 MB, Max: 2097151 MB",
         "LogicalDrive= 3\n"},
        {"features.roamingSpares", [](json& c) { setFeature(c, "roamingSpares", false); }, nullptr, "",
         configure + "Array= B\nDrive= 1:2, 1:3\nOnlineSpare= 1:4\nOnlineSpareMode= AutoReplace\n"
                     "LogicalDrive= 2\nRAID= 1\nSize= 100\n",
         "Warning: (3048) Invalid Spare Mode: Requested spare mode AutoReplace is not available on this "
         "controller. The spares are Dedicated spares.",
         "OnlineSpareMode= AutoReplace\n"},
        {"features.rapidParityInitialization",
         [](json& c) {
             rpiCapableDrives(c);
             // The default machine has enhancedRpi, which is enough for RPI= Enable by itself, as
             // the next row shows. Left on, it would hide the missing field.
             setFeature(c, "enhancedRpi", false);
         },
         [](json& c) {
             rpiCapableDrives(c);
             // The logical drive is created with or without the field, so its lines in the capture
             // tell nothing about the off pass. That is why the row sets warnsOnly.
             setFeature(c, "rapidParityInitialization", true);
         },
         "", configure + "Array= B\nDrive= 1:2, 1:3, 1:4\nLogicalDrive= 2\nRAID= 5\nSize= 100\nRPI= Enable\n",
         "Warning: (4010) Rapid Parity Initialization is not available, Logical Drive = 2", "LogicalDrive= 2\nRAID= 5\n",
         "", true},
        {"features.enhancedRpi", [](json& c) { setFeature(c, "enhancedRpi", false); }, nullptr, "",
         configure + "Array= B\nDrive= 1:2, 1:3, 1:4\nLogicalDrive= 2\nRAID= 5\nSize= 100\nRPI= Enable\n",
         "Warning: (4010) Rapid Parity Initialization is not available, Logical Drive = 2", "LogicalDrive= 2\nRAID= 5\n",
         "", true},
        {"features.ioBypass", solidStateDrives,
         [](json& c) {
             // Solid-state drives are there in both passes, so the warning in the off pass cannot
             // be blamed on the drive type.
             solidStateDrives(c);
             setFeature(c, "ioBypass", true);
         },
         "", configure + "Array= B\nDrive= 1:2, 1:3\nSSDArdent= Enable\nLogicalDrive= 2\nRAID= 1\nSize= 100\n",
         "Warning: (3100) SSD Ardent is not supported:  NOT APPLICABLE.", "SSDArdent= Enable\n"},
        {"features.ssdCaching", solidStateDrives,
         [](json& c) {
             // As in the row above, the drives are solid-state in both passes and only the feature
             // differs.
             solidStateDrives(c);
             setFeature(c, "ssdCaching", true);
         },
         "",
         configure + "CachingArray= B\nDrive= 1:4\nCachingLogicalDrive= 2\nCachedLogicalDrive= 1\nRAID= 0\nSize= 2000\n",
         "ERROR: (2886) Cannot create Caching Array:   NOT SUPPORTED.", "CachingArray= B\n"},
        {"features.predictiveSpareRebuild", [](json& c) { setFeature(c, "predictiveSpareRebuild", false); },
         nullptr, "", configure + "PredictiveSpareActivation= Enable\n",
         "ERROR: (3002) Command Failed Command \"PREDICTIVESPAREACTIVATION\" is not available.  NOT SUPPORTED",
         "PredictiveSpareActivation= Enable\n"},
        {"features.noBatteryWriteCache", [](json& c) { setFeature(c, "noBatteryWriteCache", false); }, nullptr, "",
         configure + "NoBatteryWriteCache= Enable\n",
         "ERROR: (3001) Invalid Command. NoBatteryWriteCache is not supported.", "NoBatteryWriteCache= Enabled\n"},
        {"features.vod", [](json& c) { setFeature(c, "vod", false); }, nullptr, "", configure + "MNPDelay= 60\n",
         "ERROR: (3002) Command Failed Command \"MNPDELAY=60\" is not available.  VOD NOT SUPPORTED", "MNPDelay= 60\n"},
        {"features.rapidRebuild", [](json& c) { setFeature(c, "rapidRebuild", false); }, nullptr, "",
         configure + "RebuildPriority= MediumHigh\n",
         "Warning: (2823) Invalid Rebuild Priority Line = 4, MediumHigh needs the controller's rapid rebuild, which "
         "it does not have: RebuildPriority is set to Medium.",
         "RebuildPriority= MediumHigh\n"},
        {"features.nwayMirroring",
         [](json& c) {
             // The setup splits the mirror in both passes and must succeed in both, as only the
             // rollback is gated. Afterwards 1:4 has to be back in the list of three, and a drive
             // list of 1:4 alone would mean the backup is still apart.
             threeCopies(c);
             setFeature(c, "nwayMirroring", false);
         },
         threeCopies, reconfigure + "Array= B\nSplitMirror= SPLITWITHBACKUP\n",
         reconfigure + "Array= B\nSplitMirror= ROLLBACK\n",
         "ERROR: (3038) The SplitMirror command is not valid for the specified Array :  LOGICAL DRIVE NOT RAID 0",
         "Drive= 1:2, 1:3, 1:4\n", "Drive= 1:4\n"},
    };
}

// A field a test of its own, so that a slow row never holds the others up.
class ControllerFieldScenarios : public ::testing::TestWithParam<FieldCase> {};

// GoogleTest accepts only letters, digits and underscores in these names and needs each to be
// unique. The row's index is added because a field can have two rows: features.ace gives
// features_ace_9 and features_ace_10.
std::string fieldCaseName(const ::testing::TestParamInfo<FieldCase>& info) {
    std::string name;
    for (const char* at = info.param.field; *at != '\0'; ++at) {
        // The cast is needed because isalnum is undefined for negative values, which a plain char
        // can hold.
        name += std::isalnum(static_cast<unsigned char>(*at)) ? *at : '_';
    }
    return name + "_" + std::to_string(info.index);
}

TEST_P(ControllerFieldScenarios, EachFieldOffRefusesTheWriteItGatesAndOnLetsItRun) {
    const FieldCase& c = GetParam();
    {
        SCOPED_TRACE(std::string(c.field) + ": " + c.script);
        for (const bool on : {false, true}) {
            // A new scenario for each pass, so nothing written in the off pass can help the on
            // pass.
            Scenario scenario;
            const std::function<void(json&)>& change = on ? c.on : c.off;
            scenario.writeMachine(machineText(change));
            if (!c.setup.empty()) {
                const ScenarioResult made = runScript(scenario, c.setup);
                // Fatal, since a failed setup would leave the write under test without its array,
                // and its error could pass for the refusal. It ends the whole row, the on pass
                // included.
                ASSERT_FALSE(made.has("error.ini")) << made.file("error.ini");
            }
            // Taken after the setup and before the write, so the comparison covers the write
            // alone.
            const std::string before = arraysOf(scenario);
            const ScenarioResult result = runScript(scenario, c.script);
            if (!on) {
                const std::string errors = result.file("error.ini");
                // Only the start is compared, as the program may add details after it. An empty
                // refusal matches anything here, so the next line is what demands that no error
                // file exists.
                EXPECT_EQ(errors.substr(0, c.refusal.size()), c.refusal) << errors;
                EXPECT_EQ(result.has("error.ini"), !c.refusal.empty()) << errors;
                if (c.refusal.compare(0, 6, "ERROR:") == 0) {
                    EXPECT_NE(result.exitStatus, 0);
                    EXPECT_EQ(arraysOf(scenario), before);
                } else if (!c.warnsOnly) {
                    // A keyword captured as a comment must not count as shown. The
                    // cache.configured row therefore starts its text with a line break, which ";
                    // ReadCache= 50" does not match.
                    EXPECT_FALSE(has(capture(scenario), c.shown)) << "a warning, or nothing, and the write not done or not shown";
                }
                continue;
            }
            // With the field on not even a warning is accepted, as that would create the file too.
            EXPECT_FALSE(result.has("error.ini")) << result.file("error.ini");
            EXPECT_EQ(result.exitStatus, 0);
            const std::string captured = capture(scenario);
            EXPECT_TRUE(has(captured, c.shown)) << captured;
            // The guard is needed because an empty string is found in every text, so rows without
            // a gone text would fail.
            if (!c.gone.empty()) {
                EXPECT_FALSE(has(captured, c.gone)) << captured;
            }
        }
    }
}

// fieldCases() is called when the tests are registered, and the rows it returns are copied into
// the generator.
INSTANTIATE_TEST_SUITE_P(EachField, ControllerFieldScenarios, ::testing::ValuesIn(fieldCases()), fieldCaseName);

// The size in MiB a capture gives the logical drive (0 when it has none).
unsigned long sizeOfLogicalDrive(const std::string& captured, const std::string& number) {
    const std::size_t at = captured.find("LogicalDrive= " + number + "\n");
    // Takes the first "Size= " after the drive's own line. "StripSize= " ends in the same
    // characters, so this relies on the Size line coming earlier, as in "LogicalDrive= 1\nRAID=
    // 1\nSize= 99\n". A drive that was not found passes npos on.
    const std::size_t size = at == std::string::npos ? at : captured.find("Size= ", at);
    // Skips the six characters of "Size= ", and stoul stops at the line break. The 0 for a missing
    // drive is below every leastSize, so the step's check fails.
    return size == std::string::npos ? 0 : std::stoul(captured.substr(size + 6));
}

// Each write from its own script, each read back by a capture; the arrays
// are the default one (A, a RAID 1 pair on 1:0 and 1:1) and one the first
// script makes.
TEST(ControllerFeatureScenarios, TheDefaultMachineRunsEveryArrayChangingWrite) {
    // One scenario serves all steps, unlike in the test above, so the machine carries its arrays
    // from one step to the next.
    Scenario scenario;
    const std::string reconfigure = kReconfigure;
    struct Step {
        const char* label;
        std::string script;
        std::vector<std::string> shown;
        unsigned long leastSize;  // of logical drive 2, in MiB
    };
    // The order is fixed. Array B grows from three drives to five, is extended and migrated, moves
    // to 1:3 to 1:7 and then gives up 1:7. Array A is split last and joined again, which needs the
    // split's backup. The least sizes lie 1000 below those requested to leave room for rounding,
    // and in the last two steps they show that work on A leaves B's drive alone.
    const std::vector<Step> steps = {
        {"RAID 5 on three drives",
         std::string(kConfigure) + "Array= B\nDrive= 1:2, 1:3, 1:4\nLogicalDrive= 2\nRAID= 5\nSize= 100000\n",
         {"Drive= 1:2, 1:3, 1:4\n", "LogicalDrive= 2\nRAID= 5\n"}, 99000},
        {"expand by two drives", reconfigure + "Array= B\nDrive= 1:2, 1:3, 1:4, 1:5, 1:6\n",
         {"Drive= 1:2, 1:3, 1:4, 1:5, 1:6\n", "LogicalDrive= 2\nRAID= 5\n"}, 99000},
        {"extend", reconfigure + "Array= B\nLogicalDrive= 2\nSize= 200000\n", {"LogicalDrive= 2\nRAID= 5\n"}, 199000},
        {"migrate RAID 5 to RAID 6", reconfigure + "Array= B\nLogicalDrive= 2\nRAID= 6\n", {"LogicalDrive= 2\nRAID= 6\n"},
         199000},
        {"move", reconfigure + "Array= B\nDrive= 1:3, 1:4, 1:5, 1:6, 1:7\n", {"Drive= 1:3, 1:4, 1:5, 1:6, 1:7\n"}, 199000},
        {"shrink", reconfigure + "Array= B\nDrive= 1:3, 1:4, 1:5, 1:6\n",
         {"Drive= 1:3, 1:4, 1:5, 1:6\n", "LogicalDrive= 2\nRAID= 6\n"}, 199000},
        {"split mirror with a backup", reconfigure + kSplit,
         {"Drive= 1:0\n", "Drive= 1:1\n", "LogicalDrive= 1\nRAID= 0\n"}, 199000},
        {"roll back to the backup", reconfigure + "Array= A\nSplitMirror= ROLLBACK\n", {"Drive= 1:0, 1:1\n"}, 199000},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.label);
        // The checks from here on are not fatal, so a failed step does not stop the later ones.
        // Those may then fail as a consequence, and the first label reported is the one to look
        // at.
        const ScenarioResult result = runScript(scenario, step.script);
        EXPECT_FALSE(result.has("error.ini")) << result.file("error.ini");
        EXPECT_EQ(result.exitStatus, 0);
        const std::string captured = capture(scenario);
        for (const std::string& line : step.shown) {
            EXPECT_TRUE(has(captured, line)) << line << "\n" << captured;
        }
        EXPECT_GE(sizeOfLogicalDrive(captured, "2"), step.leastSize) << captured;
    }
}

}  // namespace
