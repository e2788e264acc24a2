#pragma once

#include <set>

#include "driver/chain/request_chain.h"

// The handle registry: addresses of the live driver-interface objects
// (guarded by the registry mutex; it owns nothing).
std::set<const void*>& handleRegistry();

// The process-wide reference that keeps the operating-system object alive.
ChainRef& operatingSystemReference();
