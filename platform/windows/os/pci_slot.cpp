// PCI location and slot lookup of the operating-system object: the registry
// facts gathered at construction and the slot checks of every host-device read.

#include "platform/windows/os/windows_os.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>

#include "driver/log/my_log.h"
#include "platform/win32_api.h"
#include "platform/windows/os/control_codes.h"

namespace OperatingSystem {

namespace {

// Offsets in the host-device record.
constexpr std::size_t kKind = 4;
// The six 16-bit fields from here to kIoChassis fill bytes 8 to 19 without a gap. Two of the slot
// checks clear them together as 12 bytes from kSlot, so a change of layout must keep them
// adjacent.
constexpr std::size_t kSlot = 8;
constexpr std::size_t kCabinet = 10;
constexpr std::size_t kCellOrBlade = 12;
constexpr std::size_t kIoCabinetOrRootPort = 14;
constexpr std::size_t kIoBayOrMezzanine = 16;
constexpr std::size_t kIoChassis = 18;
// The domain takes two bytes; bus, device and function take one byte each.
constexpr std::size_t kDomain = 32;
constexpr std::size_t kBus = 34;
constexpr std::size_t kDevice = 35;
constexpr std::size_t kFunction = 36;
// Lies outside the 12 bytes that are cleared from kSlot, so it keeps its value until a check
// writes it.
constexpr std::size_t kBladeSlot = 616;

std::uint8_t* bytesOf(_DEXMO_HOST_DEVICE_INFO& record) {
    return reinterpret_cast<std::uint8_t*>(&record);
}

// Copies the bytes instead of casting the pointer, so the offset need not be aligned. The value is
// in the machine's byte order.
std::uint16_t get16(_DEXMO_HOST_DEVICE_INFO& record, std::size_t offset) {
    std::uint16_t value;
    std::memcpy(&value, bytesOf(record) + offset, 2);
    return value;
}

// Keeps only the low 16 bits of the value.
void set16(_DEXMO_HOST_DEVICE_INFO& record, std::size_t offset, std::uint32_t value) {
    const std::uint16_t narrow = static_cast<std::uint16_t>(value);
    std::memcpy(bytesOf(record) + offset, &narrow, 2);
}

// The 32-bit accessors serve the kind field.
std::uint32_t get32(_DEXMO_HOST_DEVICE_INFO& record, std::size_t offset) {
    std::uint32_t value;
    std::memcpy(&value, bytesOf(record) + offset, 4);
    return value;
}

void set32(_DEXMO_HOST_DEVICE_INFO& record, std::size_t offset, std::uint32_t value) {
    std::memcpy(bytesOf(record) + offset, &value, 4);
}

// Must build the key exactly as scanPciRegistry does, or lookups in pciSlotMap miss. Domain 0, bus
// 3, device 4, function 1 gives 0x00030401. Only the low byte of the domain survives the shift.
std::uint32_t locationKey(_DEXMO_HOST_DEVICE_INFO& record) {
    const std::uint8_t* bytes = bytesOf(record);
    return (static_cast<std::uint32_t>(get16(record, kDomain)) << 24) | (static_cast<std::uint32_t>(bytes[kBus]) << 16) |
           (static_cast<std::uint32_t>(bytes[kDevice]) << 8) | bytes[kFunction];
}

const char* yesNo(bool answer) {
    return answer ? "YES" : "No";
}

// A decimal number as scanf's %d reads one: optional blanks and sign, then
// digits; values beyond the int range saturate instead of overflowing.
bool scanInt(const char*& text, int& value) {
    // Works on a copy, so that on failure both the caller's position and its value stay as they
    // were.
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') {
        ++p;
    }
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    if (!std::isdigit(static_cast<unsigned char>(*p))) {
        return false;
    }
    long long number = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        // Once the number passes INT_MAX it stops growing and further digits are only skipped. It
        // reaches at most 2147483647 * 10 + 9, which a long long holds.
        if (number <= INT_MAX) {
            number = number * 10 + (*p - '0');
        }
        ++p;
    }
    if (negative) {
        number = -number;
    }
    value = number > INT_MAX ? INT_MAX : number < INT_MIN ? INT_MIN : static_cast<int>(number);
    text = p;
    return true;
}

