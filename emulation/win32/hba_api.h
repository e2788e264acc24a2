#pragma once

// The Fibre Channel HBA API library ("HBAAPI.DLL") of the stand-in: present
// when the emulated machine lists it among its libraries; its adapters are
// the machine's Fibre Channel adapters (emulation/machine/fibre_adapter.h).
// Only the entry points the back end calls (platform/windows/fibre/hba_library.h).

#include "emulation/win32/win32.h"
#include "platform/windows/fibre/hba_library.h"

namespace Win32Internal {

// The library's entry point of that name; null when it has none.
FARPROC hbaApiEntry(LPCSTR name);

}  // namespace Win32Internal
