// The machine file is kept parsed between loads; these check that a load
// still gives exactly what is in the file whoever changed it and however.

#include "emulation/machine/machine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace MachineCacheTestFile {

namespace {

using nlohmann::json;

class MachineCacheTest : public ::testing::Test {
protected:
    MachineCacheTest() {
        char pattern[] = "/tmp/zrn-machine-cache-XXXXXX";
        folder = ::mkdtemp(pattern);
        file = folder + "/machine.json";
    }
    ~MachineCacheTest() override {
        const std::string command = "rm -rf '" + folder + "'";
        if (std::system(command.c_str()) != 0) {
            // A scratch folder left behind is harmless.
        }
    }

    // Rewrites the file in place (same inode), as a test fixture or an editor does.
    void rewriteInPlace(const std::string& text) const { std::ofstream(file, std::ios::binary) << text; }
    std::string read() const {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    int counter() const { return Emulator::loadMachine(file)["facts"]["clockOffsetSeconds"].get<int>(); }

    std::string folder;
    std::string file;
};

TEST_F(MachineCacheTest, InPlaceRewritesAreSeenEvenWithTheSameSizeAndTimes) {
    rewriteInPlace("{\"facts\": {\"clockOffsetSeconds\": 1}}");
    EXPECT_EQ(counter(), 1);
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);

    rewriteInPlace("{\"facts\": {\"clockOffsetSeconds\": 2}}");
    // Put the modification time back: only the text now tells the change.
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    EXPECT_EQ(counter(), 2);

    rewriteInPlace("{\"facts\": {\"clockOffsetSeconds\": ");
    EXPECT_THROW(Emulator::loadMachine(file), Emulator::MachineError);
    rewriteInPlace("{\"facts\": {\"clockOffsetSeconds\": 3}}");
    EXPECT_EQ(counter(), 3);
}

TEST_F(MachineCacheTest, AfterASaveALoadGivesWhatRereadingTheFileGives) {
    json machine = json::parse(Emulator::defaultMachineText());
    machine["facts"]["clockOffsetSeconds"] = 5;  // held signed in memory, read back unsigned
    machine["facts"]["calendarStart"] = -1;
    Emulator::saveMachine(machine, file);
    const json loaded = Emulator::loadMachine(file);
    EXPECT_EQ(loaded, json::parse(read()));
    EXPECT_TRUE(loaded["facts"]["clockOffsetSeconds"].is_number_unsigned());
    EXPECT_TRUE(loaded["facts"]["calendarStart"].is_number_integer());
    EXPECT_FALSE(loaded["facts"]["calendarStart"].is_number_unsigned());

    Emulator::updateMachine(file, [](json& m) { m["facts"]["clockOffsetSeconds"] = 6; });
    EXPECT_EQ(Emulator::loadMachine(file), json::parse(read()));
    EXPECT_EQ(counter(), 6);
}

// Processes sharing one machine replace the file by rename; a copy kept by one
// of them must never hide another's save, or updates get lost.
TEST_F(MachineCacheTest, ProcessesSharingAMachineSeeEachOthersSaves) {
    Emulator::saveMachine(json::parse("{\"facts\": {\"clockOffsetSeconds\": 0}}"), file);
    EXPECT_EQ(counter(), 0);

    const auto increment = [this](int times) {
        for (int i = 0; i < times; ++i) {
            Emulator::updateMachine(file, [](json& m) {
                json& count = m["facts"]["clockOffsetSeconds"];
                count = count.get<int>() + 1;
            });
        }
    };
    const pid_t single = ::fork();
    ASSERT_GE(single, 0);
    if (single == 0) {
        increment(1);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(single, &status, 0), single);
    EXPECT_EQ(counter(), 1);

    std::vector<pid_t> children;
    for (int c = 0; c < 3; ++c) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            increment(40);
            ::_exit(0);
        }
        children.push_back(child);
    }
    increment(40);
    for (const pid_t child : children) {
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(counter(), 161);
}

}  // namespace

namespace {

// A change that answers "unchanged" leaves the file as it was (no rewrite,
// same inode) and the next load still gives the state; a change saves.
TEST_F(MachineCacheTest, AnUnchangedUpdateLeavesTheFileAndTheStateAlone) {
    Emulator::saveMachine(json{{"facts", {{"clockOffsetSeconds", 1}}}}, file);
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);