// "(%d,%d,%d,%d)" into up to four numbers; stops at the first mismatch.
void scanTuple(const char* text, int (&numbers)[4]) {
    // Numbers that are not reached keep what the caller put in them; parsePciLocation uses this to
    // tell three numbers from four.
    if (*text != '(') {
        return;
    }
    ++text;
    for (int i = 0; i < 4; ++i) {
        if (!scanInt(text, numbers[i])) {
            return;
        }
        // A comma is required only between numbers. What follows the fourth one, the closing
        // parenthesis included, is not checked.
        if (i < 3) {
            if (*text != ',') {
                return;
            }
            ++text;
        }
    }
}

// Digits of a plain number; saturates at a value whose low byte is kept.
std::uint32_t readDigits(const char*& p) {
    std::uint32_t number = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        // The mask reduces the number modulo 2^24 at each digit, so the next step cannot overflow
        // 32 bits. The low byte remains that of the full number: "300" gives 300, whose low byte
        // is 44.
        number = (number * 10 + static_cast<std::uint32_t>(*p - '0')) & 0xFFFFFFu;
        ++p;
    }
    return number;
}

// A text value that exists, is not empty and reads back.
bool readText(HKEY key, const char* name, std::string& text) {
    // The first call only asks for the size; the second fails if the value has grown since then,
    // and the answer is then false.
    DWORD size = 0;
    if (RegQueryValueExA(key, name, nullptr, nullptr, nullptr, &size) != static_cast<LONG>(ERROR_SUCCESS) ||
        size == 0) {
        return false;
    }
    // The extra zero byte ends a text that was stored without its NUL.
    std::vector<char> buffer(size + 1, '\0');
    if (RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<LPBYTE>(buffer.data()), &size) !=
        static_cast<LONG>(ERROR_SUCCESS)) {
        return false;
    }
    // Takes the text up to the first NUL. On the false paths above, the caller's text is left
    // unchanged.
    text = buffer.data();
    return true;
}

}  // namespace

// Looks below the ACPI table key for a subkey whose name starts with "CELL", in any case. If the
// key does not exist, the answer is false.
bool DefaultWindowsOs::detectCellSystem() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\ACPI\\DSDT\\ZX", 0, KEY_ENUMERATE_SUB_KEYS, &key) !=
        static_cast<LONG>(ERROR_SUCCESS)) {
        return false;
    }
    bool cellBased = false;
    // The upper limit ends the loop even if the enumeration keeps returning errors other than the
    // end of the list.
    for (DWORD index = 0; index <= 65534; ++index) {
        char name[260];
        DWORD size = sizeof(name);
        const LONG answer = RegEnumKeyExA(key, index, name, &size, nullptr, nullptr, nullptr, nullptr);
        if (answer == static_cast<LONG>(ERROR_NO_MORE_ITEMS)) {
            dexmoPlainLine("Itanium but not CELL-based");
            break;
        }
        if (answer != static_cast<LONG>(ERROR_SUCCESS)) {
            continue;
        }
        if (strncasecmp(name, "CELL", 4) == 0) {
            dexmoPlainLine("CELL-based Itanium system detected");
            cellBased = true;
            break;
        }
    }
    RegCloseKey(key);
    return cellBased;
}

// Decides by class and, only if no class can be read, by the device description. A manufacturer
// text can then still rule the key out, but a missing one does not.
bool DefaultWindowsOs::isManagedAdapterKey(HKEY key) {
    std::string text;
    bool candidate = false;
    if (readText(key, "Class", text)) {
        candidate = text == "SCSIAdapter";
    } else if (readText(key, "DeviceDesc", text)) {
        candidate = text.find("Kestrel") != std::string::npos;
    }
    if (!candidate) {
        return false;
    }
    // Without a manufacturer text the class or description alone is enough.
    if (!readText(key, "Mfg", text)) {
        return true;
    }
    return text.find(AdapterManufacturerName) != std::string::npos;
}

