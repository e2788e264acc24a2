#pragma once

// The byte work of the stand-in back ends' answers.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "driver/api/dexmo_types.h"

namespace TestSupport {

// BMIC answers by command byte.
typedef std::map<std::uint8_t, std::vector<std::uint8_t>> AnswerTable;

// Answers a BMIC request from the table with status and sense cleared: a
// read (sub-code 1) copies at most its buffer's length; one whose command has
// no answer ends with command status 4, one whose answer is shorter than its
// buffer with shortStatus.
void answerBmic(const AnswerTable& answers, std::uint32_t subCode, _DEXMO_BMIC_REQUEST& request,
                std::uint16_t shortStatus);

// The command block a BMIC request goes to the controller in: a read (0x26)
// or write (0x27) of unit, block, command and transfer length.
std::array<std::uint8_t, 10> bmicCdb(bool read, std::uint16_t unit, std::uint32_t block, std::uint8_t command,
                                     std::uint32_t transfer);

// Copies sense into a request's buffer, at most the length it offers, and
// sets that length to what was copied.
void returnSense(const std::vector<std::uint8_t>& sense, void* buffer, std::uint32_t& length);

// Writes a 32-bit little-endian value; bytes past the end are dropped.
void put32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value);

// "0a 1b ..." of the bytes.
std::string hex(const std::uint8_t* bytes, std::size_t count);

template <class Bytes>
std::string hex(const Bytes& bytes)
{
    return hex(bytes.data(), bytes.size());
}

}  // namespace TestSupport
