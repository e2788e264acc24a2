#pragma once

// The registration groups of the library's modules. Each group enters, once
// per process, the device types and operation creators of its module into
// the registration tables (core/operation/registration.h); enabling the pairs
// is left to the front end's set-up. A group registers an operation class
// only once the class's visit is real, so a group whose classes have not
// landed yet registers nothing, and the front end's enabling of its pairs
// does nothing.

// Discover, read and association operations, and the writes that steer
// discovery (allowed controllers, capability masks, re-enumeration, blink,
// bus rescan, raw commands).
void RegisterDiscoveryOperations();

// The configuration write operations and the two enclosure-processor reads.
void RegisterWriteOperations();

// Firmware flash, NVRAM, ROM image, soft reset and the other firmware-group
// operations.
void RegisterFirmwareOperations();

// The command cache's operations (cache settings, serialization, virtual
// state, transaction options).
void RegisterCacheOperations();

// The presentation reads of storage systems, controllers, arrays, drives and
// enclosures.
void RegisterPresentationOperations();

// True once the named group has run in this process.
bool DiscoveryOperationsRegistered();
bool WriteOperationsRegistered();
bool FirmwareOperationsRegistered();
bool CacheOperationsRegistered();
bool PresentationOperationsRegistered();
