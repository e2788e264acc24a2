#pragma once

// The system firmware's bootable devices and their order. The firmware lists
// its devices in an IPL table after the signature "$IPL" in the window from
// 0xF0000, read through the operating system's firmware-table service; the
// ROM variable "KWTIPL" holds up to 16 entry indexes in boot order (0xFF an
// empty place). A place whose index lies past the table names no device.

#include <cstdint>
#include <vector>

#include "common/list.h"
#include "common/string.h"

// Copies `length` bytes from physical address `start` of the firmware area
// 0xE0000-0xFFFFF; false when the service is missing or fails.
bool ReadSystemFirmwareWindow(std::uint64_t start, void* destination, std::uint64_t length);

namespace Collection {

class IPLTable {
public:
    struct _IPL_TABLE_ENTRY {
        std::uint16_t deviceType = 0;
        std::uint8_t bus = 0;
        std::uint8_t device = 0;
        std::uint8_t function = 0;
        Common::string typeName;
        Common::string description;
    };

    // Reads the table again; entries it does not find stay as they were.
    void Load();
    std::uint64_t Count() const { return m_entries.size(); }
    // Null for an index past the table.
    const _IPL_TABLE_ENTRY* EntryAt(std::uint64_t index) const;

private:
    std::vector<_IPL_TABLE_ENTRY> m_entries;
};

} // namespace Collection

// The type names of the devices of the boot-device order, in boot order.
Common::list<Common::string> GetBootDeviceOrderNames();
// Moves the first place naming that type to the front and writes the order;
// false when no place names it or the write failed.
bool SetFirstBootDevice(const Common::string& typeName);

// Test support: forget the cached order and table.
void ForgetBootDeviceOrder();
