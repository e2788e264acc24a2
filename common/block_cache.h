#pragma once

#include <cstddef>

namespace Common {

// Small blocks of the containers, texts and values: a block let go waits in
// a list of its size class on its own thread and is handed out again from
// there. The library makes and drops such blocks by the million in a run (a
// bag's entries at every refresh), most in bursts longer than the general
// heap's own per-thread cache takes. Every block comes from ::operator new
// and may equally be given to ::operator delete, from any thread.
void* AllocateSmallBlock(std::size_t size);
// `size` is the one asked of AllocateSmallBlock.
void FreeSmallBlock(void* pointer, std::size_t size);

} // namespace Common
