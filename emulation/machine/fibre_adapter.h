#pragma once

// Fibre Channel host bus adapters of the emulated machine, on SCSI ports of
// their own. Through the miniport control code they answer the controller
// extension's configuration request ("VRXCSMI" code 2, controller class 3)
// and the fibre extension ("VRXFC"): code 1 the fibre address of a SCSI
// address, code 2 the SCSI pass-through (INQUIRY answered from the device's
// entry, other commands good with zeroed data), code 3 the device identity.
// The port also answers a bus rescan (0x4101C) and the inquiry data
// (0x4100C) of its devices, all on bus 0 unless a device names another.
//
// Machine file ("fibreAdapters", optional):
//   [ { "port": N, "boardId", "slot": numbers, "pci": {"bus", "device", "function"},
//       "serialNumber": text, "hbaName": text (its name in the HBA API library),
//       "hbaIndex": N (its position among the library's adapters; file order when absent),
//       "identity": {"first", "second": 16 hexadecimal digits, "flags": number},
//       "inquiryChainLoops": bool (a faulty driver: the inquiry data's chain loops back),
//       "devices": [ { "bus", "target", "lun", "type" (inquiry peripheral type): numbers,
//                      "vendor", "product", "revision": texts,
//                      "fibreAddress": number, "fibreLun", "portWwn": 16 hexadecimal digits } ] } ]
// The HBA API library (emulation/win32/hba_api.h) is present when the machine's
// "libraries" list "HBAAPI.DLL"; its adapters are these.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "emulation/machine/machine_devices.h"

namespace Emulator {

const nlohmann::json* fibreAdapterOnPort(const nlohmann::json& machine, std::uint32_t port);

ControlAnswer fibreAdapterControl(const nlohmann::json& adapter, std::uint32_t controlCode, const void* in,
                                  std::uint32_t inLength, void* out, std::uint32_t outLength);

// The adapters in the HBA API library's order.
std::vector<const nlohmann::json*> hbaApiAdapters(const nlohmann::json& machine);

// 36 bytes of standard inquiry data of a device entry.
void fibreInquiry(const nlohmann::json& device, std::uint8_t* data);

// "0123456789ABCDEF" into 8 bytes; false when malformed.
bool parseHex8(const std::string& text, std::uint8_t (&bytes)[8]);

void validateFibreAdapters(const nlohmann::json& machine, const std::string& file);

}  // namespace Emulator
