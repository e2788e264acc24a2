/*
 * Turns the buffer address and size arguments of an operation into a pointer and a 32-bit length,
 * publishing a status that names the argument at fault when one is missing or unusable.
 */
#include "operations/write/firmware/image_arguments.h"

#include "core/operation/buffer_registry.h"
#include "operations/common/operation_helpers.h"

namespace Operations {

namespace {

const char* const kAddress = "ATTR_NAME_BUFFER_ADDRESS";
const char* const kSize = "ATTR_NAME_BUFFER_SIZE";

} // namespace

bool HasBufferArguments(const Core::DeviceOperation& operation, Core::OperationReturn* result)
{
    bool present = true;
    // Goes on after a missing argument, so both are published if both are absent.
    for (const char* name : {kAddress, kSize}) {
        if (!operation.HasArgument(name)) {
            PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_MISSING", name, result);
            present = false;
        }
    }
    return present;
}

const std::uint8_t* CallerBuffer(const Core::DeviceOperation& operation, std::uint64_t largest, std::uint32_t* size,
                                 Core::OperationReturn* result)
{
    // Callers need not have checked presence beforehand. On each null return *size is left
    // unwritten, so test the pointer first.
    if (!HasBufferArguments(operation, result)) {
        return nullptr;
    }
    // Read wide: a size beyond 32 bits must not wrap to a small one.
    const std::uint64_t asked = StringToUInt64Value(operation.GetArgumentString(kSize));
    // The last test protects the narrowing below even when a caller passes a larger limit:
    // 4,294,967,297 would otherwise become 1.
    if (asked == 0 || asked > largest || asked > 0xFFFFFFFFull) {
        PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_INVALID", kSize, result);
        return nullptr;
    }
    const std::uint8_t* buffer =
        Core::RegisteredBufferAt(StringToUInt64Value(operation.GetArgumentString(kAddress)), asked);
    if (buffer == nullptr) {
        PublishArgumentStatus("ATTR_VALUE_STATUS_ARGUMENT_INVALID", kAddress, result);
        return nullptr;
    }
    *size = static_cast<std::uint32_t>(asked);
    return buffer;
}

} // namespace Operations
