#pragma once

// The external storage system an emulated array controller may be cabled to:
// a box of one or two controllers of its own that the host controller
// reaches by their CISS LUN. The host controller lists them in its REPORT
// PHYSICAL LUNS answers (the plain list and the controllers-only list); the
// requests it carries to one of those LUNs are answered here from the state
// of that box controller: standard INQUIRY, the BMIC reads 0x11, 0x64, 0x66,
// 0x70, 0x72, 0x82 and 0xC1, and the host-mode report (ACCESS CONTROL IN,
// service action 0x18) when the box has host modes. The other host-access
// requests (BMIC 0xD7 and 0xD8, ACCESS CONTROL IN and OUT) are not modelled
// and end in ILLEGAL REQUEST; other BMIC commands are refused as invalid.
// The box holds no drives: its controllers report none.
//
// State schema: the field "storageSystem" of a host controller's entry in
// "controllers". A controller cabled to the box carries its description;
// every controller cabled to one box carries the same description (the
// machine check refuses two different ones with one chassis serial number).
// Every field is optional and has the default given:
//
//   "productId"            string  inquiry product id, at most 16 characters, padded
//                                  with blanks ("ZX CHALVORN S1  ")
//   "chassisSerialNumber"  string  at most 32 characters ("")
//   "firmwareVersion"      string  4 characters ("0100")
//   "hardwareName"         string  0x64 sHardwareName, at most 32 characters ("")
//   "nodeName"             string  0x66 bNodeName, 16 hexadecimal digits (all zero)
//   "supportedModes"       number  0x82 bSupportedControllerModes (0)
//   "currentMode"          number  0x82 bCurrentControllerMode (0)
//   "hostModes"            array   of {"number": 0 to 255, "name": at most 16
//                                  characters}, numbers unique; absent: host modes
//                                  are not modelled
//   "accessKey"            string  at most 8 characters: the only key the host-mode
//                                  report accepts (absent: any key)
//   "controllers"          array   of one or two (two controllers, positions 0 and 1):
//       "serialNumber"     string  at most 32 characters ("ZRNBOXC" + position)
//       "slot"             number  0 or 1: bit 0 of 0x82 bSlotControlFlags (position)
//       "status"           number  0x82 bControllerStatus (0)
//       "answers"          object  byte patches over this controller's answers, as a
//                                  controller's "answers": keys "0x11", "0x64", "0x66",
//                                  "0x70", "0x72", "0x82", "0xC1" ({})
//
// Box controller k (from 0) has the CISS LUN 01 00 00 k+1 00 00 00 00.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/emulator/kestrel/kestrel_controller.h"

namespace Emulator {

// True when `request` is addressed to a controller of the box the host
// controller (state `host`) is cabled to; `result` is then its answer.
// Throws ControllerStateError for a box state that does not follow the schema.
bool answerStorageBox(const nlohmann::json& host, const ScsiRequest& request, ScsiResult& result);

// Adds the box controllers' LUNs to a REPORT PHYSICAL LUNS list of the host
// (flags 0x00 or 0x40; other forms are left alone) and sets its length.
void addStorageBoxLuns(const nlohmann::json& host, std::uint8_t flags, std::vector<std::uint8_t>& list);

// Checks every controller's "storageSystem"; throws MachineError naming
// `file` and the first malformed field.
void validateStorageSystems(const nlohmann::json& machine, const std::string& file);

}  // namespace Emulator
