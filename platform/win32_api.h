#pragma once

// The Win32 API the system's code calls, from this one header: in the
// Windows product the platform's own headers, those of the cross compiler;
// in every other build our stand-in (emulation/win32/), whose declarations of
// the same names agree with them.

#ifdef ZRN_PLATFORM_API

// Only the kernel, security, registry, device-installation and storage
// declarations: the rest of the headers' macros (min, max, ERROR, ...) would
// take names the system's code uses.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef NOGDI
#define NOGDI
#endif

#include <windows.h>

#include <cfgmgr32.h>
#include <devguid.h>
#include <ntddscsi.h>
#include <process.h>
#include <setupapi.h>
#include <winioctl.h>

#else

#include "emulation/win32/device_io.h"
#include "emulation/win32/pass_through.h"
#include "emulation/win32/registry.h"
#include "emulation/win32/security.h"
#include "emulation/win32/setupapi.h"
#include "emulation/win32/volumes.h"
#include "emulation/win32/win32.h"

#endif
