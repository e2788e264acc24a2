/*
 * Answers a signed control request by filling in a copy of it from the controller's JSON entry.
 * answerControllerCsmi checks the header, picks driverInformation, configuration or status by the
 * control code, and copies the buffer to the caller's output. These fillers write at fixed offsets
 * without checking them, so the size test before the call is what keeps them inside the buffer.
 * Fields that are missing or of the wrong type fall back to defaults and do not fail the request.
 */
#include "emulation/machine/kestrel/controller_csmi.h"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "emulation/machine/device_errors.h"
#include "schema/catalogue/hardware_ids.h"

namespace Emulator {

namespace {

using nlohmann::json;

// The header as used here holds its own length at 0, the signature at 4, the control code at 16,
// the return code at 20 and the body length at 24.
constexpr std::uint32_t kHeaderSize = 28;
constexpr char kSignature[8] = {'V', 'R', 'X', 'C', 'S', 'M', 'I', '\0'};
constexpr std::uint32_t kReturnSuccess = 0;
constexpr std::uint32_t kReturnBadRequest = 1;

// Smallest body of each request the driver answers.
constexpr std::uint32_t kDriverInformationBytes = 200;
constexpr std::uint32_t kConfigurationBytes = 196;
constexpr std::uint32_t kStatusBytes = 64;

// A negative number, a fraction or a number written as text also gives the fallback.
std::uint64_t numberOr(const json& object, const char* name, std::uint64_t fallback) {
    if (!object.is_object()) {
        return fallback;
    }
    const auto found = object.find(name);
    return found != object.end() && found->is_number_unsigned() ? found->get<std::uint64_t>() : fallback;
}

std::string textOr(const json& object, const char* name, const std::string& fallback) {
    if (!object.is_object()) {
        return fallback;
    }
    const auto found = object.find(name);
    return found != object.end() && found->is_string() ? found->get<std::string>() : fallback;
}

void put16(std::vector<std::uint8_t>& buffer, std::size_t offset, std::uint16_t value) {
    std::memcpy(buffer.data() + offset, &value, 2);
}

void put32(std::vector<std::uint8_t>& buffer, std::size_t offset, std::uint32_t value) {
    std::memcpy(buffer.data() + offset, &value, 4);
}

// Copies at most field - 1 bytes and writes no terminator, so the field must be zero beforehand.
// The 81-byte fields hold up to 80 characters.
void putText(std::vector<std::uint8_t>& buffer, std::size_t offset, const std::string& text, std::size_t field) {
    std::memcpy(buffer.data() + offset, text.data(), std::min(text.size(), field - 1));
}

// Gives an empty object for a missing section, so callers can look up fields without testing for
// it. The reference otherwise points into `controller` and lives only as long as that does.
const json& member(const json& controller, const char* name) {
    static const json empty = json::object();
    if (!controller.is_object()) {
        return empty;
    }
    const auto found = controller.find(name);
    return found != controller.end() && found->is_object() ? *found : empty;
}

std::uint32_t boardIdOf(const json& controller) {
    const json& pci = member(controller, "pci");
    const std::uint64_t vendor = numberOr(pci, "subsystemVendorId", Schema::HardwareIds::DefaultEmulatedControllerVendorId);
    const std::uint64_t device = numberOr(pci, "subsystemId", Schema::HardwareIds::DefaultEmulatedControllerSubsystemId);
    // Device in the high half, vendor in the low: 0x1234 and 0xABCD give 0x1234ABCD. An explicit
    // "boardId" overrides this.
    const std::uint32_t fromPci = static_cast<std::uint32_t>(((device & 0xFFFF) << 16) | (vendor & 0xFFFF));
    return static_cast<std::uint32_t>(numberOr(controller, "boardId", fromPci));
}

void driverInformation(const json& controller, std::vector<std::uint8_t>& buffer) {
    const json& driver = member(controller, "driver");
    putText(buffer, 28, textOr(driver, "name", "VrxCissE"), 81);
    std::istringstream version(textOr(driver, "version", "1.0.0.0"));
    for (std::size_t i = 0; i < 4; ++i) {
        long part = 0;
        char dot = 0;
        // Once a read fails the stream stays failed, so the remaining parts become 0: "2.5" gives
        // 2, 5, 0, 0 and "3.x.7" gives 3, 0, 0, 0.
        if (!(version >> part)) {
            part = 0;
        }
        version >> dot;
        put16(buffer, 190 + 2 * i, static_cast<std::uint16_t>(part));
    }
}

void configuration(const json& controller, const PciLocation& location, std::vector<std::uint8_t>& buffer) {
    const std::uint64_t slot = numberOr(controller, "slot", 255);
    put32(buffer, 40, boardIdOf(controller));
    put16(buffer, 44, slot >= 255 ? 0xFFFF : static_cast<std::uint16_t>(slot));
    buffer[46] = 4;  // array controller
    buffer[48] = static_cast<std::uint8_t>(location.bus);
    buffer[49] = static_cast<std::uint8_t>(location.device);
    buffer[50] = static_cast<std::uint8_t>(location.function);
    put16(buffer, 52, 1);
    put16(buffer, 54, static_cast<std::uint16_t>(location.domain));
    putText(buffer, 80, textOr(controller, "serialNumber", ""), 81);
}

void status(const json& controller, std::vector<std::uint8_t>& buffer) {
    put32(buffer, 28, controllerStatusCode(controller));
    put16(buffer, 36, static_cast<std::uint16_t>(numberOr(controller, "statusReason", 0)));
}

}  // namespace

std::uint32_t controllerStatusCode(const json& controller) {
    return static_cast<std::uint32_t>(numberOr(controller, "controllerStatus", 0));
}

bool answerControllerCsmi(const json& controller, const PciLocation& location, const void* in,
                          std::uint32_t inLength, void* out, std::uint32_t outLength, ControlAnswer& answer) {
    // A request that is too short or lacks the signature returns false with `answer` untouched;
    // past this point the result is true, even for an error.
    if (in == nullptr || inLength < kHeaderSize ||
        std::memcmp(static_cast<const std::uint8_t*>(in) + 4, kSignature, sizeof(kSignature)) != 0) {
        return false;
    }
    answer = ControlAnswer();
    std::vector<std::uint8_t> buffer(static_cast<const std::uint8_t*>(in), static_cast<const std::uint8_t*>(in) + inLength);
    std::uint32_t headerLength = 0;
    std::uint32_t code = 0;
    std::uint32_t body = 0;
    std::memcpy(&headerLength, buffer.data(), 4);
    std::memcpy(&code, buffer.data() + 16, 4);
    std::memcpy(&body, buffer.data() + 24, 4);
    // The sum is 64 bits wide because a body length near 0xFFFFFFFF would wrap in 32 and slip
    // under the length tests.
    const std::uint64_t total = static_cast<std::uint64_t>(body) + kHeaderSize;
    if (out == nullptr || headerLength != kHeaderSize || total > inLength || total > outLength) {
        answer.error = kErrorInvalidParameter;
        return true;
    }
    const std::uint32_t needed = code == 1 ? kDriverInformationBytes : code == 2 ? kConfigurationBytes
                                                                     : code == 3 ? kStatusBytes
                                                                                 : 0;
    // An unknown code or a request too short for its code still succeeds as a call: the return
    // code is 1 and the body goes back as it came.
    std::uint32_t returnCode = kReturnBadRequest;
    // The total includes the header, so code 2 passes from a body length of 196 - 28 = 168.
    if (needed != 0 && total >= needed) {
        // Clears what the caller sent, since the fillers leave gaps between their fields and
        // putText relies on zeros after the text.
        std::fill(buffer.begin() + kHeaderSize, buffer.end(), 0);
        if (code == 1) {
            driverInformation(controller, buffer);
        } else if (code == 2) {
            configuration(controller, location, buffer);
        } else {
            status(controller, buffer);
        }
        returnCode = kReturnSuccess;
    }
    put32(buffer, 20, returnCode);
    const std::uint32_t length = std::min<std::uint32_t>(static_cast<std::uint32_t>(buffer.size()), outLength);
    // The answer was built in a separate buffer, so nothing of the request is still needed if
    // `out` is the same memory as `in`.
    std::memcpy(out, buffer.data(), length);
    answer.ok = true;
    answer.returned = length;
    return true;
}

}  // namespace Emulator
