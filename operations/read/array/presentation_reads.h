/*
 * Declares one read operation per device kind, each joining Core::DeviceOperation to the schema
 * visitor interfaces of the types it serves. A class has one Visit override per interface, and two
 * of the classes serve two device types each. The members they share come from a macro that lives
 * only within this header. The array's own presentation read is registered by the function below
 * as well, but is defined in read_array_info.cpp.
 */
#pragma once

// The names under which a user sees an enclosure processor, an external
// storage system or a storage enclosure; the presentation reads of the other
// device kinds publish nothing and exist so every kind answers the family.

#include <cstdint>

#include "common/string.h"
#include "core/operation/device_operation.h"
#include "schema/adapter/host_bus_adapter.h"
#include "schema/controller/array_controller.h"
#include "schema/drive/physical_drive.h"
#include "schema/enclosure/enclosure_devices.h"
#include "schema/storage/storage_system.h"

namespace Operations {

// Opens a public section, so the Visit overrides written after the macro are public too. The using
// declaration keeps the base class's Visit overloads visible, which an override declared in the
// class would otherwise hide.
#define ZRN_PRESENTATION_BASE(NAME)                                        \
public:                                                                    \
    using Core::DeviceOperation::Visit;                                    \
    NAME();                                                                \
    Common::string GetName() const override;                               \
    std::int32_t GetKind() const override { return KIND_READ; }

class ReadArrayControllerPresentation : public Schema::VisitorArrayController, public Core::DeviceOperation {
    ZRN_PRESENTATION_BASE(ReadArrayControllerPresentation)
    Core::OperationReturn Visit(Schema::ArrayController& device) override;
};

class ReadFailedArrayControllerPresentation : public Schema::VisitorFailedArrayController,
                                              public Core::DeviceOperation {
    ZRN_PRESENTATION_BASE(ReadFailedArrayControllerPresentation)
    Core::OperationReturn Visit(Schema::FailedArrayController& device) override;
};

// One object answers for both types, so it must be registered under each type name separately.
class ReadHostBusAdapterPresentation : public Schema::VisitorHostBusAdapter,
                                       public Schema::VisitorNonKestrelController,
                                       public Core::DeviceOperation {
    ZRN_PRESENTATION_BASE(ReadHostBusAdapterPresentation)
    Core::OperationReturn Visit(Schema::HostBusAdapter& device) override;
    Core::OperationReturn Visit(Schema::NonKestrelController& device) override;
};

// As with the adapters, each of the two drive types needs its own registration row and its own
// override.
class ReadPhysicalDrivePresentation : public Schema::VisitorPhysicalDrive,
                                      public Schema::VisitorNonKestrelPhysicalDrive,
                                      public Core::DeviceOperation {
    ZRN_PRESENTATION_BASE(ReadPhysicalDrivePresentation)
    Core::OperationReturn Visit(Schema::PhysicalDrive& device) override;
    Core::OperationReturn Visit(Schema::NonKestrelPhysicalDrive& device) override;
};

// Names the processor by its product id, or "SEP" when no row matches.
class ReadSEPPresentation : public Schema::VisitorSEP, public Core::DeviceOperation {
    ZRN_PRESENTATION_BASE(ReadSEPPresentation)
    Core::OperationReturn Visit(Schema::SEP& device) override;
};

class ReadStorageSystemPresentation : public Schema::VisitorStorageSystem, public Core::DeviceOperation {
    ZRN_PRESENTATION_BASE(ReadStorageSystemPresentation)
    Core::OperationReturn Visit(Schema::StorageSystem& device) override;
};

// Looks up the exact product id first and the module family second.
class ReadStorageEnclosurePresentation : public Schema::VisitorStorageEnclosure, public Core::DeviceOperation {
    ZRN_PRESENTATION_BASE(ReadStorageEnclosurePresentation)
    Core::OperationReturn Visit(Schema::StorageEnclosure& device) override;
};

#undef ZRN_PRESENTATION_BASE

// Registers the eight presentation reads with their device types; later
// calls do nothing.
void RegisterPresentationOperations();

} // namespace Operations
