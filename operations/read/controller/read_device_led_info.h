#pragma once

// How the identify period of a controller's drives stands: the duration it
// was set for, how much of it has passed and how many drives are blinking.
// The answer goes to the result only; the controller is left untouched.

#include <cstdint>

#include "common/string.h"
#include "core/operation/device_operation.h"
#include "schema/controller/array_controller.h"

namespace Operations {

class ReadDeviceLEDInfo : public Schema::VisitorArrayController, public Core::DeviceOperation {
public:
    using Core::DeviceOperation::Visit;
    ReadDeviceLEDInfo();
    Common::string GetName() const override;
    // Run on demand, never by the enumeration's read pass.
    std::int32_t GetKind() const override;

    Core::OperationReturn Visit(Schema::ArrayController& controller) override;
};

// The count of non-zero per-drive bytes of a maintenance answer of `length`
// bytes, drives `first` up to `maxDrives`; bytes beyond the answer count as 0.
std::uint32_t CountIdentifyingDrives(const unsigned char* answer, std::uint32_t length, std::uint16_t maxDrives,
                                     std::uint16_t first);

} // namespace Operations
