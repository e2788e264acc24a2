#pragma once

// The external storage system an emulated array controller may be cabled to:
// a box of one or two controllers of its own that the host controller
// reaches by their CISS LUN. The host controller lists them in its REPORT
// PHYSICAL LUNS answers (the plain list and the controllers-only list); the
// requests it carries to one of those LUNs are answered here from the state
// of that box controller: standard INQUIRY, the BMIC reads 0x11, 0x64, 0x66,
// 0x70, 0x72, 0x82, 0xC1, 0xD7 (server names) and 0xD8 (logged-in
// initiators), the BMIC writes 0x63 (controller parameters), 0x81
// (redundant-controller parameters) and 0xD6 (server names), ACCESS CONTROL
// IN (0x86: 0x18 host modes, 0x19 host records, 0x00 access list) and OUT
// (0x87: 0x19 host records, 0x00 access-list pages, 0x01 enforcement off).
// A box controller that holds drives answers every other request as an
// emulated controller of those drives does (see kestrel_controller.h).
// Every accepted write changes the state at once; a refused one is a check
// condition (or, for a BMIC command the box does not know, an invalid
// command) that changes nothing. Each accepted ACCESS CONTROL OUT bumps the
// box's generation; one carrying another generation is refused.
//
// State schema: the field "storageSystem" of a host controller's entry in
// "controllers". A controller cabled to the box carries its description;
// every controller cabled to one box carries the same description (the
// machine check refuses two different ones with one chassis serial number),
// and a write through one of them changes every copy.
// Every field is optional and has the default given:
//
//   "productId"            string  inquiry product id, at most 16 characters, padded
//                                  with blanks ("ZX CHALVORN S1  ")
//   "chassisSerialNumber"  string  at most 32 characters ("")
//   "firmwareVersion"      string  4 characters ("0100")
//   "hardwareName"         string  0x64 sHardwareName, at most 32 characters ("")
//   "accessId"             string  0x64 sAccessID, at most 16 characters ("")
//   "parameters"           string  the whole 0x64 block (1024 hexadecimal digits) as
//                                  0x63 last wrote it; when present it is the answer
//                                  and "hardwareName" only mirrors its name (absent)
//   "nodeName"             string  0x66 bNodeName, 16 hexadecimal digits (all zero)
//   "maxLogicalDrives"     number  1 to 1024: the logical-drive limit the box reports;
//                                  above 32 its ownership maps are the large ones (32)
//   "supportedModes"       number  0x82 bSupportedControllerModes (0)
//   "currentMode"          number  0x82 bCurrentControllerMode (0): the redundancy
//                                  mode, 0x08 asymmetric active-active, 0x01
//                                  active-standby
//   "hostModes"            array   of {"number": 0 to 255, "name": at most 16
//                                  characters}, numbers unique; absent: host modes
//                                  and host records are not modelled
//   "accessKey"            string  at most 8 characters: the only key the host-access
//                                  commands accept ("" the empty key alone; absent:
//                                  any key). While the access list is not enforced
//                                  its report takes any key.
//   "serverNames"          array   the 0xD7 table, at most 63 records of {"name": at
//                                  most 16 characters, "identifier": at most 32
//                                  hexadecimal digits (16 bytes, zero-padded)} ([])
//   "initiators"           array   of {"identifier": 16 hexadecimal digits (8 bytes),
//                                  "online": true or false (false)}: those online
//                                  are logged in (0xD8) ([])
//   "hostRecords"          array   at most 127 of {"hostMode", "offlineDefault": true
//                                  or false, "initiator": 16 hexadecimal digits,
//                                  "carried": 32 hexadecimal digits} ([])
//   "accessList"           array   at most 91 pages of {"type" (1), "protocol" (0:
//                                  Fibre Channel, 6: SAS), "identifier": 32
//                                  hexadecimal digits, "allLogicalDrives" (false),
//                                  "logicalDrives": numbers} ([])
//   "accessListEnabled"    bool    the access list is enforced (false); 0x87/0x00
//                                  turns it on, 0x87/0x01 off
//   "generation"           number  of the host records and access list (0)
//   "controllers"          array   of one or two (two controllers, positions 0 and 1):
//       "serialNumber"     string  at most 32 characters ("ZRNBOXC" + position)
//       "slot"             number  0 or 1: bit 0 of 0x82 bSlotControlFlags (position)
//       "status"           number  0x82 bControllerStatus (0)
//       "redundantParameters" string  the whole 0x82 block (1024 hexadecimal digits)
//                                  as 0x81 last wrote it (absent: built from the
//                                  fields above)
//       "physicalDrives", "arrays", "sas", "maxPhysicalDrives", "drivesPerBus",
//       "enclosures", "ports"      the controller's drives, as an emulated
//                                  controller's fields of those names (absent: the
//                                  controller holds no drives)
//       "enclosureProcessors"      with "physicalDrives": the processors of its
//                                  enclosures, as an emulated controller's
//                                  (controller_periphery.h): 0x65 lists an
//                                  enclosure's, 0x15 identifies each by number
//       "answers"          object  byte patches over this controller's answers, as a
//                                  controller's "answers": keys "0x11", "0x64", "0x66",
//                                  "0x70", "0x72", "0x82", "0xC1" ({})
//
// Box controller k (from 0) has the CISS LUN 01 00 00 k+1 00 00 00 00.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "emulation/machine/kestrel/kestrel_controller.h"

namespace Emulator {

// True when `request` is addressed to a controller of the box the host
// controller (state `host`) is cabled to; `result` is then its answer.
// A write changes `writableHost` (the same state); with none it is a fault
// of the caller (std::logic_error). Throws ControllerStateError for a box
// state that does not follow the schema.
bool answerStorageBox(const nlohmann::json& host, nlohmann::json* writableHost, const ScsiRequest& request,
                      ScsiResult& result);

// After the box state of controller `position` of the machine changed from
// `before`, gives every other controller that held the same description the
// new one.
void shareStorageBoxChange(nlohmann::json& machine, std::size_t position, const nlohmann::json& before);

// Adds the box controllers' LUNs to a REPORT PHYSICAL LUNS list of the host
// (flags 0x00 or 0x40; other forms are left alone) and sets its length.
void addStorageBoxLuns(const nlohmann::json& host, std::uint8_t flags, std::vector<std::uint8_t>& list);

// Checks every controller's "storageSystem"; throws MachineError naming
// `file` and the first malformed field.
void validateStorageSystems(const nlohmann::json& machine, const std::string& file);

}  // namespace Emulator
