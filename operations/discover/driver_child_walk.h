#pragma once

// The walk over the driver interface's children of one class below a handle,
// index by index until the interface answers that there are no more. An
// index it answers with another error is passed over; a driver that answers
// an error for every index (a stale handle, a class it does not have) never
// says "no more", so the walk also ends after a run of such answers and at a
// fixed number of indexes in all.

#include <cstdint>

#include "command/cache/cache_entry.h"
#include "driver/api/dexmo_api.h"
#include "driver/api/dexmo_types.h"

namespace Operations {

constexpr std::uint32_t kChildWalkFailuresInARow = 64;
constexpr std::uint32_t kChildWalkIndexes = 65536;

template <class Visit>
void WalkDriverChildren(DexmoHandle parent, std::uint32_t classCode, Visit visit)
{
    std::uint32_t failures = 0;
    for (std::uint32_t index = 0; index < kChildWalkIndexes && failures < kChildWalkFailuresInARow; ++index) {
        DexmoHandle child = nullptr;
        const DexmoStatus status = CacheGetChild(parent, classCode, index, &child, 0, 0);
        if (status == kDXSInfoNoMoreObjects) {
            return;
        }
        if (status != kDXSInfoNoErr) {
            ++failures;
            continue;
        }
        failures = 0;
        visit(child);
    }
}

} // namespace Operations
