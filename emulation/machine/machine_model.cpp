/*
 * Turns the JSON description of an emulated machine into what an operating system would show of
 * it, and checks that description. The readers are lenient: a missing field or one of the wrong
 * type gives a default instead of an error. controllerViews is the centre, as buildRegistry,
 * scsiAdapterDevices and checkAdapterPort work from its result. The validators are strict: they
 * let an absent field pass and throw on a malformed one, so a default must not hide a typing
 * error. validatePlatformFields repeats the port and PCI defaults of controllerViews, so both
 * places must change together.
 */
#include "emulation/machine/machine_model.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string_view>

#include "emulation/machine/driver_event_log.h"
#include "emulation/machine/kestrel/storage_box.h"
#include "emulation/machine/system_firmware.h"
#include "schema/catalogue/hardware_ids.h"

namespace Emulator {

using nlohmann::json;

// A const at namespace scope would have internal linkage by itself; the extern declaration in the
// header is what lets other sources link to it.
const char* const kAdapterManufacturer = "Zarnith Storage";

namespace {

// Invented PCI device id of the emulated array controller's chip.
constexpr std::uint16_t kEmulatedControllerDeviceId = 0x0046;

// The keys compare with a view of the name: its characters are counted once.
std::uint32_t unsignedOr(const json& object, const char* name, std::uint32_t fallback) {
    // An entry of the wrong type counts as one without fields, so callers can pass an array
    // element without testing it first.
    if (!object.is_object()) {
        return fallback;
    }
    const auto found = object.find(std::string_view(name));
    // Negative numbers and fractions take the fallback too. A json value built in C++ from a
    // signed int is also not "unsigned" to the library, even when it is positive.
    if (found == object.end() || !found->is_number_unsigned()) {
        return fallback;
    }
    // The library holds the number in 64 bits and this narrows it without a check: 4294967296
    // would read as 0. The validators' upper limits are what keep such values out.
    return found->get<std::uint32_t>();
}

std::string textOr(const json& object, const char* name, const std::string& fallback) {
    if (!object.is_object()) {
        return fallback;
    }
    const auto found = object.find(std::string_view(name));
    return found != object.end() && found->is_string() ? found->get<std::string>() : fallback;
}

// Gives a reference into the machine, or to a shared empty object when there are no facts, so
// callers can search the result without a null test. The reference must not outlive the machine
// passed in.
const json& factsOf(const json& machine) {
    static const json none = json::object();
    const auto facts = machine.find("facts");
    return facts != machine.end() && facts->is_object() ? *facts : none;
}

// Keeps the low 16 bits, so the text has exactly four digits: 0x46 gives "0046" and 0x12345 gives
// "2345".
std::string hex4(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof(text), "%04X", value & 0xFFFFu);
    return text;
}

// Empty parts are dropped, so leading, trailing and doubled separators do not matter:
// "\SYSTEM\\Setup\" gives "SYSTEM" and "Setup". An empty path gives no parts at all.
std::vector<std::string> splitPath(const std::string& path) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : path) {
        if (c == '\\') {
            if (!part.empty()) {
                parts.push_back(part);
            }
            part.clear();
        } else {
            part.push_back(c);
        }
    }
    if (!part.empty()) {
        parts.push_back(part);
    }
    return parts;
}

// isNumber keeps its default of false, which is what marks the value as text.
RegistryValue textValue(const std::string& text) {
    RegistryValue value;
    value.text = text;
    return value;
}

RegistryValue numberValue(std::uint32_t number) {
    RegistryValue value;
    value.isNumber = true;
    value.number = number;
    return value;
}

}  // namespace

