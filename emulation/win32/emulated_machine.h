#pragma once

// Only on this platform, where the machine is emulated: whether a run can use
// the emulated machine at all. The guards of a run read the machine (the
// rights check reads its facts, the instance mutexes are lock files beside
// its file), so a machine that cannot be used would otherwise surface as a
// rights problem or as another instance running.

#include <string>

// Empty when the machine file loads (seeded from the default machine when
// absent) and its folder takes new files; otherwise one line saying what is
// wrong, naming the file.
std::string EmulatedMachineProblem();
