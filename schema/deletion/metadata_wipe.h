#pragma once

// Invalidates the blocks by which a host recognises a volume, on a logical
// drive about to be deleted: the boot-record signature, the primary and
// backup GPT headers and the host metadata blocks. Nothing is reported: a
// step whose read or write fails is skipped.

#include <cstdint>
#include <optional>
#include <utility>

#include "core/device/device.h"

namespace Schema {

// False for a drive whose status says its blocks cannot or need not be read.
bool NeedsMetadataWipe(Core::Device& drive);

void WipeBootRecordSignature(Core::Device& drive);
void WipeHostBlocks(Core::Device& drive);
void WipeGptHeaders(Core::Device& drive);

// True when the block reads and starts with "HBlk". A block number beyond
// the 32-bit block field is not read.
bool ProbeHostBlock(Core::Device& drive, std::uint64_t block);

// The pair of host-block candidates found from the drive's usable size.
std::optional<std::pair<std::uint64_t, std::uint64_t>> SearchHostBlocks(Core::Device& drive);

// ATTR_NAME_USEABLE_BLOCKS as a signed 64-bit decimal: leading white space,
// an optional sign, digits up to the first other character.
std::int64_t UsableBlockCount(Core::Device& drive);

} // namespace Schema
