#pragma once

// Which of the five ways of changing an array's drives (expand, mirror,
// move, replace, shrink) the controller can carry out now, and the sizing
// behind them: the drives that may take part, how many an expansion may
// add, and down to how many a shrink may go. Nothing is kept between calls.

#include <cstdint>

#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/device.h"
#include "core/operation/filter.h"

struct ExpandLimits {
    bool dataDrivesPossible = false;      // keeping every parity group count
    bool dataStripeLimitHit = false;      // only the safe full stripe stopped it
    bool arrayAtMaximum = false;          // candidates, but no room in the array
    std::uint32_t dataDriveIncrement = 0;
    std::uint32_t dataDrivesToAdd = 0;
    bool parityGroupsPossible = false;    // by whole parity groups
    bool parityStripeLimitHit = false;
    std::uint32_t parityGroupDrivesToAdd = 0;
    std::uint32_t parityGroupIncrement = 0;
    bool hasParityGroups = false;
};

struct ShrinkLimits {
    bool canRemoveDataDrives = false;
    std::uint32_t minimumDataDrives = 0;
    std::uint32_t dataDriveDecrement = 0;
    bool canRemoveParityGroups = false;
    std::uint32_t minimumParityGroupDrives = 0;
    std::uint32_t parityGroupDecrement = 0;
    bool hasParityGroups = false;
};

// The controller's drives per array; 0 when it reports none.
std::uint16_t MaxDrivesPerArrayOf(const Common::shared_ptr<Core::Device>& controller);

// The blocks a drive must offer to stand in for one of the array's drives:
// as large as its drives, or (usedExtentOnly) up to the end of its last
// logical drive.
std::uint64_t GetRequiredDriveBlocks(Common::shared_ptr<Core::Device> array, bool usedExtentOnly);
// The usable physical drives under the array's controller large enough for
// it, of its interface (sameInterface) or of any other.
void CollectCandidateDrives(Common::shared_ptr<Core::Device> array, Core::DeviceList& out, bool usedExtentOnly,
                            bool sameInterface);
// Of those, the unassigned ones, appended to `out`; answers how many.
std::uint64_t CollectUnassignedCandidateDrives(Common::shared_ptr<Core::Device> array, Core::DeviceList& out,
                                               bool usedExtentOnly, bool sameInterface);

ExpandLimits ComputeExpandLimits(Common::shared_ptr<Core::Device> array, Common::shared_ptr<Core::Device> controller,
                                 std::uint16_t maxDrivesPerArray);
// The fewest drives an expansion may add; 0 with the reason it may not.
std::uint64_t GetExpandableDriveCount(Common::shared_ptr<Core::Device> array, Common::shared_ptr<Core::Device> controller,
                                      std::uint16_t maxDrivesPerArray, Common::string& reason);
ShrinkLimits ComputeShrinkLimits(Common::shared_ptr<Core::Device> array, std::uint16_t& dataDrives);

class AllowExpandArrayFilter : public Core::Filter {
private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override;
};

class AllowMirrorArrayFilter : public Core::Filter {
private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override;
};

class AllowMoveArrayFilter : public Core::Filter {
private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override;
};

class AllowReplaceArrayFilter : public Core::Filter {
private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override;
};

class AllowShrinkArrayFilter : public Core::Filter {
private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override;
};