    Emulator::updateMachineIfChanged(file, [](json& machine) { return machine["facts"]["clockOffsetSeconds"].get<int>() != 1; });
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(counter(), 1);

    Emulator::updateMachineIfChanged(file, [](json& machine) {
        machine["facts"]["clockOffsetSeconds"] = 2;
        return true;
    });
    EXPECT_EQ(counter(), 2);
    EXPECT_NE(read().find("2"), std::string::npos);
}

// The command log's journal outlives the saves: entries journaled before and
// after one are folded in order. A save stopped between journaling its own
// entries and taking the file's place leaves entries of a version the file
// never had, and those are not folded: the file does not hold their effect.
// A file replaced from outside takes none of the entries journaled before.
TEST_F(MachineCacheTest, TheJournalKeepsOnlyEntriesOfSavesThatWereDone) {
    Emulator::saveMachine(json{{"facts", {{"clockOffsetSeconds", 1}}}, {"commandLog", json::array()}}, file);
    Emulator::appendCommandLogEntry(file, json{{"request", "before"}}, false);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    const std::string version = std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + ":" +
                                std::to_string(info.st_size) + ":" +
                                std::to_string(info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec);
    std::ofstream(file + ".commandlog", std::ios::app)
        << "= " << version << " 1:2:3:4\n1:2:3:4 {\"request\":\"unsaved\"}\n";
    Emulator::updateMachine(file, [](json& machine) { machine["facts"]["clockOffsetSeconds"] = 2; });
    Emulator::appendCommandLogEntry(file, json{{"request", "after"}}, false);
    EXPECT_EQ(json::parse(read())["commandLog"], json::array());

    const json machine = Emulator::loadMachine(file);
    EXPECT_EQ(machine["facts"]["clockOffsetSeconds"], 2);
    EXPECT_EQ(machine["commandLog"], json::parse(R"([{"request": "before"}, {"request": "after"}])"));
    EXPECT_EQ(json::parse(read()), machine);

    Emulator::appendCommandLogEntry(file, json{{"request", "replaced"}}, false);
    rewriteInPlace("{\"commandLog\": [], \"facts\": {\"clockOffsetSeconds\": 3}}");
    EXPECT_EQ(Emulator::loadMachine(file)["commandLog"], json::array());

    // The first save of a file that holds a log moves it to the journal; one
    // stopped before its rename leaves the file its log, and nothing twice.
    rewriteInPlace("{\"commandLog\": [{\"request\": \"kept\"}]}");
    std::ofstream(file + ".commandlog", std::ios::app)
        << "1:2:3:4 {\"request\":\"kept\"}\n1:2:3:4 {\"request\":\"unsaved\"}\n";
    EXPECT_EQ(Emulator::loadMachine(file)["commandLog"], json::parse(R"([{"request": "kept"}])"));
}

// A state put back with its text (as the fuzz targets do before each input)
// is what the file holds and what loads give; the command log journaled
// against the state it replaced goes with it, a save after it keeps working,
// and once the kept state is dropped a load reads the file again.
TEST_F(MachineCacheTest, ARestoredStateIsTheFilesAndOutlivesBeingDropped) {
    Emulator::saveMachine(json{{"facts", {{"clockOffsetSeconds", 1}}}, {"commandLog", json::array()}}, file);
    Emulator::appendCommandLogEntry(file, json{{"request", "old"}}, false);

    const std::string text = "{\"commandLog\":[],\"facts\":{\"clockOffsetSeconds\":7}}";
    Emulator::restoreMachine(file, text, json::parse(text));
    EXPECT_NE(::access((file + ".commandlog").c_str(), F_OK), 0);
    EXPECT_EQ(read(), text);
    EXPECT_EQ(counter(), 7);

    Emulator::updateMachine(file, [](json& machine) { machine["facts"]["clockOffsetSeconds"] = 8; });
    EXPECT_EQ(counter(), 8);
    EXPECT_EQ(Emulator::loadMachine(file), json::parse(read()));

    Emulator::forgetKeptMachine();
    EXPECT_EQ(counter(), 8);
    Emulator::forgetKeptMachine();
    Emulator::updateMachine(file, [](json& machine) { machine["facts"]["clockOffsetSeconds"] = 9; });
    EXPECT_EQ(counter(), 9);
    EXPECT_EQ(json::parse(read())["facts"]["clockOffsetSeconds"], 9);
}

