#pragma once

// Configuration writes played on the cached answers while the virtual state
// holds: each records the write for a later save and edits the cached answer
// of the read that reports what it changes. Only answers already cached are
// edited; every field is read and written within the bytes that are there.

#include <cstdint>

#include "command/cache/cache_state.h"
#include "common/string.h"

namespace CommandCache {

// True for the command bytes that have an emulation.
bool isEmulatedWrite(std::uint8_t command);

// Records the write and edits the cached answers; it cannot fail.
bool emulateControllerWrite(_CACHE_STATE& state, _DEXMO_BMIC_REQUEST& request);

// Recomputes the size fields of a logical-drive configuration in place.
// Fields beyond the buffer are left alone, and a derived field whose divisor
// would be zero is not computed.
void fixUpLogicalDriveConfiguration(std::uint8_t* config, std::uint32_t length);

// Rewrites the assigned and spare flags of the cached physical-drive answers
// whose drives changed between the two configurations.
void updatePhysicalDriveAssignments(_CACHE_STATE& state, const Common::string& oldConfig,
                                    const std::uint8_t* newConfig, std::uint32_t newLength);

}  // namespace CommandCache
