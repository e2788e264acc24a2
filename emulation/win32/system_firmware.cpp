// The operating system's firmware-table service over the emulated machine's
// firmware area (emulation/machine/system_firmware.h).

#include "emulation/win32/machine_access.h"
#include "emulation/win32/volumes.h"

#include <cstring>
#include <vector>

#include "emulation/machine/system_firmware.h"

UINT GetSystemFirmwareTable(DWORD provider, DWORD table, PVOID buffer, DWORD size) {
    std::vector<std::uint8_t> area;
    if (provider != 0x4649524Du || table != 0xE0000u ||
        !Emulator::systemFirmwareArea(*Win32Internal::currentMachine(), area)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Too small a buffer gets the size it needs, nothing copied.
    if (buffer != nullptr && size >= area.size()) {
        std::memcpy(buffer, area.data(), area.size());
    }
    return static_cast<UINT>(area.size());
}
