#pragma once

// The shared actioneer steps over an emulated machine: a script read by the
// real reader, the controllers discovered through the real stack and
// captured as an input run captures them, and the errors the steps report.

#include <memory>
#include <string>
#include <vector>

#include "frontend/actioneer/actioneer.h"
#include "frontend/capture/config_capture.h"
#include "frontend/script/error_reporter.h"
#include "frontend/script/input_file_reader.h"
#include "frontend/script/process_guards.h"
#include "writes/write_machine_fixture.h"

namespace ActioneerTest {

using namespace WriteTest;

// The shared steps alone: no run of its own.
class StepsActioneer : public CActioneer {
public:
    explicit StepsActioneer(ErrorReporter* reporter) : CActioneer(reporter) {}
    void run() override {}
};

class ActioneerMachineTest : public WriteMachineTest {
protected:
    void TearDown() override
    {
        actioneer.reset();
        capture.reset();
        reader.reset();
        releaseControllerLocks();
        reporter.reset();
        WriteMachineTest::TearDown();
    }

    // Reads the script, refreshes a new root and captures it; the actioneer
    // gets all three.
    void Prepare(const std::string& script)
    {
        reporter.reset(new ErrorReporter(Common::string((machine_.folder() + "/error.ini").c_str())));
        const std::string file = machine_.folder() + "/in.ini";
        std::ofstream(file) << script;
        reader.reset(new InputFileReader(Common::string(file.c_str()), false, false, reporter.get()));
        ASSERT_TRUE(reader->readOk());
        Refresh();
        capture.reset(new ConfigCapture(Common::string((machine_.folder() + "/output.txt").c_str()), false, false,
                                        false, *reporter));
        capture->captureFrom(root);
        actioneer.reset(new StepsActioneer(reporter.get()));
        actioneer->capture = capture.get();
        actioneer->commands = &reader->commands();
    }

    // Every entry reported so far, as the error file shows them.
    std::string Reported() const
    {
        std::string lines;
        for (const ErrorEntry& entry : reporter->entries()) {
            lines += ErrorReporter::formatEntry(entry).c_str();
        }
        return lines;
    }

    // The script's first block as a matched entry would hold it.
    CActioneer::CommandBlock FirstBlock() const
    {
        CActioneer::CommandBlock block;
        for (const std::unique_ptr<KeywordEntry>& command : *reader->commands().blocks()[0]) {
            block.commands.push_back(command.get());
        }
        return block;
    }

    // The configuration writes the controllers received since that point.
    std::size_t ConfigurationWritesSince(std::size_t from) const
    {
        std::size_t writes = 0;
        for (const Bmic& request : WritesSince(from)) {
            if (request.command == 0x51) {
                ++writes;
            }
        }
        return writes;
    }

    std::unique_ptr<ErrorReporter> reporter;
    std::unique_ptr<InputFileReader> reader;
    std::unique_ptr<ConfigCapture> capture;
    std::unique_ptr<StepsActioneer> actioneer;
};

} // namespace ActioneerTest
