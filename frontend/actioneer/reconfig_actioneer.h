#pragma once

// Applies a script whose Action is Reconfigure: every array and logical
// drive a block names exists already, and the block describes a change to
// it. Per matched controller: preparation, SSP and preferred-path mode, the
// array blocks from the last to the first (split mirror, join, new data
// drives by expand, shrink or move, spares), each with its logical-drive
// blocks from the last to the first (renumber, delete, resize, migrate, host
// access, accelerator), then the controller settings. The first step that
// fails ends the run.

#include <cstddef>
#include <string>

#include "frontend/actioneer/actioneer.h"

class CReconfigActioneer : public CActioneer {
public:
    explicit CReconfigActioneer(ErrorReporter* reporter);
    ~CReconfigActioneer() override;

    void run() override;

    // Each answers whether the run goes on.
    bool applyArrayBlock(const CommandBlock& block);
    bool changeArrayDrivesAndSpares(ActioneerDevice array, const std::string& drives, const std::string& spares,
                                    const std::string& spareMode, bool caching);
    bool expandArray(ActioneerDevice array, const std::string& drives, const std::string& spares);
    bool shrinkArray(ActioneerDevice array, const std::string& drives, const std::string& spares);
    bool moveArray(ActioneerDevice array, const std::string& drives, const std::string& spares);

    bool applyLogicalDriveBlock(const CommandBlock& block, ActioneerDevice logicalDrive, ActioneerDevice array);
    // SIZE (MiB, "MAX", "MAXMBR"), SIZEBLOCKS or, with `smaller`, SHRINKSIZE.
    bool extendLogicalDrive(ActioneerDevice logicalDrive, ActioneerDevice array, const std::string& size,
                            const std::string& sizeBlocks, bool smaller);
    // The stripe in 512-byte blocks.
    bool migrateLogicalDrive(ActioneerDevice logicalDrive, ActioneerDevice array, const std::string& raid,
                             const std::string& stripe, const std::string& parityGroups);
    bool deleteLogicalDrive(ActioneerDevice logicalDrive);
    bool modifyCachingParameters(ActioneerDevice logicalDrive, const std::string& policy);
};

// The drive-list tests of an array block: the requested list against the
// array's data drives.
bool isExpandRequest(ActioneerDevice array, const std::string& drives);
bool isShrinkRequest(ActioneerDevice array, const std::string& drives);
bool isMoveRequest(ActioneerDevice array, const std::string& drives);
bool isSameDriveSet(ActioneerDevice array, const std::string& drives);
// The drive-count step the operation's capability names below that type
// instance; at least 1.
unsigned driveCountIncrement(ActioneerDevice device, const std::string& operation, const std::string& typeName,
                             const std::string& typeValue);
// The label of the block's first ARRAY or CACHINGARRAY command; empty
// without one.
std::string arrayLabelOfBlock(const CActioneer::CommandBlock& block);
// The zero-based number of the block's first LOGICALDRIVE or
// CACHINGLOGICALDRIVE command ("NEXT" stays); empty without one.
std::string logicalDriveNumberOfBlock(const CActioneer::CommandBlock& block);
// Empty parts of a migrate take the drive's own RAID level, stripe size and,
// for RAID 50 and 60, parity groups.
void fillMigrateDefaults(ActioneerDevice logicalDrive, std::string& raid, std::string& stripe,
                         std::string& parityGroups);