// Fills pciSlotMap from this key and, by recursion, from the keys below it. A key that cannot be
// opened ends only its own branch.
void DefaultWindowsOs::scanPciRegistry(const std::string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != static_cast<LONG>(ERROR_SUCCESS)) {
        return;
    }
    if (isManagedAdapterKey(key)) {
        DWORD size = 0;
        if (RegQueryValueExA(key, "LocationInformation", nullptr, nullptr, nullptr, &size) ==
                static_cast<LONG>(ERROR_SUCCESS) &&
            size != 0) {
            // One byte more than the value, so a text stored without its NUL still ends.
            std::vector<char> text(size + 1, '\0');
            if (RegQueryValueExA(key, "LocationInformation", nullptr, nullptr, reinterpret_cast<LPBYTE>(text.data()),
                                 &size) == static_cast<LONG>(ERROR_SUCCESS)) {
                std::uint16_t domain = 0;
                // Bus and device 255 together tell parsePciLocation to fill in the location
                // instead of comparing with it.
                std::uint8_t bus = 255;
                std::uint8_t device = 255;
                std::uint8_t function = 0;
                if (parsePciLocation(text.data(), domain, bus, device, function)) {
                    // The same layout as in locationKey, which the slot checks use to find this
                    // entry again.
                    const std::uint32_t mapKey = (static_cast<std::uint32_t>(domain) << 24) |
                                                 (static_cast<std::uint32_t>(bus) << 16) |
                                                 (static_cast<std::uint32_t>(device) << 8) | function;
                    DWORD uiNumber = 0;
                    DWORD uiSize = sizeof(uiNumber);
                    DWORD type = 0;
                    if (RegQueryValueExA(key, "UINumber", nullptr, &type, reinterpret_cast<LPBYTE>(&uiNumber),
                                         &uiSize) == static_cast<LONG>(ERROR_SUCCESS) &&
                        type == REG_DWORD && uiSize == sizeof(uiNumber)) {
                        // A number that was read replaces an earlier entry for the same location.
                        pciSlotMap[mapKey] = uiNumber;
                    } else if (pciSlotMap.count(mapKey) == 0) {
                        // 255 stands for "no slot known". It is stored only if the location has no
                        // entry yet, so it does not wipe out a number found under another key.
                        pciSlotMap[mapKey] = 255;
                    }
                }
            }
        }
    }
    // The subkeys are visited whether or not this key was an adapter. The key stays open
    // meanwhile, so each level of the recursion holds one handle.
    for (DWORD index = 0;; ++index) {
        char name[260];
        DWORD size = sizeof(name);
        if (RegEnumKeyExA(key, index, name, &size, nullptr, nullptr, nullptr, nullptr) !=
            static_cast<LONG>(ERROR_SUCCESS)) {
            break;
        }
        scanPciRegistry(path + "\\" + name);
    }
    RegCloseKey(key);
}

