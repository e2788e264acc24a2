#pragma once

// Applies a Configure script with Method Custom: per matched controller the
// arrays its array blocks describe (new or existing), their logical drives,
// the SSD bypass, spare mode and spares, then the controller settings.

#include <cstdint>
#include <string>

#include "frontend/actioneer/actioneer.h"

class CConfigActioneer : public CActioneer {
public:
    explicit CConfigActioneer(ErrorReporter* reporter);
    ~CConfigActioneer() override;

    void run() override;

    // Creates or selects the array the block names; `array` stays null for
    // a one-RAID-0-per-drive block. False stops the run.
    bool applyArrayBlock(const CommandBlock& block, ActioneerDevice& array);
    bool applyLogicalDriveBlock(const CommandBlock& block, ActioneerDevice array, bool sspEnabled,
                                bool implicitPathMode, const std::string& bypass);

    // What a logical-drive block asks for, as the creation needs it.
    struct LogicalDriveValues {
        ActioneerDevice array;
        std::uint16_t count = 1;
        std::string number;
        std::string raid;
        std::string npg = "1";
        std::string stripe;
        std::string sectors;
        std::string size;
        std::string sizeBlocks;
        std::string accel;
        std::string rpi;
        std::string opo;
        bool caching = false;
        std::string primary;
        std::string plaintext;
        std::string bypass;
        // Set on success: the zero-based number of the new drive.
        std::string createdNumber;
    };
    bool createLogicalDrive(LogicalDriveValues& values);
};