// Once the file has settled (its last change lies further back than any
// timestamp granularity), a load looks at the file once and takes no lock;
// another process's save, by rename or in place, must still show at once.
TEST_F(MachineCacheTest, ASettledMachineStillSeesAnotherProcesssSaves) {
    Emulator::saveMachine(json{{"facts", {{"clockOffsetSeconds", 1}}}}, file);
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    EXPECT_EQ(counter(), 1);
    EXPECT_EQ(counter(), 1);

    const auto inChild = [](const std::function<void()>& work) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            work();
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    };
    inChild([this] { Emulator::updateMachine(file, [](json& m) { m["facts"]["clockOffsetSeconds"] = 2; }); });
    EXPECT_EQ(counter(), 2);
    inChild([this] { rewriteInPlace("{\"facts\": {\"clockOffsetSeconds\": 3}}"); });
    EXPECT_EQ(counter(), 3);
}

// A save writes again only the controllers a change did not mark untouched:
// the file stays the whole text of the state through changes to one
// controller and then the other, and after the file was rewritten from
// outside the marks no longer stand for what it holds.
TEST_F(MachineCacheTest, ControllersMarkedUntouchedKeepTheirTextOnlyWhileTheFileHoldsIt) {
    json machine = json::parse(Emulator::defaultMachineText());
    json second = machine["controllers"][0];
    second["port"] = 1u;
    second["slot"] = 2u;
    second["pci"]["bus"] = 4u;
    second["serialNumber"] = "SECOND";
    machine["controllers"] = json::array({machine["controllers"][0], second});
    Emulator::saveMachine(machine, file);

    const auto renameOnly = [this](std::size_t which, const std::string& serial) {
        Emulator::updateMachineLeaving(
            file, [&](json& m, const Emulator::KeptControllerModels&, std::vector<bool>& untouched) {
                m["controllers"][which]["serialNumber"] = serial;
                untouched.assign(m["controllers"].size(), true);
                untouched[which] = false;
                return true;
            });
    };
    renameOnly(0, "FIRST-A");
    renameOnly(1, "SECOND-A");
    machine["controllers"][0]["serialNumber"] = "FIRST-A";
    machine["controllers"][1]["serialNumber"] = "SECOND-A";
    EXPECT_EQ(read(), machine.dump(2) + "\n");

    // Same size, likely the same times: only the text tells.
    machine["controllers"][1]["serialNumber"] = "SECOND-B";
    rewriteInPlace(machine.dump(2) + "\n");
    renameOnly(0, "FIRST-B");
    machine["controllers"][0]["serialNumber"] = "FIRST-B";
    EXPECT_EQ(read(), machine.dump(2) + "\n");
    EXPECT_EQ(Emulator::loadMachine(file)["controllers"][1]["serialNumber"], "SECOND-B");

#ifndef NDEBUG
    // A mark that does not hold is caught before anything is written.
    const std::string before = read();
    EXPECT_THROW(Emulator::updateMachineLeaving(
                     file, [](json& m, const Emulator::KeptControllerModels&, std::vector<bool>& untouched) {
                         m["controllers"][1]["serialNumber"] = "UNSAID";
                         untouched.assign(m["controllers"].size(), true);
                         return true;
                     }),
                 std::logic_error);
    EXPECT_EQ(read(), before);
    EXPECT_EQ(Emulator::loadMachine(file), machine);
#endif
}

