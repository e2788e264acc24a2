#pragma once

// Applies a Configure script with a Method other than Custom: each matched
// controller is prepared as in a Configure run, then configures its own
// unassigned drives (arrays, a spare when four or more drives are free, and
// logical drives filling every array), then takes the block's settings. The
// script's array and logical-drive blocks are not read.

#include "frontend/actioneer/actioneer.h"

class CAutoconfigActioneer : public CActioneer {
public:
    explicit CAutoconfigActioneer(ErrorReporter* reporter);
    ~CAutoconfigActioneer() override;

    void run() override;

    // Automatic configuration of one controller. False (error 3009 reported)
    // when it is refused for another reason than a lack of unassigned drives,
    // or neither offered nor refused.
    bool autoConfigure(ActioneerDevice controller);
    // Performs the automatic configuration with the default RAID level it
    // offers; true on success. A performed configuration that fails is
    // reported (3009) here.
    bool performAutoConfigureStorage(ActioneerDevice controller, bool spare);
};
