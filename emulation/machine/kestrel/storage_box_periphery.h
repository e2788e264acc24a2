#pragma once

// The storage box's answers to the lock-management request (BMIC read 0xD4)
// and to disable-other-controller (BMIC 0x89), beside storage_box.h.
//
// Fields of the box state ("storageSystem", all optional):
//   "lock"        string  who holds the box's management lock: "none", "ours"
//                         (this host) or "other" (another host) ("none")
//   "lockAnswer"  number  test support: the dwLock every 0xD4 answers, changing
//                         nothing (absent: the box decides)
// and of a box controller entry:
//   "refusedCommands"  object  test support: "0xD4" or "0x89" to three sense
//                         bytes ("052400"): that command is refused with that sense.
//
// 0xD4 parameter 0x80002400 locks: free 1 (now ours), ours 8, another's 4;
// 0x80000000 unlocks: ours 1 (now free), another's 4, free 2. 0x89 from an
// active controller of a pair puts its partner out of service: the partner's
// 0x82 block keeps its status without the active bit and failure reason 0xFF.
// A standby controller's or a lone controller's 0x89 is refused.

#include <cstddef>
#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

#include "emulation/machine/kestrel/kestrel_controller.h"

namespace Emulator {

// The 0x82 block box controller k answers now.
typedef std::function<std::vector<std::uint8_t>(std::size_t k)> BoxRedundantBlock;

// The answer when the request is one of these, nothing for any other. `box`:
// the writable box state (null: a caller fault for these commands).
std::optional<ScsiResult> answerBoxPeriphery(nlohmann::json* box, std::size_t position, std::size_t controllers,
                                             const BoxRedundantBlock& redundant, const ScsiRequest& request);

}  // namespace Emulator