// Works in two ways. With bus and device both 255 it fills in the four outputs and returns true;
// otherwise it leaves them alone and tells whether the text names that same location.
bool DefaultWindowsOs::parsePciLocation(const char* text, std::uint16_t& domain, std::uint8_t& bus,
                                        std::uint8_t& device, std::uint8_t& function) {
    if (text == nullptr || text[0] == '\0') {
        return false;
    }
    // These defaults remain for parts the text does not give, for instance in an "@" text without
    // a parenthesis.
    std::uint32_t parsedDomain = 0;
    std::uint32_t parsedBus = 255;
    std::uint32_t parsedDevice = 255;
    std::uint32_t parsedFunction = 0;
    if (text[0] == '@') {
        const char* tuple = std::strchr(text, '(');
        if (tuple != nullptr) {
            // The -1 marks a missing fourth number: "(3,4,0)" is bus 3, device 4, function 0 in
            // domain 0, while "(1,3,4,0)" puts the same location in domain 1.
            int numbers[4] = {0, 0, 0, -1};
            scanTuple(tuple, numbers);
            if (numbers[3] == -1) {
                parsedDomain = 0;
                parsedBus = static_cast<std::uint32_t>(numbers[0]) & 0xFF;
                parsedDevice = static_cast<std::uint32_t>(numbers[1]) & 0xFF;
                parsedFunction = static_cast<std::uint32_t>(numbers[2]) & 0xFF;
            } else {
                parsedDomain = static_cast<std::uint32_t>(numbers[0]) & 0xFF;
                parsedBus = static_cast<std::uint32_t>(numbers[1]) & 0xFF;
                parsedDevice = static_cast<std::uint32_t>(numbers[2]) & 0xFF;
                parsedFunction = static_cast<std::uint32_t>(numbers[3]) & 0xFF;
            }
        }
    } else {
        // In plain text the first two runs of digits are bus and device: "PCI bus 3, device 4,
        // function 0" gives 3 and 4. Later digits are not read, and the function stays 0.
        const char* p = text;
        while (*p != '\0' && !std::isdigit(static_cast<unsigned char>(*p))) {
            ++p;
        }
        if (*p != '\0') {
            parsedBus = readDigits(p) & 0xFF;
            while (*p != '\0' && !std::isdigit(static_cast<unsigned char>(*p))) {
                ++p;
            }
            if (*p != '\0') {
                parsedDevice = readDigits(p) & 0xFF;
            }
        }
    }
    const bool match = parsedDomain == domain && parsedBus == bus && parsedDevice == device &&
                       parsedFunction == function;
    if (bus == 255 && device == 255) {
        domain = static_cast<std::uint16_t>(parsedDomain);
        bus = static_cast<std::uint8_t>(parsedBus);
        device = static_cast<std::uint8_t>(parsedDevice);
        function = static_cast<std::uint8_t>(parsedFunction);
        return true;
    }
    return match;
}

// Writes the location before the lookup, because the slot checks build their map key from these
// fields. The outcome of the lookup does not affect the status returned.
DexmoStatus DefaultWindowsOs::read(WindowsPciInfo* location, _DEXMO_HOST_DEVICE_INFO& record) {
    if (location == nullptr) {
        return kDXSErrInvalidParameter;
    }
    std::uint8_t* bytes = bytesOf(record);
    // The default kind; the cell check may change it to 0 and the multi-cell check to 2.
    set32(record, kKind, 1);
    set16(record, kDomain, location->domain & 0xFF);
    bytes[kBus] = static_cast<std::uint8_t>(location->bus);
    bytes[kDevice] = static_cast<std::uint8_t>(location->device);
    bytes[kFunction] = static_cast<std::uint8_t>(location->function);
    lookupPciSlot(record);
    return kDXSInfoNoErr;
}

