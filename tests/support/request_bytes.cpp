/*
 * Answers requests from a table keyed by command byte, packs command blocks, returns sense bytes
 * and formats or stores raw values. Copies into a request's buffer are cut to the smaller of the
 * source and the length the request states, so that length must be the buffer's real size. The
 * functions share no state and need no order.
 */
#include "tests/support/request_bytes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace TestSupport {

void answerBmic(const AnswerTable& answers, std::uint32_t subCode, _DEXMO_BMIC_REQUEST& request,
                std::uint16_t shortStatus)
{
    request.scsiStatus = 0;
    request.commandStatus = 0;
    request.senseLength = 0;
    // Other sub-codes end with the cleared status, without a table lookup or a change to the data.
    if (subCode != 1) {
        return;
    }
    AnswerTable::const_iterator answer = answers.find(request.command);
    if (answer == answers.end()) {
        request.commandStatus = 4;
        return;
    }
    const std::uint32_t copied = std::min<std::uint32_t>(static_cast<std::uint32_t>(answer->second.size()),
                                                         request.dataLength);
    if (copied > 0 && request.dataBuffer != nullptr) {
        std::memcpy(request.dataBuffer, answer->second.data(), copied);
    }
    // An 8-byte answer to a 16-byte request fills the first 8 bytes, leaves the rest as they were
    // and sets shortStatus; a longer answer is cut without an error.
    if (copied < request.dataLength) {
        request.commandStatus = shortStatus;
    }
}

std::array<std::uint8_t, 10> bmicCdb(bool read, std::uint16_t unit, std::uint32_t block, std::uint8_t command,
                                     std::uint32_t transfer)
{
    // Unit 0x0123 puts 0x23 in byte 1 and 0x01 in byte 9.
    return {static_cast<std::uint8_t>(read ? 0x26 : 0x27),
            static_cast<std::uint8_t>(unit & 0xFF),
            static_cast<std::uint8_t>(block >> 24),
            static_cast<std::uint8_t>(block >> 16),
            static_cast<std::uint8_t>(block >> 8),
            static_cast<std::uint8_t>(block),
            command,
            static_cast<std::uint8_t>((transfer >> 8) & 0xFF),
            static_cast<std::uint8_t>(transfer & 0xFF),
            static_cast<std::uint8_t>(unit >> 8)};
}

void returnSense(const std::vector<std::uint8_t>& sense, void* buffer, std::uint32_t& length)
{
    const std::uint32_t copied = std::min<std::uint32_t>(static_cast<std::uint32_t>(sense.size()), length);
    if (copied > 0 && buffer != nullptr) {
        std::memcpy(buffer, sense.data(), copied);
    }
    length = copied;
}

void put32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value)
{
    // Value 0x11223344 at offset 2 of four bytes stores 44 33 only.
    for (std::size_t i = 0; i < 4 && offset + i < bytes.size(); ++i) {
        bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

std::string hex(const std::uint8_t* bytes, std::size_t count)
{
    std::string text;
    // Room for a space, two digits and the terminator.
    char part[4];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(part, sizeof part, i == 0 ? "%02x" : " %02x", bytes[i]);
        text += part;
    }
    return text;
}

}  // namespace TestSupport
