/*
 * Exercises the JSON machine store against real files: seeding on first load, validation on load
 * and save, the exact bytes a save leaves, updates from several threads and the sweep of abandoned
 * temporary files. A test usually puts a state on disk, calls the Emulator functions on that path,
 * then checks the returned JSON, the raw text or the folder listing. What one call passes to the
 * next is the file itself, so a test that expects an unchanged file must take its copy before the
 * refused call. The sweep tests fork real children because a temporary file's fate depends on
 * whether the process named in it still runs.
 */
#include "emulation/machine/machine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace MachineTestFile {

namespace {

using nlohmann::json;

// gtest builds a new fixture object for each test, so no machine file, lock or temporary file
// carries over from one test to the next.
class MachineTest : public ::testing::Test {
protected:
    MachineTest() {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/zrn-machine-XXXXXX";
        folder = ::mkdtemp(pattern);
        // Only the path is made here. The file stays absent until a test writes it or a load seeds
        // it, which the first-use test depends on.
        file = folder + "/machine.json";
    }
    ~MachineTest() override {
        const std::string command = "rm -rf '" + folder + "'";
        if (std::system(command.c_str()) != 0) {
            // A scratch folder left behind is harmless.
        }
    }

    // The unnamed stream is destroyed at the end of the statement, so the text is flushed and
    // closed before the next call opens the file. Opening truncates what was there.
    void write(const std::string& text) const { std::ofstream(file, std::ios::binary) << text; }
    std::string read() const {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // readdir gives names in no set order, so callers compare them as a set or test them one by
    // one.
    std::vector<std::string> folderEntries() const {
        std::vector<std::string> names;
        DIR* dir = ::opendir(folder.c_str());
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        ::closedir(dir);
        return names;
    }

    std::string folder;
    std::string file;
};

TEST_F(MachineTest, FirstUseSeedsTheDefaultMachine) {
    const json machine = Emulator::loadMachine(file);
    EXPECT_EQ(::access(file.c_str(), F_OK), 0);
    EXPECT_TRUE(Emulator::userIsAdministrator(machine));
    ASSERT_EQ(machine["controllers"].size(), 1u);
    const json& controller = machine["controllers"][0];
    EXPECT_EQ(controller["physicalDrives"].size(), 8u);
    ASSERT_EQ(controller["arrays"].size(), 1u);
    // Drives 0 and 1 form the only array; the other six of the eight belong to none.
    EXPECT_EQ(controller["arrays"][0]["physicalDrives"], json::parse("[0, 1]"));
    ASSERT_EQ(controller["arrays"][0]["logicalDrives"].size(), 1u);
    EXPECT_EQ(controller["arrays"][0]["logicalDrives"][0]["raid"], "1");
    // This load reads what the first one wrote, so equality shows that the seeded file parses back
    // to the same state.
    EXPECT_EQ(Emulator::loadMachine(file), machine);
}

TEST_F(MachineTest, AdministratorFact) {
    write("{}");
    // With no facts at all the user counts as administrator; the explicit false below turns that
    // off.
    EXPECT_TRUE(Emulator::userIsAdministrator(Emulator::loadMachine(file)));
    write("{\"facts\": {\"administrator\": false}}");
    EXPECT_FALSE(Emulator::userIsAdministrator(Emulator::loadMachine(file)));
}

TEST_F(MachineTest, MalformedFileNamesTheFileAndTheField) {
    // Each broken state starts as a copy of the valid default with one thing changed, so the error
    // can only come from that change.
    const json base = json::parse(Emulator::defaultMachineText());
    struct Case {
        std::string text;
        std::string field;
    };
    json badBlocks = base;
    badBlocks["controllers"][0]["physicalDrives"][1].erase("blocks");
    json outOfRange = base;
    // Eight drives have indexes 0 to 7, so 8 is the first one past the end.
    outOfRange["controllers"][0]["arrays"][0]["physicalDrives"][1] = 8;
    json twice = base;
    // Drive 1 is already in the first array; the error must point at the second use,
    // arrays[1].physicalDrives[0].
    twice["controllers"][0]["arrays"].push_back(json::parse("{\"physicalDrives\": [1], \"logicalDrives\": []}"));
    json badRaid = base;
    badRaid["controllers"][0]["arrays"][0]["logicalDrives"][0]["raid"] = 1;
    json negativeSlot = base;
    negativeSlot["controllers"][0]["slot"] = -1;
    // 1e400 is well-formed JSON but exceeds a double, so its message has to name the field instead
    // of calling the text invalid. Empty text likewise has its own message.
    const Case cases[] = {
        {"{ \"facts\": ", "not valid JSON"},
        {"", "is empty"},
        {"{\"controllers\": [{\"slot\": 1e400}]}", "field \"controllers[0].slot\" holds a number out of range"},
        {"[]", "(top level)"},
        {"{\"facts\": {\"administrator\": \"yes\"}}", "\"facts.administrator\""},
        {"{\"controllers\": {}}", "\"controllers\""},
        {badBlocks.dump(), "\"controllers[0].physicalDrives[1].blocks\" is missing"},
        {outOfRange.dump(), "\"controllers[0].arrays[0].physicalDrives[1]\""},
        {twice.dump(), "\"controllers[0].arrays[1].physicalDrives[0]\" names a drive that already belongs"},
        {badRaid.dump(), "\"controllers[0].arrays[0].logicalDrives[0].raid\""},
        {negativeSlot.dump(), "\"controllers[0].slot\""},
    };
    for (const Case& c : cases) {
        write(c.text);
        try {
            Emulator::loadMachine(file);
            // ADD_FAILURE does not end the test, so the remaining cases still run.
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const Emulator::MachineError& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(file), std::string::npos) << message;
            EXPECT_NE(message.find(c.field), std::string::npos) << message;
        }
    }
}

TEST_F(MachineTest, InvalidStateIsNeverSaved) {
    Emulator::loadMachine(file);
    const std::string before = read();
    // The callback's edit is made on the loaded state and checked before anything is written, so
    // the throw must leave the file's bytes alone.
    EXPECT_THROW(Emulator::updateMachine(file, [](json& m) { m["facts"]["administrator"] = 3; }),
                 Emulator::MachineError);
    EXPECT_THROW(Emulator::saveMachine(json::parse("{\"controllers\": 1}"), file), Emulator::MachineError);
    EXPECT_EQ(read(), before);
}

// A save makes afresh only the controllers that changed since the last one;
// the file must still be the whole state's text, and a changed controller
// must still be checked, also when it changed only in a number's type.
TEST_F(MachineTest, SavesAfterTheFirstWriteAndCheckEveryChangedController) {
    json machine = json::parse(Emulator::defaultMachineText());
    json& controllers = machine["controllers"];
    for (unsigned slot = 1; slot < 3; ++slot) {
        json copy = controllers[0];
        // get<unsigned> keeps the sum an unsigned JSON number; the end of this test shows that a
        // signed slot is refused.
        copy["slot"] = controllers[0]["slot"].get<unsigned>() + slot;
        copy["port"] = slot;
        copy["pci"]["bus"] = copy["pci"]["bus"].get<unsigned>() + slot;
        copy["serialNumber"] = copy["serialNumber"].get<std::string>() + std::to_string(slot);
        controllers.push_back(copy);
    }
    Emulator::saveMachine(machine, file);
    EXPECT_EQ(read(), Emulator::loadMachine(file).dump(2) + "\n");

    const auto last = machine["controllers"][1]["physicalDrives"].size() - 1;  // in no array
    const auto blocks = machine["controllers"][1]["physicalDrives"][last]["blocks"].get<std::uint64_t>() + 1;
    Emulator::updateMachine(file, [&](json& m) { m["controllers"][1]["physicalDrives"][last]["blocks"] = blocks; });
    const json changed = Emulator::loadMachine(file);
    EXPECT_EQ(changed["controllers"][1]["physicalDrives"][last]["blocks"], blocks);
    EXPECT_EQ(read(), changed.dump(2) + "\n");
    EXPECT_EQ(changed["controllers"][0], machine["controllers"][0]);

    const std::string before = read();
    const unsigned slot = changed["controllers"][2]["slot"].get<unsigned>();
    // The value is the same and json's == treats signed and unsigned integers alike, so a plain
    // comparison would report no change and skip the check.
    EXPECT_THROW(Emulator::updateMachine(file, [slot](json& m) { m["controllers"][2]["slot"] = static_cast<int>(slot); }),
                 Emulator::MachineError);
    EXPECT_THROW(Emulator::updateMachine(file, [](json& m) { m["controllers"][0]["arrays"] = 1; }),
                 Emulator::MachineError);
    EXPECT_EQ(read(), before);
}

TEST_F(MachineTest, ConcurrentUpdatesAreNotLostAndLeaveNoTemporaryFiles) {
    Emulator::saveMachine(json::parse("{\"facts\": {\"clockOffsetSeconds\": 0}}"), file);
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w) {
        workers.emplace_back([this] {
            for (int i = 0; i < 25; ++i) {
                Emulator::updateMachine(file, [](json& m) {
                    // Reading and adding both happen inside the callback, so no other update may
                    // come between its load and its save. Four threads of 25 rounds give 100; a
                    // lost update would leave less.
                    json& count = m["facts"]["clockOffsetSeconds"];
                    count = count.get<int>() + 1;
                });
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    EXPECT_EQ(Emulator::loadMachine(file)["facts"]["clockOffsetSeconds"], 100);
    for (const std::string& name : folderEntries()) {
        EXPECT_TRUE(name == "machine.json" || name == "machine.json.lock") << name;
    }
}

TEST_F(MachineTest, ASaveRemovesTheTemporaryFilesOfSavesThatDied) {
    const pid_t child = ::fork();
    // _exit skips the destructors and exit handlers; the child must not remove the folder the
    // parent is still using.
    if (child == 0) {
        ::_exit(0);
    }
    // Without this stop a failed fork would pass -1 to waitpid, which means any child. Reaping
    // matters too, since an unreaped child still holds its process number.
    ASSERT_GT(child, 0);
    ::waitpid(child, nullptr, 0);
    const std::string dead = "machine.json.tmp." + std::to_string(child);
    const std::string live = "machine.json.tmp." + std::to_string(::getppid());
    // Process 1 exists throughout, so only the file's age can condemn this one.
    const std::string liveButOld = "machine.json.tmp.1";
    const std::string notOurs[] = {"other.json.tmp." + std::to_string(child), "machine.json.tmp.x" + std::to_string(child)};
    for (const std::string& name : {dead, live, liveButOld, notOurs[0], notOurs[1]}) {
        std::ofstream(folder + "/" + name) << "{";
    }
    // The times are set after the files are written, because writing would make the file new
    // again.
    const timeval hourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimes((folder + "/" + liveButOld).c_str(), hourAgo), 0);

    Emulator::saveMachine(json::parse("{}"), file);
    std::set<std::string> names;
    for (const std::string& name : folderEntries()) {
        names.insert(name);
    }
    EXPECT_EQ(names, (std::set<std::string>{"machine.json", "machine.json.lock", live, notOurs[0], notOurs[1]}));
}

// A save lists the folder only while the watch saw another saver's temporary
// file appear since a sweep left none, or the last sweep left one: a file
// that appears later, or whose process has gone since, still goes.
TEST_F(MachineTest, TemporaryFilesAppearingOrLeftAfterACleanSweepStillGo) {
    Emulator::saveMachine(json::parse("{}"), file);  // swept clean
    const std::string prefix = folder + "/machine.json.tmp.";
    const auto present = [](const std::string& path) { return ::access(path.c_str(), F_OK) == 0; };

    const pid_t gone = ::fork();
    if (gone == 0) {
        ::_exit(0);
    }
    ASSERT_GT(gone, 0);
    ::waitpid(gone, nullptr, 0);
    // This process creates the file, but the number in the name is that of the child already gone.
    std::ofstream(prefix + std::to_string(gone)) << "{";
    Emulator::saveMachine(json::parse("{}"), file);
    EXPECT_FALSE(present(prefix + std::to_string(gone)));

    // A saver still running keeps its file until it is gone; nothing in the
    // folder changes when it goes.
    int hold[2];
    ASSERT_EQ(::pipe(hold), 0);
    const pid_t running = ::fork();
    // The child closes its copy of the write end; otherwise its own read would never see the end
    // of the pipe.
    if (running == 0) {
        ::close(hold[1]);
        char byte;
        // read returns 0 once the parent closes its end; a negative result, such as an interrupted
        // call, is tried again.
        while (::read(hold[0], &byte, 1) < 0) {
        }
        ::_exit(0);
    }
    ASSERT_GT(running, 0);
    ::close(hold[0]);
    std::ofstream(prefix + std::to_string(running)) << "{";
    Emulator::saveMachine(json::parse("{}"), file);
    EXPECT_TRUE(present(prefix + std::to_string(running)));
    ::close(hold[1]);
    ::waitpid(running, nullptr, 0);
    // The child has been ended and reaped by now, but no new file has appeared, so this sweep must
    // follow from the file left last time.
    Emulator::saveMachine(json::parse("{}"), file);
    EXPECT_FALSE(present(prefix + std::to_string(running)));
}

}  // namespace

}  // namespace MachineTestFile
