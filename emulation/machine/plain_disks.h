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
//                    "identifyAborts": bool  (IDENTIFY DEVICE ends with ERR set),
//                    "model", "firmware", "serialNumber": the disk's identity (a SAS
//                      disk: 16, 4 and 255 characters, in INQUIRY and page 0x80; an ATA
//                      disk: 40, 8 and 20, in IDENTIFY DEVICE),
//                    "wwid": 16 hexadecimal digits (a SAS disk: the second descriptor
//                      of page 0x83, an NAA one "naaLength" bytes long (8, up to 16);
//                      an ATA disk: words 108-111),
//                    "rotationRate": 16-bit (a SAS disk: page 0xB1, or mode page 4
//                      with "rotationPage": "mode"; an ATA disk: word 217),
//                    "blocks": blocks of "blockSize" bytes (512 or 4096; READ CAPACITY
//                      10 and 16 of a SAS disk, words 100-103 of an ATA disk),
//                    "deviceType": a SAS disk's INQUIRY device type (0) } ] } ]
// A SAS disk without these fields answers as before: INQUIRY "ZRN EMULATED
// DISK 0001", pages 0x00, 0x83 and 0x86 listed, zeros for the rest.
//
// A "sas" disk answers SCSI commands and lists VPD page 0x86; a "sata" disk
// answers the ATA pass-through; a "sat" disk answers ATA commands only
// inside ATA PASS-THROUGH (16) with descriptor sense; "none" answers nothing.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "emulation/machine/machine_devices.h"
#include "emulation/machine/machine_model.h"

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
