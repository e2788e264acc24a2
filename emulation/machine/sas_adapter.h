#pragma once

// SAS host bus adapters of the emulated machine, on SCSI ports of their own,
// answering the standard CSMI requests through the miniport control code:
// driver information (1), controller configuration (2), controller status
// (3), phy information (20), SMP pass-through (23: REPORT GENERAL and
// DISCOVER to expanders) and SSP pass-through (24: INQUIRY to end devices).
// Requests of any other signature or code come back with return code 1.
//
// Machine file ("sasAdapters", optional):
//   [ { "port": N (a port no controller uses),
//       "boardId", "slot", "controllerFlags" (9), "status" (0): numbers,
//       "pci": {"bus", "device", "function"}, "serialNumber": text,
//       "firmware", "bios": [major, minor, build, release],
//       "driver": {"name": text, "version": [a, b, c, d]},
//       "phys": [device id or null, ...]        the adapter's phys in order,
//       "reportedPhyCount": N  a faulty driver: the phy count it names (the answer holds 32 entries),
//       "devices": { id: { "type": "drive" | "sep" | "tape" | "edge" | "fanout",
//                          "sasAddress": 16 hexadecimal digits,
//                          "product": text, "sata": bool, "virtual": bool (a SEP on a virtual phy),
//                          "senseBytes": N (answers check condition with a response length of N),
//                          "phys": [device id or null, ...] (expanders),
//                          a "sep" also: "revision" (INQUIRY bytes 32-35), "serialNumber",
//                          "components", "enclosureRevision" (enclosure_processor.h) } } } ]
// A "sep" answers every command but the standard INQUIRY as an enclosure
// processor does (enclosure_processor.h); WRITE BUFFER changes its fields in
// the machine file, and while it is away after new firmware no phy reports it
// and it answers nothing (return code 3).

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "emulation/machine/machine_devices.h"

namespace Emulator {

// The adapter entry on a SCSI port; null when none.
const nlohmann::json* sasAdapterOnPort(const nlohmann::json& machine, std::uint32_t port);

nlohmann::json* sasAdapterOnPort(nlohmann::json& machine, std::uint32_t port);

// Whether the request changes a device of the adapter (WRITE BUFFER through SSP).
bool sasAdapterRequestWrites(const void* in, std::uint32_t inLength);

// `writable`: the adapter's entry a write changes (`changed` says so); a
// write without one is refused with return code 1.
ControlAnswer sasAdapterMiniport(const nlohmann::json& adapter, const void* in, std::uint32_t inLength, void* out,
                                 std::uint32_t outLength, nlohmann::json* writable = nullptr, bool* changed = nullptr);

void validateSasAdapters(const nlohmann::json& machine, const std::string& file);

}  // namespace Emulator
