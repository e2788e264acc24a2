#include "platform/emulator/machine.h"

namespace Emulator {

// One controller in slot 1 with eight drives in bays 1 to 8: one array of the
// first two drives holding one RAID 1 logical drive, the other six unassigned.
// Serial numbers are invented.
const char* defaultMachineText() {
    return R"json({
  "facts": {
    "administrator": true
  },
  "controllers": [
    {
      "slot": 1,
      "serialNumber": "ZRN0000EMU01",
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