std::string lowerCase(std::string text) {
    // The lambda takes an unsigned char because std::tolower is undefined for negative values,
    // which a plain char above 127 can be. The text is folded byte by byte, so multi-byte
    // characters are not handled as units.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Makes one view for each array entry, including absent controllers and entries that are not
// objects, so a view's index equals its position. Callers that want what the operating system sees
// must test "present" themselves.
std::vector<ControllerView> controllerViews(const json& machine) {
    std::vector<ControllerView> views;
    const auto controllers = machine.find("controllers");
    if (controllers == machine.end() || !controllers->is_array()) {
        return views;
    }
    // Every index of a state makes these: the members of each controller are
    // walked once, not looked up by name one after another.
    const auto unsignedOf = [](const json* value, std::uint32_t fallback) {
        return value != nullptr && value->is_number_unsigned() ? value->get<std::uint32_t>() : fallback;
    };
    const auto textOf = [](const json* value, const char* fallback) {
        return value != nullptr && value->is_string() ? value->get<std::string>() : std::string(fallback);
    };
    views.reserve(controllers->size());
    for (std::size_t i = 0; i < controllers->size(); ++i) {
        const json& c = (*controllers)[i];
        // These pointers refer to values inside the machine, so nothing is copied until the view
        // is filled. They start as null for every controller, so no field carries over from the
        // one before.
        const json* port = nullptr;
        const json* present = nullptr;
        const json* pci = nullptr;
        const json* slot = nullptr;
        const json* uiNumber = nullptr;
        const json* serialNumber = nullptr;
        const json* driver = nullptr;
        const json* health = nullptr;
        // The mere presence of the key sets this, whatever its value, even null or false.
        bool injectedFault = false;
        if (c.is_object()) {
            for (auto item = c.begin(); item != c.end(); ++item) {
                const std::string_view key = item.key();
                const json* value = &*item;
                if (key == "port") port = value;
                else if (key == "present") present = value;
                else if (key == "pci") pci = value;
                else if (key == "slot") slot = value;
                else if (key == "uiNumber") uiNumber = value;
                else if (key == "serialNumber") serialNumber = value;
                else if (key == "driver") driver = value;
                else if (key == "health") health = value;
                else if (key == "injectedFault") injectedFault = true;
            }
        }
        const json* vendorId = nullptr;
        const json* deviceId = nullptr;
        const json* subsystemVendorId = nullptr;
        const json* subsystemId = nullptr;
        const json* domain = nullptr;
        const json* bus = nullptr;
        const json* device = nullptr;
        const json* function = nullptr;
        // A "pci" that is not an object leaves all eight pointers null, and the controller gets
        // the complete default identity and location.
        if (pci != nullptr && pci->is_object()) {
            for (auto item = pci->begin(); item != pci->end(); ++item) {
                const std::string_view key = item.key();
                const json* value = &*item;
                if (key == "vendorId") vendorId = value;
                else if (key == "deviceId") deviceId = value;
                else if (key == "subsystemVendorId") subsystemVendorId = value;
                else if (key == "subsystemId") subsystemId = value;
                else if (key == "domain") domain = value;
                else if (key == "bus") bus = value;
                else if (key == "device") device = value;
                else if (key == "function") function = value;
            }
        }
        const json* driverName = nullptr;
        const json* driverVersion = nullptr;
        if (driver != nullptr && driver->is_object()) {
            for (auto item = driver->begin(); item != driver->end(); ++item) {
                const std::string_view key = item.key();
                if (key == "name") driverName = &*item;
                else if (key == "version") driverVersion = &*item;
            }
        }
        ControllerView& view = views.emplace_back();
        view.position = i;
        // The position is the default, so controllers without a "port" are numbered 0, 1, 2 in
        // array order.
        view.port = unsignedOf(port, static_cast<std::uint32_t>(i));
        // Only an explicit false hides a controller; a missing field or one that is not a boolean
        // leaves it present.
        view.present = !(present != nullptr && present->is_boolean() && !present->get<bool>());
        // The casts drop everything above 16 bits; validatePlatformController limits the four ids
        // to 0xFFFF, so a checked machine loses nothing here.
        view.vendorId = static_cast<std::uint16_t>(unsignedOf(vendorId, Schema::HardwareIds::DefaultEmulatedControllerVendorId));
        view.deviceId = static_cast<std::uint16_t>(unsignedOf(deviceId, kEmulatedControllerDeviceId));
        view.subsystemVendorId =
            static_cast<std::uint16_t>(unsignedOf(subsystemVendorId, Schema::HardwareIds::DefaultEmulatedControllerVendorId));
        view.subsystemId = static_cast<std::uint16_t>(unsignedOf(subsystemId, Schema::HardwareIds::DefaultEmulatedControllerSubsystemId));
        view.pci.domain = unsignedOf(domain, 0);
        // The default bus follows the position, which keeps controllers without a "pci" apart: the
        // one at position 2 lands on bus 5. validatePlatformFields computes the same default when
        // it looks for clashes.
        view.pci.bus = unsignedOf(bus, static_cast<std::uint32_t>(3 + i));
        view.pci.device = unsignedOf(device, 0);
        view.pci.function = unsignedOf(function, 0);
        view.slot = unsignedOf(slot, 255);
        // Must come after the slot, which is its fallback. With neither field given both are 255,
        // and the registry and device set then show no UI number.
        view.uiNumber = unsignedOf(uiNumber, view.slot);
        view.serialNumber = textOf(serialNumber, "");
        view.driverName = textOf(driverName, "VrxCissE");
        view.driverVersion = textOf(driverVersion, "1.0.0.0");
        view.health = textOf(health, "ok");
        view.injectedFault = injectedFault;
    }
    return views;
}

std::uint16_t processorArchitecture(const json& machine) {
    // Folding the case here matches checkOneOf, which accepts "AMD64" as well as "amd64".
    const std::string name = lowerCase(textOr(factsOf(machine), "processorArchitecture", "amd64"));
    if (name == "x86") {
        return 0;
    }
    if (name == "ia64") {
        return 6;
    }
    // Any other name ends here too, not just "amd64"; validateFacts is what refuses unknown names.
    return 9;
}

WindowsVersion windowsVersion(const json& machine) {
    WindowsVersion version;
    const json& facts = factsOf(machine);
    const auto found = facts.find("windowsVersion");
    if (found != facts.end() && found->is_object()) {
        // Each part falls back by itself to the struct's default: {"major": 6} alone gives 6.2
        // build 3790.
        version.major = unsignedOr(*found, "major", version.major);
        version.minor = unsignedOr(*found, "minor", version.minor);
        version.build = unsignedOr(*found, "build", version.build);
    }
    return version;
}

bool healthDriverPresent(const json& machine) {
    const json& facts = factsOf(machine);
    const auto found = facts.find("healthDriver");
    return found != facts.end() && found->is_boolean() && found->get<bool>();
}

// Apart from kernel32, names must match in full, extension included: with "abc.dll" listed, asking
// for "abc" finds nothing.
bool libraryPresent(const json& machine, const std::string& name) {
    const std::string wanted = lowerCase(name);
    if (wanted == "kernel32.dll" || wanted == "kernel32") {
        return true;
    }
    const auto libraries = machine.find("libraries");
    if (libraries == machine.end() || !libraries->is_array()) {
        return false;
    }
    for (const json& library : *libraries) {
        if (library.is_string() && lowerCase(library.get<std::string>()) == wanted) {
            return true;
        }
    }
    return false;
}

// Compares without case, in creation order. The subkey stays owned by this key, and since each one
// is a separate allocation the pointer remains valid when more subkeys are added. The method is
// const, yet the key it returns can be changed.
RegistryKey* RegistryKey::child(const std::string& wanted) const {
    const std::string lower = lowerCase(wanted);
    for (const auto& key : subkeys) {
        if (lowerCase(key->name) == lower) {
            return key.get();
        }
    }
    return nullptr;
}

RegistryKey& RegistryKey::childOrNew(const std::string& wanted) {
    if (RegistryKey* existing = child(wanted)) {
        return *existing;
    }
    subkeys.push_back(std::make_unique<RegistryKey>());
    // The first spelling used is kept; a later call with other letter case finds this key and does
    // not rename it.
    subkeys.back()->name = wanted;
    return *subkeys.back();
}

// Only the name asked for is folded here, so an entry stored under a name with capitals would
// never be found. Code that writes to "values" directly has to use lower-case names.
const RegistryValue* RegistryKey::value(const std::string& wanted) const {
    const auto found = values.find(lowerCase(wanted));
    return found == values.end() ? nullptr : &found->second;
}

const RegistryKey* findKey(const RegistryKey& root, const std::string& path) {
    const RegistryKey* key = &root;
    // A path without parts, such as an empty one, skips the loop and gives the root itself.
    for (const std::string& part : splitPath(path)) {
        key = key->child(part);
        if (key == nullptr) {
            return nullptr;
        }
    }
    return key;
}

// The domain is not part of the text, so two locations that differ only in the domain read the
// same.
std::string locationText(const PciLocation& location) {
    return "PCI bus " + std::to_string(location.bus) + ", device " + std::to_string(location.device) +
           ", function " + std::to_string(location.function);
}

// Builds the tree in layers, and the order matters: controller keys first, then the driver's event
// logs, then the machine file's own keys, whose values replace any of the same name already there.
// The caller owns the tree.
std::unique_ptr<RegistryKey> buildRegistry(const json& machine) {
    auto root = std::make_unique<RegistryKey>();
    RegistryKey* pciRoot = nullptr;
    {
        RegistryKey* key = root.get();
        for (const std::string& part : splitPath("SYSTEM\\CurrentControlSet\\Enum\\PCI")) {
            key = &key->childOrNew(part);
        }
        // Stays valid while further keys are added, because the tree holds its keys by unique_ptr.
        // The PCI key therefore exists even on a machine without controllers.
        pciRoot = key;
    }
    for (const ControllerView& view : controllerViews(machine)) {
        // A hidden controller adds neither a function key nor a service key.
        if (!view.present) {
            continue;
        }
        // The subsystem id comes before the subsystem vendor id: id 0x1234 with vendor 0xABCD
        // gives "SUBSYS_1234ABCD". scsiAdapterDevices builds the same identity without the
        // revision, so a change to the order belongs in both.
        const std::string hardwareId = "VEN_" + hex4(view.vendorId) + "&DEV_" + hex4(view.deviceId) + "&SUBSYS_" +
                                       hex4(view.subsystemId) + hex4(view.subsystemVendorId) + "&REV_01";
        // Controllers of the same model share the hardware id key, and the instance part tells
        // them apart: position 0 ends in "0000", position 1 in "0008" and position 2 in "0010".
        // Without it they would write over each other's values.
        RegistryKey& function = pciRoot->childOrNew(hardwareId).childOrNew("4&2a3b4c5d&0&" + hex4(view.position * 8));
        // These go straight into the map, so the names have to be lower case for
        // RegistryKey::value to find them.
        function.values["class"] = textValue("SCSIAdapter");
        function.values["devicedesc"] = textValue("Kestrel Array Controller");
        function.values["mfg"] = textValue(kAdapterManufacturer);
        function.values["locationinformation"] = textValue(locationText(view.pci));
        // 255 means none, so the value is left out instead of being written as 255.
        if (view.uiNumber != 255) {
            function.values["uinumber"] = numberValue(view.uiNumber);
        }
        function.values["service"] = textValue(view.driverName);
        // Controllers with the same driver name share one service key, and the version of the last
        // one in the array stays. The name is used as a single key name here, which is why
        // validation refuses a "\" in it: findKey would split it into two levels.
        RegistryKey& service = root->childOrNew("SYSTEM")
                                   .childOrNew("CurrentControlSet")
                                   .childOrNew("Services")
                                   .childOrNew(view.driverName);
        service.values["version"] = textValue(view.driverVersion);
    }
    addDriverEventLogKeys(*root, machine);
    const auto extra = machine.find("registry");
    if (extra != machine.end() && extra->is_object()) {
        for (const auto& entry : extra->items()) {
            RegistryKey* key = root.get();
            // Walks existing keys and makes the ones that are lacking, so an entry can extend a
            // controller's key as well as start a new branch.
            for (const std::string& part : splitPath(entry.key())) {
                key = &key->childOrNew(part);
            }
            // The key itself has been made by now; an entry that is not an object just adds no
            // values to it.
            if (!entry.value().is_object()) {
                continue;
            }
            for (const auto& value : entry.value().items()) {
                // Assigning replaces the whole value, its kind included: "Mfg" given as a number
                // turns the text stored under "mfg" into a number. Values of other types are
                // skipped.
                if (value.value().is_string()) {
                    key->values[lowerCase(value.key())] = textValue(value.value().get<std::string>());
                } else if (value.value().is_number_unsigned()) {
                    key->values[lowerCase(value.key())] = numberValue(value.value().get<std::uint32_t>());
                }
            }
        }
    }
    return root;
}

// Lists the controllers in array order with the same texts as buildRegistry, but straight from the
// views. Extra registry keys of the machine file therefore do not change what is listed here.
std::vector<InstalledDevice> scsiAdapterDevices(const json& machine) {
    std::vector<InstalledDevice> devices;
    for (const ControllerView& view : controllerViews(machine)) {
        if (!view.present) {
            continue;
        }
        InstalledDevice device;
        device.locationInformation = locationText(view.pci);
        // The number is copied even when it is 255, so readers must test hasUiNumber before they
        // use it.
        device.hasUiNumber = view.uiNumber != 255;
        device.uiNumber = view.uiNumber;
        device.setupClass = "SCSIAdapter";
        device.description = "Kestrel Array Controller";
        device.friendlyName = device.description;
        device.manufacturer = kAdapterManufacturer;
        // The four ids are 16 bits wide and print as four digits each, so the text is 37
        // characters long and fits with its terminating NUL.
        char hardwareId[64];
        std::snprintf(hardwareId, sizeof(hardwareId), "PCI\\VEN_%04X&DEV_%04X&SUBSYS_%04X%04X", view.vendorId,
                      view.deviceId, view.subsystemId, view.subsystemVendorId);
        device.hardwareId = hardwareId;
        devices.push_back(device);
    }
    return devices;
}

}  // namespace Emulator