// The file is the serializer's text of the state whatever its values hold:
// texts that need escapes, signed, unsigned and fractional numbers, empty
// lists and objects, in a controller and beside the controllers.
TEST_F(MachineCacheTest, TheFileIsTheSerializersTextOfAnyValue) {
    json machine = json::parse(Emulator::defaultMachineText());
    const json odd = {{"quote", "a\"b\\c/d"},        {"controls", "tab\tline\nbell\x01" "del\x7f"},
                      {"unicode", "caf\u00e9 \u4e2d"}, {"fraction", 1.5},
                      {"negative", -3},                {"largest", 18446744073709551615ull},
                      {"nothing", nullptr},            {"flags", json::array({true, false})},
                      {"empty", json::object()},       {"none", json::array()}};
    machine["commandLog"] = json::array({odd, json::object(), json::array()});
    machine["controllers"][0]["serialNumber"] = "S\"1\\\u00e9";
    Emulator::saveMachine(machine, file);
    EXPECT_EQ(read(), machine.dump(2) + "\n");

    // A change to the controller alone writes its text afresh; the log moves
    // to the journal with that save and comes back from it as it was.
    Emulator::updateMachineLeaving(file, [](json& m, const Emulator::KeptControllerModels&, std::vector<bool>& untouched) {
        m["controllers"][0]["serialNumber"] = "T\t2";
        untouched.assign(m["controllers"].size(), false);
        return true;
    });
    machine["controllers"][0]["serialNumber"] = "T\t2";
    json withoutLog = machine;
    withoutLog["commandLog"] = json::array();
    EXPECT_EQ(read(), withoutLog.dump(2) + "\n");
    EXPECT_EQ(Emulator::loadMachine(file), machine);
    EXPECT_EQ(read(), machine.dump(2) + "\n");
}

// A changed controller's members and logical drives that are still exactly
// what its last save wrote keep their text: the file stays the serializer's
// text through changes in the middle of its lists, parts moving to other
// places, and numbers of the same value but another kind, which a save still
// makes what a reload reads.
TEST_F(MachineCacheTest, AChangedControllerWritesAgainOnlyThePartsItChanged) {
    json machine = json::parse(Emulator::defaultMachineText());
    json& first = machine["controllers"][0];
    first["arrays"] = json::parse(R"([
        {"physicalDrives": [0, 1], "logicalDrives": [{"raid": "1", "blocksPerDrive": 1000},
                                                     {"raid": "1", "blocksPerDrive": 2000}]},
        {"physicalDrives": [2, 3], "logicalDrives": [{"raid": "0", "blocksPerDrive": 3000}]}])");
    machine["controllers"][0]["enclosures"] = json::parse(R"([{"vendor": "ZENTIQ", "box": 1}])");
    Emulator::saveMachine(machine, file);
    ASSERT_EQ(read(), machine.dump(2) + "\n");

    const std::vector<std::pair<const char*, std::function<void(json&)>>> changes = {
        {"a logical drive between two others",
         [](json& c) { c["arrays"][0]["logicalDrives"][1]["blocksPerDrive"] = 2500u; }},
        {"the first logical drive gone, the others one place on",
         [](json& c) { c["arrays"][0]["logicalDrives"].erase(0); }},
        {"a member before the others",
         [](json& c) { c["boardId"] = 0x40700E11u; }},
        {"a signed number of the value the file holds", [](json& c) { c["boardId"] = json(std::int64_t(0x40700E11)); }},
        {"a logical drive back to a value it held before",
         [](json& c) { c["arrays"][0]["logicalDrives"][0]["blocksPerDrive"] = 2000u; }},
        {"the member gone again", [](json& c) { c.erase("boardId"); }},
    };
    for (const auto& step : changes) {
        SCOPED_TRACE(step.first);
        const auto& change = step.second;
        Emulator::updateMachine(file, [&change](json& m) { change(m["controllers"][0]); });
        change(machine["controllers"][0]);
        EXPECT_EQ(read(), machine.dump(2) + "\n");
        const json kept = Emulator::loadMachine(file);
        EXPECT_EQ(kept, json::parse(read()));
        const json& board = kept["controllers"][0].value("boardId", json(0u));
        EXPECT_TRUE(board.is_number_unsigned());
    }
}

