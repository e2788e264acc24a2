#pragma once

// Read before every source of a Windows build over the stand-in (a forced
// include): where the C runtime is the platform's, it declares a
// _beginthreadex of its own, whose handles the stand-in's waits and
// CloseHandle do not know. The runtime's declaration is read first, under its
// name, and the code above the stand-in then takes the stand-in's.

#include <process.h>

#define _beginthreadex ZrnStandInBeginThreadEx
