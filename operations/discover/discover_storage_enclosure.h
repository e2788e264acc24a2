#pragma once

// Finds the drive enclosures of a local array controller or an external box
// by probing its buses, and keeps one storage enclosure per enclosure key.
// Behind a plain SAS adapter the enclosures are its expanders' processors.

#include <cstdint>

#include "common/string.h"
#include "core/device/device.h"
#include "core/operation/device_operation.h"
#include "schema/adapter/host_bus_adapter.h"
#include "schema/controller/array_controller.h"
#include "schema/storage/storage_system.h"

namespace Operations {

class DiscoverStorageEnclosure : public Core::DeviceOperation,
                                 public Schema::VisitorArrayController,
                                 public Schema::VisitorStorageSystem,
                                 public Schema::VisitorHostBusAdapter {
public:
    using Core::DeviceOperation::Visit;
    DiscoverStorageEnclosure();
    Common::string GetName() const override;
    std::int32_t GetKind() const override;

    Core::OperationReturn Visit(Schema::ArrayController& controller) override;
    Core::OperationReturn Visit(Schema::StorageSystem& storageSystem) override;
    Core::OperationReturn Visit(Schema::HostBusAdapter& adapter) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

// The product id of the maker's enclosure evaluation board, which counts as
// an enclosure behind controllers of one firmware family.
const Common::string& EvaluationBoardProductId();

// Fan, power-supply and temperature values of an enclosure's alarm bytes,
// and the overall status of such values: a failed fan or a critical
// temperature is critical whatever else is degraded.
struct EnclosureHealth {
    Common::string fan;
    Common::string powerSupply;
    Common::string temperature;
};
EnclosureHealth ReadEnclosureHealth(std::uint8_t alarm, std::uint8_t temperature, std::uint8_t validBits);
Common::string EnclosureStatus(const EnclosureHealth& health);

// The unit serial number of a page 0x80 read into a buffer of `length`
// bytes: the length byte's characters, never past the buffer, up to the
// first NUL, without blanks, tabs and line ends at either end.
Common::string EnclosureSerialFromPage80(const unsigned char* page, std::size_t length);

} // namespace Operations