// A save checks again each part of a changed controller that is not exactly
// what the last save wrote: a bad field beside parts kept from that save is
// refused as ever, and the file stays as it was.
TEST_F(MachineCacheTest, AChangedControllerIsRefusedForABadPartBesideKeptOnes) {
    json machine = json::parse(Emulator::defaultMachineText());
    machine["controllers"][0]["arrays"] = json::parse(R"([
        {"physicalDrives": [0, 1], "logicalDrives": [{"raid": "1", "blocksPerDrive": 1000},
                                                     {"raid": "1", "blocksPerDrive": 2000}]},
        {"physicalDrives": [2, 3], "logicalDrives": [{"raid": "0", "blocksPerDrive": 3000}]}])");
    machine["controllers"][0]["enclosures"] = json::parse(R"([{"vendor": "ZENTIQ", "box": 1}])");
    Emulator::saveMachine(machine, file);
    // Saved once more, so that every part of the controller is one kept from a save.
    Emulator::updateMachine(file, [](json& m) { m["controllers"][0]["serialNumber"] = "KEPT"; });
    const std::string saved = read();

    const std::vector<std::tuple<const char*, std::function<void(json&)>, std::string>> bad = {
        {"a drive's bay", [](json& c) { c["physicalDrives"][3]["bay"] = "4"; }, "physicalDrives[3].bay"},
        {"a drive's unknown field", [](json& c) { c["physicalDrives"][0]["colour"] = "red"; },
         "physicalDrives[0].colour"},
        {"the last logical drive's level", [](json& c) { c["arrays"][1]["logicalDrives"][0]["raid"] = 5; },
         "arrays[1].logicalDrives[0].raid"},
        {"a logical drive's unknown field",
         [](json& c) { c["arrays"][0]["logicalDrives"][1]["colour"] = "red"; }, "arrays[0].logicalDrives[1].colour"},
        {"a bad logical drive in the place of a good one",
         [](json& c) { c["arrays"][0]["logicalDrives"][0] = json{{"raid", "1"}}; },
         "arrays[0].logicalDrives[0].blocksPerDrive"},
        // The members between are gone, so the kept part at the drives'
        // place is the enclosures' list: the same value under another
        // member is checked anew.
        {"the enclosures' kept list as the drives",
         [](json& c) {
             c["physicalDrives"] = c["enclosures"];
             for (const char* gone : {"enclosures", "features", "health", "largeLogicalDrives", "mirrorGroupInfo", "pci"}) {
                 c.erase(gone);
             }
             c["arrays"] = json::array();
         },
         "physicalDrives[0].bay"},
    };
    for (const auto& [what, change, field] : bad) {
        SCOPED_TRACE(what);
        const auto& changeOf = change;
        try {
            Emulator::updateMachine(file, [&changeOf](json& m) { changeOf(m["controllers"][0]); });
            ADD_FAILURE() << "the save was not refused";
        } catch (const Emulator::MachineError& error) {
            EXPECT_NE(std::string(error.what()).find("\"controllers[0]." + field + "\""), std::string::npos)
                << error.what();
        }
        EXPECT_EQ(read(), saved);
    }
}

// A shared state stays what it was while held, through updates that change
// the machine and through ones that change nothing.
TEST_F(MachineCacheTest, AHeldStateIsNeverChangedUnderItsHolder) {
    Emulator::saveMachine(json{{"facts", {{"clockOffsetSeconds", 1}}}}, file);
    const std::shared_ptr<const json> held = Emulator::loadSharedMachine(file);
    Emulator::updateMachineIfChanged(file, [](json& machine) { return machine["facts"]["clockOffsetSeconds"].get<int>() != 1; });
    EXPECT_EQ((*held)["facts"]["clockOffsetSeconds"].get<int>(), 1);
    Emulator::updateMachine(file, [](json& machine) { machine["facts"]["clockOffsetSeconds"] = 2; });
    EXPECT_EQ((*held)["facts"]["clockOffsetSeconds"].get<int>(), 1);
    EXPECT_EQ((*Emulator::loadSharedMachine(file))["facts"]["clockOffsetSeconds"].get<int>(), 2);
    rewriteInPlace("{\"facts\": {\"clockOffsetSeconds\": 3}}");
    EXPECT_EQ(counter(), 3);
    EXPECT_EQ((*held)["facts"]["clockOffsetSeconds"].get<int>(), 1);
}

}  // namespace

}  // namespace MachineCacheTestFile
