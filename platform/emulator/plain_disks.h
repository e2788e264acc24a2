#pragma once

// Plain adapters and their disks: storage that is not a Kestrel array
// controller, seen by the operating system through its device tree and
// reached through the SCSI and ATA pass-through of each disk's device path
// ("\\.\PlainDiskN", N counting the disks of all adapters in file order).
//
// Machine file ("plainAdapters", optional):
//   [ { "class": "SCSIAdapter" | "hdc" | "USB" | any other setup class,
//       "instance": N (device instance; assigned from 100 upward when absent),
//       "description", "friendlyName", "manufacturer", "hardwareId", "location": texts,
//       "disks": [ { "kind": "sas" | "sata" | "sat" | "none",
//                    "instance", "description", "friendlyName", "location": as above,
//                    "identifyAborts": bool  (IDENTIFY DEVICE ends with ERR set) } ] } ]
//
// A "sas" disk answers SCSI commands and lists VPD page 0x86; a "sata" disk
// answers the ATA pass-through; a "sat" disk answers ATA commands only
// inside ATA PASS-THROUGH (16) with descriptor sense; "none" answers nothing.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/emulator/machine_devices.h"
#include "platform/emulator/machine_model.h"

namespace Emulator {

// The controllers' SCSI adapters, then each plain adapter followed by its disks.
std::vector<InstalledDevice> diskStackDevices(const nlohmann::json& machine);

// "\\.\PlainDisk<index>".
std::string plainDiskPath(std::uint32_t index);
bool plainDiskPresent(const nlohmann::json& machine, std::uint32_t index);

// SCSI and ATA pass-through direct (the record is input and output).
ControlAnswer plainDiskControl(const nlohmann::json& machine, std::uint32_t index, std::uint32_t controlCode,
                               void* buffer, std::uint32_t inLength, std::uint32_t outLength);

void validatePlainAdapters(const nlohmann::json& machine, const std::string& file);

}  // namespace Emulator