// From major version 5 on, runs the checks in a fixed order until one returns true and leaves a
// slot other than 255. Version 4 asks the health driver only, and older versions get false.
bool DefaultWindowsOs::lookupPciSlot(_DEXMO_HOST_DEVICE_INFO& record) {
    bool result = false;
    OSVERSIONINFOA version = {};
    version.dwOSVersionInfoSize = sizeof(version);
    if (!GetVersionExA(&version)) {
        result = false;
    } else if (version.dwMajorVersion < 5) {
        result = version.dwMajorVersion == 4 ? isPCISlotNumberFromHealthDriver(record) : false;
    } else {
        const std::uint16_t saved = get16(record, kSlot);
        // 255 means "not found" between the checks. The record's earlier slot is kept aside as the
        // last resort.
        set16(record, kSlot, 255);
        dexmoTrace(__LINE__, "Slot value prior to performing check functions -> " + std::to_string(saved));
        bool cellCheckRan = false;
        if (isIa64) {
            cellCheckRan = true;
            result = isPCISlotNumberFromCellBasedSystem(record);
            dexmoTrace(__LINE__, std::string("isPCISlotNumberFromCellBasedSystem = ") + yesNo(result));
        }
        // Runs if the cell check was left out as well as when it found nothing.
        if (!cellCheckRan || !result || get16(record, kSlot) == 255) {
            result = isPCISlotNumberFromQRMMultiCellon(record);
            dexmoTrace(__LINE__, std::string("isPCISlotNumberFromQRMMultiCellon = ") + yesNo(result));
        }
        if (!result || get16(record, kSlot) == 255) {
            result = isPCISlotNumFromDiFunctions(record, saved);
            dexmoTrace(__LINE__, std::string("isPCISlotNumFromDiFunctions        = ") + yesNo(result));
        }
        if (!result || get16(record, kSlot) == 255) {
            result = isPCISlotNumberFromHealthDriver(record);
            dexmoTrace(__LINE__, std::string("isPCISlotNumberFromHealthDriver    = ") + yesNo(result));
        }
        if (!result || get16(record, kSlot) == 255) {
            result = isPCISlotNumberFoundInRegistry(record);
            dexmoTrace(__LINE__, std::string("isPCISlotNumberFoundInRegistry     = ") + yesNo(result));
        }
        if (!result || get16(record, kSlot) == 255) {
            // No check gave a slot, so the value the record came with is put back, and this counts
            // as success.
            set16(record, kSlot, saved);
            result = true;
        }
    }
    dexmoTrace(__LINE__, "Checks complete. Slot will be set to --> " + std::to_string(get16(record, kSlot)));
    return result;
}

bool DefaultWindowsOs::isPCISlotNumberFromCellBasedSystem(_DEXMO_HOST_DEVICE_INFO& record) {
    if (isCellBased) {
        // The digits below are decoded only for kind 0. A record that comes from read() has kind
        // 1, so without the cell flag this check leaves its slot at 255.
        set32(record, kKind, 0);
    }
    const auto found = pciSlotMap.find(locationKey(record));
    if (found != pciSlotMap.end() && get32(record, kKind) == 0) {
        std::memset(bytesOf(record) + kSlot, 0, 12);
        char digits[16];
        // Padding to five digits guarantees that the indexes down to n - 5 exist. 12345 is split
        // from the right into slot 45, chassis 3, bay 2 and cabinet 1.
        std::snprintf(digits, sizeof(digits), "%05u", found->second);
        const std::size_t n = std::strlen(digits);
        set16(record, kSlot, static_cast<std::uint32_t>((digits[n - 2] - '0') * 10 + (digits[n - 1] - '0')));
        set16(record, kIoChassis, static_cast<std::uint32_t>(digits[n - 3] - '0'));
        set16(record, kIoBayOrMezzanine, static_cast<std::uint32_t>(digits[n - 4] - '0'));
        set16(record, kIoCabinetOrRootPort, static_cast<std::uint32_t>(digits[n - 5] - '0'));
    }
    return get16(record, kSlot) != 255;
}

