#pragma once

// What the platform stand-in reads of the emulated machine: its facts, its
// controllers as the operating system sees them (port, PCI identity and
// location, slot), and the registry and device-installation sets derived
// from them. Every field read here is optional in the machine file and has
// the default given; validateMachine checks the ones present.
//
// Machine facts ("facts"):
//   "administrator"          bool    (true)
//   "processorArchitecture"  string  "x86", "amd64" or "ia64" ("amd64")
//   "windowsVersion"         object  {"major": 5, "minor": 2, "build": 3790}
//   "healthDriver"           bool    the health driver device is present (false)
//   "romVariables"           object  name -> value as hexadecimal text ({})
//   "virtualTime"            bool    the program's clock runs as virtual time from
//                                    its first device open: sleeps advance it at
//                                    once (false: real time)
//   "clockOffsetSeconds"     number  seconds added to the calendar from a device
//                                    open on, to move it between runs (0)
// Top level:
//   "libraries"   array of strings: run-time libraries present besides kernel32.dll
//   "registry"    object: extra registry keys below the local machine, key path ->
//                 {value name -> string or 32-bit number}; giving the driver's Logs key
//                 (or a key below it) replaces the controllers' event logs there
//                 (driver_event_log.h)
// Per controller (besides the controller's own state):
//   "port"        number  SCSI port number (its position in "controllers")
//   "present"     bool    the controller shows to the operating system (true)
//   "pci"         object  {"vendorId", "deviceId", "subsystemVendorId", "subsystemId",
//                          "domain", "bus", "device", "function"}
//                         (the default emulated controller; bus 3 + position, device 0)
//   "slot"        number  option-ROM slot and registry UI number (255 = none)
//   "uiNumber"    number  registry UI number when it differs from "slot" (255 = none)
//   "driver"      object  {"name": "VrxCissE", "version": "1.0.0.0"}
//   "health"      string  "ok", "degraded" or "failed" ("ok")

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace Emulator {

// The manufacturer text the adapters' driver package writes ("Mfg").
extern const char* const kAdapterManufacturer;

struct PciLocation {
    std::uint32_t domain = 0;
    std::uint32_t bus = 0;
    std::uint32_t device = 0;
    std::uint32_t function = 0;
};

struct ControllerView {
    std::size_t position = 0;  // index in "controllers"
    std::uint32_t port = 0;
    bool present = true;
    std::uint16_t vendorId = 0;
    std::uint16_t deviceId = 0;
    std::uint16_t subsystemVendorId = 0;
    std::uint16_t subsystemId = 0;
    PciLocation pci;
    std::uint32_t slot = 255;
    std::uint32_t uiNumber = 255;
    std::string serialNumber;
    std::string driverName;
    std::string driverVersion;
    std::string health;
    bool injectedFault = false;  // the entry has an "injectedFault" (controller_fault.h)
};

std::vector<ControllerView> controllerViews(const nlohmann::json& machine);

// Throws MachineError unless the host-adapter entry at `path` is an object on
// a port from 0 to 255 that no controller of the machine uses.
void checkAdapterPort(const nlohmann::json& machine, const nlohmann::json& adapter, const std::string& path,
                      const std::string& file);

// Processor architecture number as the platform encodes it (0 x86, 6 IA-64, 9 x64).
std::uint16_t processorArchitecture(const nlohmann::json& machine);

struct WindowsVersion {
    std::uint32_t major = 5;
    std::uint32_t minor = 2;
    std::uint32_t build = 3790;
};
WindowsVersion windowsVersion(const nlohmann::json& machine);

bool healthDriverPresent(const nlohmann::json& machine);

// Case-insensitive; "kernel32.dll" is always present.
bool libraryPresent(const nlohmann::json& machine, const std::string& name);

// ---- Registry (below the local machine) ---------------------------------------

struct RegistryValue {
    bool isNumber = false;
    bool isBinary = false;  // the bytes are in text, without a terminating NUL
    std::string text;
    std::uint32_t number = 0;
};

struct RegistryKey {
    std::string name;
    // Value names compare without case, as on the platform.
    std::map<std::string, RegistryValue> values;  // keyed by lower-case name
    std::vector<std::unique_ptr<RegistryKey>> subkeys;  // in creation order

    RegistryKey* child(const std::string& name) const;
    RegistryKey& childOrNew(const std::string& name);
    const RegistryValue* value(const std::string& name) const;
};

// The local machine's registry as this machine shows it: the PCI function
// keys of its controllers below "SYSTEM\CurrentControlSet\Enum\PCI", the
// driver's event logs (driver_event_log.h), then the machine file's extra keys.
std::unique_ptr<RegistryKey> buildRegistry(const nlohmann::json& machine);

// Key below root by a "\"-separated path, without case; null when absent.
const RegistryKey* findKey(const RegistryKey& root, const std::string& path);

// ---- Device-installation sets -----------------------------------------------------

struct InstalledDevice {
    std::string locationInformation;
    bool hasUiNumber = false;
    std::uint32_t uiNumber = 0;
    // Further properties; an empty text is a property the device lacks.
    std::string setupClass;
    std::string description;
    std::string friendlyName;
    std::string manufacturer;
    std::string hardwareId;
    std::string physicalDeviceObjectName;
    std::vector<std::string> diskInterfaces;  // device paths of its disk interfaces
    std::uint32_t instance = 0;               // device instance; 0: its position + 1
    std::uint32_t parentInstance = 0;         // 0: the root
};

// The present devices of the SCSI-adapter setup class: one per present controller.
std::vector<InstalledDevice> scsiAdapterDevices(const nlohmann::json& machine);

// "PCI bus B, device D, function F" of a location.
std::string locationText(const PciLocation& location);

std::string lowerCase(std::string text);

// Checks the fields above and the test-support sections of machine_devices.h;
// throws MachineError naming `file` and the first malformed or inconsistent field.
// The controllers `unchanged` marks (by position) passed these checks before:
// those of one controller alone are not made again.
void validatePlatformFields(const nlohmann::json& machine, const std::string& file,
                            const std::vector<bool>& unchanged = std::vector<bool>());

}  // namespace Emulator
