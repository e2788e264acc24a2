#pragma once

// The registration groups of the library's modules. Each group enters, once
// per process, the device types and operation creators of its module into
// the registration tables (core/operation/registration.h); enabling the pairs
// is left to the front end's set-up. A group registers an operation class
// only once the class's visit is real, so a group whose classes have not
// landed yet registers nothing, and the front end's enabling of its pairs
// does nothing.

// Modules that core cannot link (the operations are built above the device
// classes) hand each group the function that enters their rows. A group
// runs the rows attached to it when it first runs, in attaching order; rows
// attached to a group that has run already are entered at once. A group
// takes any number of them; one already attached is kept once (true). A null
// function or an unknown group is refused (false) and counted: the library
// set-up fails while any attach was refused, so no module is dropped
// unnoticed.
enum RegistrationGroup {
    REGISTRATION_GROUP_DISCOVERY,
    REGISTRATION_GROUP_WRITE,
    REGISTRATION_GROUP_FIRMWARE,
    REGISTRATION_GROUP_CACHE,
    REGISTRATION_GROUP_PRESENTATION
};
typedef void (*RegistrationRows)();
bool AttachRegistrationRows(RegistrationGroup group, RegistrationRows rows);
// How many attaches this process refused.
int RefusedRegistrationRows();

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