// Reads the map entry as packed bit fields, which it accepts only if the low byte is above 128.
// Without an entry the record is not touched.
bool DefaultWindowsOs::isPCISlotNumberFromQRMMultiCellon(_DEXMO_HOST_DEVICE_INFO& record) {
    const auto found = pciSlotMap.find(locationKey(record));
    if (found == pciSlotMap.end()) {
        return false;
    }
    // Done before the value is judged, so a refused entry leaves slot 0 instead of 255. The false
    // result is what makes lookupPciSlot go on.
    std::memset(bytesOf(record) + kSlot, 0, 12);
    const std::uint32_t value = found->second;
    if (value == 255 || (value & 0xFF) <= 128) {
        return false;
    }
    // 0x02051381 splits into mezzanine 0x81 (129), blade 3, cabinet 1, slot 5 and root port 2.
    const std::uint32_t mezzanine = value & 0xFF;
    const std::uint32_t blade = (value >> 8) & 0xF;
    const std::uint32_t cabinet = (value >> 12) & 0xF;
    const std::uint32_t slot = (value >> 16) & 0xFF;
    const std::uint32_t rootPort = (value >> 24) & 0xFF;
    set16(record, kIoBayOrMezzanine, mezzanine);
    set16(record, kCellOrBlade, blade);
    set16(record, kCabinet, cabinet);
    set16(record, kSlot, slot);
    set16(record, kIoCabinetOrRootPort, rootPort);
    dexmoTrace(__LINE__, "MezzInfo      = " + std::to_string(mezzanine));
    dexmoTrace(__LINE__, "BladeInfo     = " + std::to_string(blade));
    dexmoTrace(__LINE__, "CabinetNumber = " + std::to_string(cabinet));
    dexmoTrace(__LINE__, "SlotNumber    = " + std::to_string(slot));
    dexmoTrace(__LINE__, "RootPort      = " + std::to_string(rootPort));
    set32(record, kKind, 2);
    return get16(record, kSlot) != 255;
}

bool DefaultWindowsOs::locationTextOfDevice(SP_DEVINFO_DATA& device, std::string& text) {
    // Asks for the size with no buffer. The expected answer is a failure with
    // ERROR_INSUFFICIENT_BUFFER; anything else, or a text of more than 259 bytes, counts as no
    // location.
    DWORD required = 0;
    if (SetupDiGetDeviceRegistryPropertyA(scsiAdapterDevices, &device, SPDRP_LOCATION_INFORMATION, nullptr, nullptr, 0,
                                          &required) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER || required > 259) {
        return false;
    }
    // Zeroed and one byte longer than the 259 offered, so the text always ends.
    char buffer[260] = {};
    if (!SetupDiGetDeviceRegistryPropertyA(scsiAdapterDevices, &device, SPDRP_LOCATION_INFORMATION, nullptr,
                                           reinterpret_cast<PBYTE>(buffer), 259, &required)) {
        return false;
    }
    text = buffer;
    return true;
}

bool DefaultWindowsOs::uiNumberOfDevice(SP_DEVINFO_DATA& device, bool ia64, std::uint16_t& slot,
                                        std::uint16_t& bladeSlot) {
    DWORD required = 0;
    if (!SetupDiGetDeviceRegistryPropertyA(scsiAdapterDevices, &device, SPDRP_UI_NUMBER, nullptr, nullptr, 0,
                                           &required)) {
        const DWORD error = GetLastError();
        // The device has no UI number. This still counts as an answer, with slot 0, and the caller
        // decides whether 0 is acceptable.
        if (error == ERROR_INVALID_DATA) {
            slot = 0;
            bladeSlot = 255;
            return true;
        }
        if (error != ERROR_INSUFFICIENT_BUFFER) {
            return false;
        }
    }
    std::uint8_t value[4] = {};
    if (!SetupDiGetDeviceRegistryPropertyA(scsiAdapterDevices, &device, SPDRP_UI_NUMBER, nullptr, value,
                                           sizeof(value), &required)) {
        return false;
    }
    // The bytes are joined with the lowest first.
    const std::uint32_t number = static_cast<std::uint32_t>(value[0]) | (static_cast<std::uint32_t>(value[1]) << 8) |
                                 (static_cast<std::uint32_t>(value[2]) << 16) |
                                 (static_cast<std::uint32_t>(value[3]) << 24);
    // On Itanium a number above 255 is packed: 0x00050300 gives slot 5 and blade slot 3. Otherwise
    // the low byte is the slot, and 255 stands for no blade slot.
    if (ia64 && number > 255) {
        slot = value[2];
        bladeSlot = value[1];
    } else {
        slot = value[0];
        bladeSlot = 255;
    }
    return true;
}

