#pragma once

// Where a controller sits in the server, from the host-device record the
// array-controller back end reports: driver attributes, PCI location, the
// slot attributes of the three slot-location forms, the blade slot, the
// subsystem id and the slot suffix of one controller model.

#include <cstdint>

#include "common/string.h"
#include "core/device/device.h"
#include "driver/api/dexmo_types.h"
#include "schema/catalogue/hardware_ids.h"

// The one model whose slot reads with a "b" after the number.
constexpr std::uint32_t kSlotSuffixSubsystemId =
    Schema::HardwareIds::PciIdentification(Schema::HardwareIds::MakerSecondVendorId, 0x409D);

// The fields of the record that discovery reads, by their byte offsets.
struct HostDeviceFields {
    std::uint32_t busType;   // 0 ISA, 1 EISA, 2 PCI, 3 SCSI, 4 Fibre
    std::uint32_t slotForm;  // 0 cell-based, 1 standard slot, 2 blade
    // Slot, cabinet, cell or blade, I/O cabinet or root port, I/O bay or
    // mezzanine information, I/O chassis; 255 = unknown.
    std::uint16_t slotWords[6];
    std::uint32_t eisaBoardId;
    std::uint32_t pciSubsystemId;
    std::uint16_t pciDomain;  // 0xFFFF = unknown
    std::uint8_t pciBus;      // 255 = unknown, likewise device and function
    std::uint8_t pciDevice;
    std::uint8_t pciFunction;
    std::uint16_t bladeSlot;  // 255 = none
    std::uint16_t lockupCode; // 0 = none
    Common::string driverVersion;
    Common::string driverName;
    std::uint8_t driverSupportsFlindaro;
    std::uint8_t driverEnablesFlindaro;
};

HostDeviceFields ReadHostDeviceFields(const _DEXMO_HOST_DEVICE_INFO& record);

// Driver version, name, the two feature flags and the bus type (local
// controllers only).
void PublishDriverAttributes(Core::Device& controller, const HostDeviceFields& fields);

// Blade slot, PCI location and the slot attributes of the record's form.
void PublishLocationAttributes(Core::Device& controller, const HostDeviceFields& fields);

// ATTR_NAME_SUBSYSTEM_ID in decimal, then the slot suffix of the one model.
void PublishSubsystemId(Core::Device& controller, std::uint32_t subsystemId);
