/*
 * Reads the firmware's list of bootable devices and the ROM variable that orders them, and can
 * move one device type to the front. The order and the table live in one static object that
 * LoadBootDeviceOrder fills on first use and both public order functions share. Each byte of the
 * order is an index into the table, so a name is found by going from place to index to entry.
 * After an attempted write the cached copy is marked stale, and the next call reads the variable
 * and the table again.
 */
#include "operations/write/firmware/boot_device_order.h"

#include <cstring>
#include <map>
#include <memory>

#include "operations/write/firmware/rom_variables.h"
#include "platform/win32_api.h"

namespace {

constexpr std::uint64_t kAreaStart = 0xE0000;
constexpr std::uint64_t kAreaEnd = 0xFFFFF;
// The size of the whole area with both ends included: 0xFFFFF - 0xE0000 + 1 = 0x20000.
constexpr std::uint32_t kAreaBytes = 0x20000;
constexpr std::uint64_t kWindowStart = 0xF0000;
constexpr std::size_t kWindowBytes = 0x10000;
constexpr std::size_t kEntryBytes = 16;
constexpr std::size_t kMostEntries = 16;
constexpr std::uint64_t kOrderBytes = 16;
constexpr std::uint8_t kEmptyPlace = 0xFF;

typedef UINT (*FirmwareTableFunction)(DWORD provider, DWORD table, PVOID buffer, DWORD size);

// Looks the service up at run time, so a system without it yields null instead of a failed program
// start. Only a successful lookup is kept; a null result is looked up again on the next call.
FirmwareTableFunction FirmwareTableService()
{
    static FirmwareTableFunction found = nullptr;
    if (found == nullptr) {
        HMODULE kernel = GetModuleHandleA("kernel32.dll");
        if (kernel != nullptr) {
            found = reinterpret_cast<FirmwareTableFunction>(
                reinterpret_cast<void (*)()>(GetProcAddress(kernel, "GetSystemFirmwareTable")));
        }
    }
    return found;
}

// A type outside the map gives an empty string, not null, so the result can be assigned to a
// string directly. Types 6 and 128 share one name.
const char* TypeName(std::uint8_t type)
{
    static const std::map<std::uint8_t, const char*> names = {
        {0, "ATTR_VALUE_BOOT_DEVICE_ORDER_RESERVED"},  {1, "ATTR_VALUE_BOOT_DEVICE_ORDER_FLOPPY"},
        {2, "ATTR_VALUE_BOOT_DEVICE_ORDER_HD"},        {3, "ATTR_VALUE_BOOT_DEVICE_ORDER_CDROM"},
        {4, "ATTR_VALUE_BOOT_DEVICE_ORDER_PCMCIA"},    {5, "ATTR_VALUE_BOOT_DEVICE_ORDER_USB"},
        {6, "ATTR_VALUE_BOOT_DEVICE_ORDER_PXE"},       {16, "ATTR_VALUE_BOOT_DEVICE_ORDER_VRXCONTROLLER"},
        {128, "ATTR_VALUE_BOOT_DEVICE_ORDER_PXE"},     {255, "ATTR_VALUE_BOOT_DEVICE_ORDER_UNKNOWN_DEVICE"},
    };
    const auto found = names.find(type);
    return found == names.end() ? "" : found->second;
}

// Once loaded, size is at most kOrderBytes, which lets the loops below index buffer by size
// without a further check.
struct BootDeviceOrder {
    std::uint8_t buffer[kOrderBytes] = {};
    std::uint64_t size = kOrderBytes;
    bool loaded = false;
    Collection::IPLTable table;
};

BootDeviceOrder& Order()
{
    static BootDeviceOrder order;
    return order;
}

void LoadBootDeviceOrder()
{
    BootDeviceOrder& order = Order();
    if (order.loaded) {
        return;
    }
    order.size = kOrderBytes;
    // A failed read leaves an order of no places. It still counts as loaded, so later calls do not
    // retry until the cache is forgotten.
    if (!ReadRomVariable("KWTIPL", order.buffer, order.size)) {
        order.size = 0;
    }
    if (order.size > kOrderBytes) {
        order.size = kOrderBytes;
    }
    order.table.Load();
    order.loaded = true;
}

// Low byte first: the bytes 0x34, 0x12 give 0x1234.
std::uint16_t Word(const std::uint8_t* bytes)
{
    return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

} // namespace

bool ReadSystemFirmwareWindow(std::uint64_t start, void* destination, std::uint64_t length)
{
    FirmwareTableFunction service = FirmwareTableService();
    // The last byte wanted may be the last of the area: start 0xF0000 with length 0x10000 ends at
    // 0xFFFFF and is accepted, while one byte more is refused.
    if (destination == nullptr || length == 0 || start < kAreaStart || start + length - 1 > kAreaEnd ||
        service == nullptr) {
        return false;
    }
    std::unique_ptr<std::uint8_t[]> area(new std::uint8_t[kAreaBytes]);
    // The service is asked for the whole area whatever part is wanted, and any other count than
    // the full size is a failure. The wanted part is then cut out by its offset, for example
    // 0x10000 for start 0xF0000.
    if (service(0x4649524D, static_cast<DWORD>(kAreaStart), area.get(), kAreaBytes) != kAreaBytes) {
        return false;
    }
    std::memcpy(destination, area.get() + (start - kAreaStart), static_cast<std::size_t>(length));
    return true;
}

namespace Collection {

void IPLTable::Load()
{
    std::unique_ptr<std::uint8_t[]> window(new std::uint8_t[kWindowBytes]);
    if (!ReadSystemFirmwareWindow(kWindowStart, window.get(), kWindowBytes)) {
        return;
    }
    const std::uint8_t* bytes = window.get();
    std::size_t signature = kWindowBytes;
    // The bound keeps the four-byte comparison inside the window; the first match wins.
    for (std::size_t at = 0; at + 4 <= kWindowBytes; ++at) {
        if (std::memcmp(bytes + at, "$IPL", 4) == 0) {
            signature = at;
            break;
        }
    }
    if (signature == kWindowBytes) {
        return;
    }
    for (std::size_t i = 0; i < kMostEntries; ++i) {
        const std::size_t at = signature + 4 + i * kEntryBytes;
        // The list ends at a zero type word, at the sixteenth entry or where an entry would cross
        // the window's end. With the signature at 0x1000, entry 0 starts at 0x1004 and entry 2 at
        // 0x1024.
        if (at + kEntryBytes > kWindowBytes || Word(bytes + at) == 0) {
            break;
        }
        _IPL_TABLE_ENTRY entry;
        entry.deviceType = Word(bytes + at);
        entry.bus = bytes[at + 11];
        // The upper five bits hold the device number: 0x28 gives 5.
        entry.device = static_cast<std::uint8_t>(bytes[at + 10] >> 3);
        entry.function = static_cast<std::uint8_t>(bytes[at + 10] & 0x03);
        entry.typeName = TypeName(bytes[at]);
        // The text is found by its offset from the window's start, not from the entry, and runs to
        // a zero byte or the window's end.
        std::size_t text = Word(bytes + at + 8);
        std::size_t end = text;
        while (end < kWindowBytes && bytes[end] != 0) {
            ++end;
        }
        if (text < kWindowBytes) {
            entry.description = Common::string(reinterpret_cast<const char*>(bytes + text), end - text);
        }
        // Entries are replaced by position because the order refers to them by index.
        if (i < m_entries.size()) {
            m_entries[i] = entry;
        } else {
            m_entries.push_back(entry);
        }
    }
}

const IPLTable::_IPL_TABLE_ENTRY* IPLTable::EntryAt(std::uint64_t index) const
{
    return index < m_entries.size() ? &m_entries[static_cast<std::size_t>(index)] : nullptr;
}

} // namespace Collection

Common::list<Common::string> GetBootDeviceOrderNames()
{
    LoadBootDeviceOrder();
    Common::list<Common::string> names;
    const BootDeviceOrder& order = Order();
    for (std::uint64_t i = 0; i < order.size; ++i) {
        const Collection::IPLTable::_IPL_TABLE_ENTRY* entry =
            order.buffer[i] == kEmptyPlace ? nullptr : order.table.EntryAt(order.buffer[i]);
        if (entry != nullptr) {
            names.push_back(entry->typeName);
        }
    }
    return names;
}

bool SetFirstBootDevice(const Common::string& typeName)
{
    LoadBootDeviceOrder();
    BootDeviceOrder& order = Order();
    std::uint64_t place = order.size;
    for (std::uint64_t i = 0; i < order.size; ++i) {
        const Collection::IPLTable::_IPL_TABLE_ENTRY* entry =
            order.buffer[i] == kEmptyPlace ? nullptr : order.table.EntryAt(order.buffer[i]);
        if (entry != nullptr && entry->typeName == typeName) {
            place = i;
            break;
        }
    }
    if (place == order.size) {
        return false;
    }
    // The chosen byte goes first and the others keep their relative order: 0, 1, 2, 0xFF with
    // place 2 becomes 2, 0, 1, 0xFF. Skipping that place leaves 15 bytes to copy, so moved is
    // filled exactly.
    std::uint8_t moved[kOrderBytes];
    moved[0] = order.buffer[place];
    std::uint64_t at = 1;
    for (std::uint64_t i = 0; i < kOrderBytes; ++i) {
        if (i != place) {
            moved[at++] = order.buffer[i];
        }
    }
    std::memcpy(order.buffer, moved, static_cast<std::size_t>(order.size));
    const bool written = WriteRomVariable("KWTIPL", order.buffer, order.size);
    // Cleared even when the write failed, so the changed buffer is not taken for what the ROM
    // holds.
    order.loaded = false;
    return written;
}

void ForgetBootDeviceOrder()
{
    Order().buffer[0] = 0;
    Order().size = kOrderBytes;
    Order().loaded = false;
    // A fresh table is needed because Load keeps old entries that it does not find again.
    Order().table = Collection::IPLTable();
}