// Searches the SCSI adapters of the device list for the one at the record's location. The first
// match with a usable answer settles the result; devices without a readable location or number are
// passed over.
bool DefaultWindowsOs::isPCISlotNumFromDiFunctions(_DEXMO_HOST_DEVICE_INFO& record, std::uint16_t saved) {
    if (scsiAdapterDevices == INVALID_HANDLE_VALUE) {
        return false;
    }
    std::uint8_t* bytes = bytesOf(record);
    for (DWORD index = 0;; ++index) {
        SP_DEVINFO_DATA device = {};
        // The SetupDi functions require this size to be set before the call.
        device.cbSize = sizeof(device);
        // A failure here normally means the end of the list: no device matched.
        if (!SetupDiEnumDeviceInfo(scsiAdapterDevices, index, &device)) {
            return false;
        }
        std::string text;
        if (!locationTextOfDevice(device, text)) {
            continue;
        }
        std::uint16_t domain = get16(record, kDomain);
        // Compares with the record, unless its bus and device are both 255; then the first
        // readable location is written into it. The domain goes through a local copy because it is
        // a 16-bit field inside raw bytes.
        if (!parsePciLocation(text.c_str(), domain, bytes[kBus], bytes[kDevice], bytes[kFunction])) {
            continue;
        }
        set16(record, kDomain, domain);
        std::uint16_t slot = 0;
        std::uint16_t bladeSlot = 255;
        if (!uiNumberOfDevice(device, isIa64, slot, bladeSlot)) {
            continue;
        }
        set16(record, kSlot, slot);
        set16(record, kBladeSlot, bladeSlot);
        // Slot 0 is accepted only if there is no earlier slot to fall back on, or on Itanium. With
        // an earlier slot of 3, a 0 is turned back into 255 and the later checks go on.
        if (slot != 0 || saved == 255 || isIa64) {
            return true;
        }
        set16(record, kSlot, 255);
        return false;
    }
}

bool DefaultWindowsOs::isPCISlotNumberFromHealthDriver(_DEXMO_HOST_DEVICE_INFO& record) {
    HANDLE health = CreateFileA("\\\\.\\VrxHlth", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    if (health == INVALID_HANDLE_VALUE) {
        return false;
    }
    const std::uint8_t* bytes = bytesOf(record);
    // The second byte packs the device into the upper five bits and the function into the lower
    // three: device 4, function 1 gives 33. The domain is not sent.
    std::uint8_t buffer[4] = {bytes[kBus], static_cast<std::uint8_t>((bytes[kFunction] & 7) | (bytes[kDevice] << 3)),
                              0, 0};
    DWORD returned = 0;
    const BOOL ok =
        DeviceIoControl(health, kHealthSlotOfPciFunction, buffer, sizeof(buffer), buffer, sizeof(buffer), &returned,
                        nullptr);
    CloseHandle(health);
    if (ok && buffer[2] != 255) {
        set16(record, kSlot, buffer[2]);
        return true;
    }
    return false;
}

// The last check. It takes the map entry as a plain slot number, or on Itanium above 255 as packed
// bytes, as in uiNumberOfDevice.
bool DefaultWindowsOs::isPCISlotNumberFoundInRegistry(_DEXMO_HOST_DEVICE_INFO& record) {
    const auto found = pciSlotMap.find(locationKey(record));
    if (found == pciSlotMap.end()) {
        dexmoPlainLine("Verify that the Option ROM value should have been used for the slot value");
        return get16(record, kSlot) != 255;
    }
    const std::uint32_t value = found->second;
    if (isIa64 && value > 255) {
        set16(record, kSlot, (value >> 16) & 0xFF);
        set16(record, kBladeSlot, (value >> 8) & 0xFF);
    } else {
        // An entry of 255 leaves the slot at "not found", so the result is false and lookupPciSlot
        // restores the earlier value.
        set16(record, kSlot, value & 0xFFFF);
    }
    return get16(record, kSlot) != 255;
}

}  // namespace OperatingSystem
