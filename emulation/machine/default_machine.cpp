#include "emulation/machine/machine.h"

namespace Emulator {

// One controller on SCSI port 0 in slot 1 with eight drives in bays 1 to 8:
// one array of the first two drives holding one RAID 1 logical drive, the
// other six unassigned. Serial numbers and PCI ids are invented (the PCI
// subsystem is the catalogue's default emulated controller). A current
// controller: a configured battery-backed cache, RAID 6 and parity groups,
// arrays and logical drives that move, renumbering, split mirrors with their
// backups, large logical drives, roaming spares, predictive spare rebuild, a
// write cache without a battery, the advanced parameters, rapid rebuild, rapid
// parity initialisation on any drives and mirrors of three copies.
const char* defaultMachineText() {
    return R"json({
  "facts": {
    "administrator": true
  },
  "controllers": [
    {
      "port": 0,
      "pci": {
        "vendorId": 31281, "deviceId": 70, "subsystemVendorId": 31281, "subsystemId": 21251,
        "domain": 0, "bus": 3, "device": 0, "function": 0
      },
      "slot": 1,
      "serialNumber": "ZRN0000EMU01",
      "driver": { "name": "VrxCissE", "version": "1.0.0.0" },
      "health": "ok",
      "cache": { "totalMemoryMiB": 1024, "readPercent": 25, "batteries": 1, "batteryStatus": "charged", "configured": true },
      "largeLogicalDrives": true,
      "mirrorGroupInfo": true,
      "features": {
        "raid6": true, "parityGroups": true, "ace": true, "moveLogicalDrive": true, "reorder": true,
        "splitMirror": true, "onlineSplitMirror": true, "rollback": true, "largePhysicalDrives": true,
        "roamingSpares": true, "predictiveSpareRebuild": true, "noBatteryWriteCache": true, "vod": true,
        "rapidRebuild": true, "enhancedRpi": true, "nwayMirroring": true
      },
      "physicalDrives": [
        { "bay": 1, "serialNumber": "ZRNPD000001", "blocks": 585937500 },
        { "bay": 2, "serialNumber": "ZRNPD000002", "blocks": 585937500 },
        { "bay": 3, "serialNumber": "ZRNPD000003", "blocks": 585937500 },
        { "bay": 4, "serialNumber": "ZRNPD000004", "blocks": 585937500 },
        { "bay": 5, "serialNumber": "ZRNPD000005", "blocks": 585937500 },
        { "bay": 6, "serialNumber": "ZRNPD000006", "blocks": 585937500 },
        { "bay": 7, "serialNumber": "ZRNPD000007", "blocks": 585937500 },
        { "bay": 8, "serialNumber": "ZRNPD000008", "blocks": 585937500 }
      ],
      "arrays": [
        {
          "physicalDrives": [0, 1],
          "logicalDrives": [
            { "raid": "1", "blocksPerDrive": 585937500 }
          ]
        }
      ]
    }
  ]
}
)json";
}

}  // namespace Emulator
