/*
 * Judges whether two logical drives can be joined into one mirror, by RAID level first and the
 * size of one data copy second. The controller argument is unnamed and plays no part.
 */
#include "operations/write/transform/split_mirror_pair.h"

#include <cstdint>

#include "operations/common/operation_helpers.h"

namespace {

bool Striped(const Common::shared_ptr<Core::Device>& drive)
{
    return drive->HasAttributeValue("ATTR_NAME_RAID", "ATTR_VALUE_RAID_0");
}

bool Mirrored(const Common::shared_ptr<Core::Device>& drive)
{
    return drive->HasAttributeValue("ATTR_NAME_RAID", "ATTR_VALUE_RAID_1") ||
           drive->HasAttributeValue("ATTR_NAME_RAID", "ATTR_VALUE_RAID_10");
}

// The blocks of one copy of the data.
std::uint64_t CopyBlocks(const Common::shared_ptr<Core::Device>& drive)
{
    const std::uint64_t total = StringToUInt64Value(drive->GetAttributeString("ATTR_NAME_TOTAL_BLOCKS"));
    // A mirrored drive of 2000 raw blocks thus matches a striped one of 1000.
    return Mirrored(drive) ? total / 2 : total;
}

} // namespace

bool IsSplitMirrorPairCompatible(Common::shared_ptr<Core::Device>, Common::shared_ptr<Core::Device> first,
                                 Common::shared_ptr<Core::Device> second)
{
    if (!first || !second) {
        return false;
    }
    // Two mirrored drives are turned down even when their sizes agree.
    const bool levels = (Striped(first) && (Striped(second) || Mirrored(second))) || (Mirrored(first) && Striped(second));
    return levels && CopyBlocks(first) == CopyBlocks(second);
}