// ---- Validation --------------------------------------------------------------------

#include "emulation/machine/cache_driver.h"
#include "emulation/machine/machine.h"
#include "emulation/machine/plain_disks.h"
#include "emulation/machine/sas_adapter.h"
#include "emulation/machine/fibre_adapter.h"

#include <set>

namespace Emulator {

namespace {

// The check helpers share a convention: "path" is the prefix with its final dot, so
// "facts.windowsVersion." and "major" join to the full field name in the error. An absent field
// passes, as it has a default.
void checkUnsigned(const json& object, const char* name, const std::string& path, const std::string& file,
                   std::uint64_t maximum) {
    const auto found = object.find(name);
    if (found == object.end()) {
        return;
    }
    // The type test comes first because reading another type as a number could throw the library's
    // own error. The comparison is made in 64 bits, so 4294967296 is refused and not narrowed to
    // 0.
    if (!found->is_number_unsigned() || found->get<std::uint64_t>() > maximum) {
        throwFieldError(file, path + name, "must be a whole number from 0 to " + std::to_string(maximum));
    }
}

void checkBool(const json& object, const char* name, const std::string& path, const std::string& file) {
    const auto found = object.find(name);
    if (found != object.end() && !found->is_boolean()) {
        throwFieldError(file, path + name, "must be true or false");
    }
}

void checkText(const json& object, const char* name, const std::string& path, const std::string& file) {
    const auto found = object.find(name);
    if (found != object.end() && !found->is_string()) {
        throwFieldError(file, path + name, "must be a string");
    }
}

// The value is folded before the lookup, so the entries of "allowed" must be lower case. "list" is
// only the wording for the error and has to be kept in step with the set by hand.
void checkOneOf(const json& object, const char* name, const std::string& path, const std::string& file,
                const std::set<std::string>& allowed, const std::string& list) {
    const auto found = object.find(name);
    if (found == object.end()) {
        return;
    }
    if (!found->is_string() || allowed.count(lowerCase(found->get<std::string>())) == 0) {
        throwFieldError(file, path + name, "must be one of " + list);
    }
}

// Null means the field is absent, which callers treat as nothing to check; a field of the wrong
// type throws. The pointer refers into the object passed in, so it lasts no longer than that
// object.
const json* objectField(const json& object, const char* name, const std::string& path, const std::string& file) {
    const auto found = object.find(name);
    if (found == object.end()) {
        return nullptr;
    }
    if (!found->is_object()) {
        throwFieldError(file, path + name, "must be an object");
    }
    return &*found;
}

const json* arrayField(const json& object, const char* name, const std::string& path, const std::string& file) {
    const auto found = object.find(name);
    if (found == object.end()) {
        return nullptr;
    }
    if (!found->is_array()) {
        throwFieldError(file, path + name, "must be an array");
    }
    return &*found;
}

bool isHexText(const std::string& text) {
    // Two digits make one byte, so "0A1" is refused. Empty text passes, as zero bytes.
    if (text.size() % 2 != 0) {
        return false;
    }
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

void validateFacts(const json& machine, const std::string& file) {
    const json* facts = objectField(machine, "facts", "", file);
    if (facts == nullptr) {
        return;
    }
    checkOneOf(*facts, "processorArchitecture", "facts.", file, {"x86", "amd64", "ia64"}, "\"x86\", \"amd64\", \"ia64\"");
    if (const json* version = objectField(*facts, "windowsVersion", "facts.", file)) {
        checkUnsigned(*version, "major", "facts.windowsVersion.", file, 0xFFFFFFFFu);
        checkUnsigned(*version, "minor", "facts.windowsVersion.", file, 0xFFFFFFFFu);
        checkUnsigned(*version, "build", "facts.windowsVersion.", file, 0xFFFFFFFFu);
    }
    checkBool(*facts, "healthDriver", "facts.", file);
    checkBool(*facts, "virtualTime", "facts.", file);
    // Signed integers are accepted here, unlike in checkUnsigned, so the offset can move the
    // calendar back as well as forward. A fraction such as 1.5 is refused.
    if (const auto offset = facts->find("clockOffsetSeconds"); offset != facts->end() && !offset->is_number_integer()) {
        throwFieldError(file, "facts.clockOffsetSeconds", "must be a whole number of seconds");
    }
    if (const auto start = facts->find("calendarStart"); start != facts->end() && !start->is_number_integer()) {
        throwFieldError(file, "facts.calendarStart", "must be a whole number of seconds since 1970");
    }
    if (const json* variables = objectField(*facts, "romVariables", "facts.", file)) {
        for (const auto& variable : variables->items()) {
            // The type is tested first so that the reads after it cannot fail on a value that is
            // not a string. 512 hexadecimal digits are the 256 bytes the message names.
            if (!variable.value().is_string() || !isHexText(variable.value().get<std::string>()) ||
                variable.value().get<std::string>().size() > 512) {
                throwFieldError(file, "facts.romVariables." + variable.key(),
                                "must be hexadecimal text of at most 256 bytes");
            }
        }
    }
}

// Checks what can be judged from one controller alone, which is why validatePlatformFields may
// skip it for an unchanged one. Clashes between controllers are looked for there instead.
void validatePlatformController(const json& controller, const std::string& path, const std::string& file) {
    checkUnsigned(controller, "port", path, file, 255);
    validateDriverEventLog(controller, path, file);
    checkBool(controller, "present", path, file);
    checkUnsigned(controller, "uiNumber", path, file, 0xFFFFFFFFu);
    if (const json* pci = objectField(controller, "pci", path, file)) {
        const std::string prefix = path + "pci.";
        checkUnsigned(*pci, "vendorId", prefix, file, 0xFFFF);
        checkUnsigned(*pci, "deviceId", prefix, file, 0xFFFF);
        checkUnsigned(*pci, "subsystemVendorId", prefix, file, 0xFFFF);
        checkUnsigned(*pci, "subsystemId", prefix, file, 0xFFFF);
        checkUnsigned(*pci, "domain", prefix, file, 0xFFFF);
        // A PCI address has 8 bits for the bus, 5 for the device and 3 for the function, hence
        // 255, 31 and 7. The packed key in validatePlatformFields relies on these limits to keep
        // its parts from overlapping.
        checkUnsigned(*pci, "bus", prefix, file, 255);
        checkUnsigned(*pci, "device", prefix, file, 31);
        checkUnsigned(*pci, "function", prefix, file, 7);
    }
    if (const json* driver = objectField(controller, "driver", path, file)) {
        checkText(*driver, "name", path + "driver.", file);
        checkText(*driver, "version", path + "driver.", file);
        const auto name = driver->find("name");
        // Reading the name as a string relies on checkText above having thrown for any other type.
        // The two tests keep the name usable as one registry key below "Services".
        if (name != driver->end() && (name->get<std::string>().empty() ||
                                      name->get<std::string>().find('\\') != std::string::npos)) {
            throwFieldError(file, path + "driver.name", "must be a non-empty name without \"\\\"");
        }
    }
    checkOneOf(controller, "health", path, file, {"ok", "degraded", "failed"}, "\"ok\", \"degraded\", \"failed\"");
    checkUnsigned(controller, "controllerStatus", path, file, 3);
    checkUnsigned(controller, "statusReason", path, file, 0xFFFF);
    // The OS volumes on the controller's logical drives (machine_volumes.h).
    const auto arrays = controller.find("arrays");
    if (arrays == controller.end() || !arrays->is_array()) {
        return;
    }
    for (std::size_t a = 0; a < arrays->size(); ++a) {
        const json& array = (*arrays)[a];
        const auto drives = array.is_object() ? array.find("logicalDrives") : array.end();
        // Entries of another shape are passed over here without an error; this walk looks only for
        // volumes.
        if (!array.is_object() || drives == array.end() || !drives->is_array()) {
            continue;
        }
        for (std::size_t d = 0; d < drives->size(); ++d) {
            if (!(*drives)[d].is_object() || !(*drives)[d].contains("volumes")) {
                continue;  // the path is made only for a drive with volumes
            }
            const std::string drivePath =
                path + "arrays[" + std::to_string(a) + "].logicalDrives[" + std::to_string(d) + "].";
            const json* volumes = arrayField((*drives)[d], "volumes", drivePath, file);
            for (std::size_t v = 0; volumes != nullptr && v < volumes->size(); ++v) {
                const std::string volumePath = drivePath + "volumes[" + std::to_string(v) + "]";
                const json& volume = (*volumes)[v];
                if (!volume.is_object()) {
                    throwFieldError(file, volumePath, "must be an object");
                }
                // The limit is the largest signed 64-bit number, so a checked value also fits a
                // signed type.
                checkUnsigned(volume, "start", volumePath + ".", file, 0x7FFFFFFFFFFFFFFFull);
                checkUnsigned(volume, "length", volumePath + ".", file, 0x7FFFFFFFFFFFFFFFull);
                const json* mounts = arrayField(volume, "mountPoints", volumePath + ".", file);
                for (std::size_t m = 0; mounts != nullptr && m < mounts->size(); ++m) {
                    const json& mount = (*mounts)[m];
                    // An entry that is not a string becomes empty text, which the length test
                    // below refuses with the same message.
                    const std::string text = mount.is_string() ? mount.get<std::string>() : std::string();
                    // The length test has to come first, as the later ones index the first three
                    // characters. "C:\" and "C:\Data\" pass, while "C:\Data" fails for lack of the
                    // final separator.
                    if (text.size() < 3 || text.size() > 259 || !std::isalpha(static_cast<unsigned char>(text[0])) ||
                        text[1] != ':' || text[2] != '\\' || text.back() != '\\') {
                        throwFieldError(file, volumePath + ".mountPoints[" + std::to_string(m) + "]",
                                        "must be a drive letter or folder path ending in \"\\\"");
                    }
                }
            }
        }
    }
}

void validateFaults(const json& machine, const std::string& file) {
    const json* faults = arrayField(machine, "faults", "", file);
    if (faults == nullptr) {
        return;
    }
    for (std::size_t i = 0; i < faults->size(); ++i) {
        const json& fault = (*faults)[i];
        const std::string path = "faults[" + std::to_string(i) + "].";
        if (!fault.is_object()) {
            throwFieldError(file, "faults[" + std::to_string(i) + "]", "must be an object");
        }
        checkText(fault, "device", path, file);
        checkUnsigned(fault, "controlCode", path, file, 0xFFFFFFFFu);
        checkUnsigned(fault, "busy", path, file, 0xFFFFFFFFu);
        checkUnsigned(fault, "error", path, file, 0xFFFFFFFFu);
        checkUnsigned(fault, "returnCode", path, file, 0xFFFFFFFFu);
        checkUnsigned(fault, "times", path, file, 0xFFFFFFFFu);
        checkBool(fault, "vanish", path, file);
        checkUnsigned(fault, "after", path, file, 0xFFFFFFFFu);
        checkUnsigned(fault, "afterWrites", path, file, 0xFFFFFFFFu);
        checkBool(fault, "short", path, file);
        // A delay beyond an hour is a typing error, not a test of a time-out.
        checkUnsigned(fault, "delayMs", path, file, 3600000);
        // Works only after checkUnsigned has accepted the field, so the read cannot meet another
        // type. The contains test is needed because "error" is optional and indexing a const
        // object by an absent key is undefined.
        if (fault.contains("error") && fault["error"].get<std::uint32_t>() == 0) {
            throwFieldError(file, path + "error", "must not be 0 (that is success)");
        }
    }
}

}  // namespace

void checkAdapterPort(const json& machine, const json& adapter, const std::string& path, const std::string& file) {
    // Unlike the optional fields elsewhere, the port is required here. "path" has no final dot in
    // this function, so the dot is added in the messages.
    if (!adapter.is_object() || !adapter.contains("port") || !adapter["port"].is_number_unsigned() ||
        adapter["port"].get<std::uint64_t>() > 255) {
        throwFieldError(file, path + ".port", "must be a port number from 0 to 255");
    }
    const std::uint32_t port = adapter["port"].get<std::uint32_t>();
    // Compares with the views, so default ports count too: a controller at position 1 without a
    // "port" occupies port 1. Controllers hidden from the operating system also keep their ports.
    // Other adapters are not compared here.
    for (const ControllerView& view : controllerViews(machine)) {
        if (view.port == port) {
            throwFieldError(file, path + ".port", "is the port of a controller");
        }
    }
}

// Checks section by section and stops at the first error, so a machine with several faults reports
// one at a time. The checks between controllers come last, once the fields of each have been found
// to be in range.
void validatePlatformFields(const json& machine, const std::string& file, const std::vector<bool>& unchanged) {
    validateFacts(machine, file);
    validateIplTable(machine, file);
    if (const json* libraries = arrayField(machine, "libraries", "", file)) {
        for (std::size_t i = 0; i < libraries->size(); ++i) {
            if (!(*libraries)[i].is_string()) {
                throwFieldError(file, "libraries[" + std::to_string(i) + "]", "must be a string");
            }
        }
    }
    if (const json* registry = objectField(machine, "registry", "", file)) {
        for (const auto& key : registry->items()) {
            if (!key.value().is_object()) {
                throwFieldError(file, "registry." + key.key(), "must be an object of values");
            }
            for (const auto& value : key.value().items()) {
                // The limit matches the 32-bit number of RegistryValue, so buildRegistry narrows
                // nothing when it stores the value.
                const bool number = value.value().is_number_unsigned() && value.value().get<std::uint64_t>() <= 0xFFFFFFFFu;
                if (!value.value().is_string() && !number) {
                    throwFieldError(file, "registry." + key.key() + "." + value.key(),
                                    "must be a string or a whole number from 0 to 4294967295");
                }
            }
        }
    }
    // Called only for its type check, so the returned pointer is dropped.
    arrayField(machine, "commandLog", "", file);
    if (const auto side = machine.find("commandLogFile"); side != machine.end()) {
        // "log.json" passes; a name with either separator, "." or ".." does not, so the name
        // cannot lead to another folder. The type test comes first, as the others read the string.
        const bool plain = side->is_string() && !side->get<std::string>().empty() &&
                           side->get<std::string>().find_first_of("/\\") == std::string::npos &&
                           side->get<std::string>() != "." && side->get<std::string>() != "..";
        if (!plain) {
            throwFieldError(file, "commandLogFile", "must be a plain file name in the machine file's folder");
        }
    }
    validateFaults(machine, file);
    validatePlainAdapters(machine, file);
    validateCacheDriver(machine, file);
    validateSasAdapters(machine, file);
    validateFibreAdapters(machine, file);
    validateStorageSystems(machine, file);

    const auto controllers = machine.find("controllers");
    if (controllers == machine.end() || !controllers->is_array()) {
        return;
    }
    for (std::size_t i = 0; i < controllers->size(); ++i) {
        // Positions beyond the end of "unchanged" count as changed, so the default empty vector
        // has every controller checked. A mark skips only this step, since a change to one
        // controller can clash with another that stayed the same.
        if (i >= unchanged.size() || !unchanged[i]) {
            validatePlatformController((*controllers)[i], "controllers[" + std::to_string(i) + "].", file);
        }
    }
    // Two controllers cannot share a SCSI port or a PCI function. Every save
    // checks this of every controller: only the port and the PCI location of
    // each are read, as controllerViews reads them.
    std::set<std::uint32_t> ports;
    std::set<std::uint64_t> locations;
    static const json none = json::object();
    for (std::size_t i = 0; i < controllers->size(); ++i) {
        const json& c = (*controllers)[i];
        // The defaults take part in the comparison: if controller 0 names port 1 and controller 1
        // names none, both have port 1 and the second is refused.
        const std::uint32_t port = unsignedOr(c, "port", static_cast<std::uint32_t>(i));
        const auto found = c.is_object() ? c.find(std::string_view("pci")) : c.end();
        // Without a "pci" the empty object stands in, so the four reads below all give their
        // defaults.
        const json& pci = found != c.end() ? *found : none;
        PciLocation location;
        location.domain = unsignedOr(pci, "domain", 0);
        location.bus = unsignedOr(pci, "bus", static_cast<std::uint32_t>(3 + i));
        location.device = unsignedOr(pci, "device", 0);
        location.function = unsignedOr(pci, "function", 0);
        // A lambda, so the text is put together only when an error is reported.
        const auto path = [i] { return "controllers[" + std::to_string(i) + "]"; };
        if (!ports.insert(port).second) {
            throwFieldError(file, path() + ".port", "names a SCSI port another controller already has");
        }
        // Packs the location into one number that compares as a whole: domain 1, bus 3, device 2,
        // function 1 gives 0x01030201. The domain is widened before the shift because 16 bits
        // moved up by 24 need 40, and 32-bit arithmetic would lose the top of them.
        const std::uint64_t key = (static_cast<std::uint64_t>(location.domain) << 24) | (location.bus << 16) |
                                  (location.device << 8) | location.function;
        if (!locations.insert(key).second) {
            throwFieldError(file, path() + ".pci", "names a PCI location another controller already has");
        }
    }
}

}  // namespace Emulator
