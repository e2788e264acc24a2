#pragma once

// The image or record buffer a caller names with ATTR_NAME_BUFFER_ADDRESS and
// ATTR_NAME_BUFFER_SIZE, checked before anything is sent.

#include <cstdint>

#include "core/operation/device_operation.h"
#include "core/operation/operation_return.h"

namespace Operations {

// A missing address, then a missing size, is ATTR_VALUE_STATUS_ARGUMENT_MISSING
// (the later report replaces the earlier). A size of 0 or above `largest` is
// ATTR_VALUE_STATUS_ARGUMENT_INVALID naming the size; an address that is not
// the start of a registered buffer (buffer_registry.h) of at least that size
// names the address. Answers the buffer, or null with the result published.
const std::uint8_t* CallerBuffer(const Core::DeviceOperation& operation, std::uint64_t largest, std::uint32_t* size,
                                 Core::OperationReturn* result);

// The missing-argument reports alone, in the same order; true when both are there.
bool HasBufferArguments(const Core::DeviceOperation& operation, Core::OperationReturn* result);

// The one BMIC request carries 16 bits of transfer length.
constexpr std::uint64_t kLargestBmicImage = 65535;

} // namespace Operations
