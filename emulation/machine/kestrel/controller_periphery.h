#pragma once

// The emulated controller's answers about the devices and facts at the edge
// of the tree: its redundant partner, the identify period of its drives, the
// redundancy groups of its logical drives, its expanders and the controllers
// of the external boxes it sees.
//
// Fields of a controller's state (all optional):
//
//   "redundancy"      object   what SenseRedundantParameter (0x82) answers:
//                              "controllerStatus" (0-255, bControllerStatus: bit 3 a
//                              partner slot, 0x0A an established pair), "failureReason"
//                              (0-255, bRedundantFailureReason) and "linkedIdentifier"
//                              (the partner's serial number, at most 32 characters);
//                              absent: zeros. The "0x82" answer patches are laid over it.
//   "identifyPeriod"  object   the identify period SenseMaintenance (0x17) answers:
//                              "duration" and "elapsed" (32-bit), "drives" (the drive
//                              numbers whose LEDs blink, each below maxPhysicalDrives)
//                              and, on a controller with more than 128 drives,
//                              "extendedOffset" (276 to 4096, where its per-drive bytes
//                              lie; 512), "flags" (see controller_blink.h, which
//                              SetMaintenance 0x16 writes); absent: no identify period
//                              (beyond 128 drives the page still gives its offset).
//                              The "0x17" answer patches are laid over.
//   "externalVolumes" array    the logical disks of another storage system that the
//                              controller presents to the host, each {"enclosure": the
//                              enclosure key (1-63), "identifier": 16 bytes in hex,
//                              "vendor" (8 characters, "ZX"), "product" (16, "EXTERNAL
//                              DISK")}. REPORT LOGICAL LUNS in its 24-byte form lists the
//                              n-th after the controller's own logical drives with the
//                              address n, 0, key, 0x40, 1, 0, 0, 0; each answers a
//                              standard INQUIRY through that address and nothing else.
//   "expanders"       array    the SAS expanders behind a SAS-generation controller, each
//                              {"number": its device number (0-1023, no drive's),
//                              "boxIndex" (the box it belongs to, 255: the controller; 255),
//                              "box" (its physical box, 0), "port" (2 characters, ""),
//                              "vendor" (8, "ZX"), "product" (16, "ZX SAS EXPANDER"),
//                              "firmware" (8, "0100"), "wwid" (8 bytes in hex, invented),
//                              "paths" {"present" (the present-path map), "active" (the
//                              active path's number, 0-255), "ports" (up to 8 names),
//                              "boxes" (up to 8 numbers)}}. REPORT PHYSICAL LUNS in its
//                              24-byte form lists each as device type 5 at the physical
//                              address of its number; IdentifyPhysicalDrive (0x15) answers
//                              for that number: vendor at the model field, product at the
//                              serial-number field, bBoxIndex, bPhysicalBox and the paths.
//   "enclosureProcessors" array  the enclosure processors behind a SAS-generation
//                              controller, each {"number", "boxIndex", "box", "port",
//                              "wwid", "paths" as for an expander, and the processor's
//                              own fields (emulation/machine/enclosure_processor.h:
//                              "vendor", "product", "revision", "components", ...)}.
//                              The 24-byte LUN report lists each as device type 6 at
//                              the physical address of its number; 0x15 answers vendor
//                              and product in the model field, the revision, port, box,
//                              box index, WWID and paths; its address answers the
//                              processor's own commands. SenseBusParameters (0x65)
//                              gives, in bSEPCount and wSEPDeviceNumbers, the numbers
//                              of the first 16 present ones whose "port" and "box"
//                              are the probed enclosure's (with no "enclosures": of
//                              the first 16, whatever the bus).
//   "externalControllers" array  the controllers of external boxes the controller sees,
//                              each {"number" (0-255, no drive's), "vendor" (8, "ZX"),
//                              "product" (16, "ZX EXTERNAL RAID"), "firmware", "port",
//                              "wwid", "paths" as for an expander, "designators": the
//                              device-identification descriptors, each {"type": the
//                              designator type (0-15), "hex": at most 255 bytes} ([])}.
//                              The 24-byte LUN report lists each as device type 7 at the
//                              address number, 0, 0, 0xC0, 0, 0, number, 1; 0x15 answers its
//                              identity (vendor and product in the model field), and its
//                              address answers INQUIRY of page 0x83 and nothing else.
//
// MirrorDrivePairInfo (0x5D) answers only when "mirrorGroupInfo" is set (bit 4
// of the identify answer's bMoreControllerFlags), for a logical drive that
// exists, from its RAID level and data drives in ascending order: RAID 1 and
// 10, the i-th of n drives mirrors the (i + n/2)-th; RAID 1ADM and 10ADM, the
// i-th is in mirror set i mod (n/3); RAID 50 and 60, the i-th is in parity
// group i / (n/g) for g parity groups; any other drive's word is 0xFFFF.
// Only drives 0 to 255 have a word; a
// controller beyond 32 logical or 128 physical drives reports the answer's
// length in dwTotalStructureLength. The "0x5D/n" patches are laid over.

#include <optional>

#include <nlohmann/json.hpp>

#include "emulation/machine/kestrel/controller_internal.h"

namespace Emulator {

namespace Kestrel {

// Throws ControllerStateError naming the first bad field.
void checkPeriphery(const nlohmann::json& state, const Model& m);

// Appends the periphery's devices to a LUN report (opcode 0xC2 or 0xC3, its
// format flags) and sets the list length again.
void addPeripheryLuns(const nlohmann::json& state, std::uint8_t opcode, std::uint8_t flags, Bytes& list);

// A request that changes one of the periphery's devices (an enclosure
// processor's WRITE BUFFER), and its answer for the state it may change.
bool peripheryDeviceWrites(const nlohmann::json& state, const ScsiRequest& request);
ScsiResult writePeripheryDevice(nlohmann::json& state, const ScsiRequest& request);

// The answer of a request to one of the periphery's addresses; nothing for any other.
std::optional<ScsiResult> answerPeripheryDevice(const nlohmann::json& state, const ScsiRequest& request);

// The answer of a BMIC read that is one of the periphery's; nothing for any other.
std::optional<ScsiResult> answerPeripheryRead(const Model& m, const nlohmann::json& state, const BmicCommand& bmic,
                                              const ScsiRequest& request);

}  // namespace Kestrel

}  // namespace Emulator
