#pragma once

#include <cstdint>

#include "common/map.h"
#include "common/string.h"

// The controller catalogue: raw identification to the library's code names.
// Each table is process-wide, built on first use and never rebuilt; lookups
// are exact and case-sensitive, and a miss gives an empty text. No lock: the
// callers run under the re-enumeration mutex.

typedef Common::map<Common::string, Common::string> ControllerIdentificationTable;

// Bus type number to its ATTR_VALUE_BUS_TYPE_ value; empty beyond 0..4.
Common::string BusTypeName(std::uint32_t busType);

// Decimal PCI identification, or a 16-character storage-system product id,
// to the ATTR_VALUE_CONTROLLER_NAME_ value. An unknown identification gives
// ATTR_VALUE_CONTROLLER_NAME_GENERIC while the generic-controller switch is
// on, else an empty text.
Common::string ControllerNameForId(const Common::string& identification);

// Code name to its ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_ value; empty for a
// name the catalogue does not hold.
Common::string ControllerFirmwareFamily(const Common::string& controllerName);

// The identification table itself, built when needed, for callers that list
// every code name in key order.
const ControllerIdentificationTable& ControllerIdentifications();

// The generic-controller switch: off at start; the capability-mask write
// sets it, the catalogue only reads it.
void SetGenericControllerSwitch(bool on);
bool GenericControllerSwitch();
