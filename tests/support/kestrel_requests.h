#pragma once

// Requests straight to an emulated controller, built as the library's
// pass-through builds them: the 10-byte BMIC block and a request over a data
// buffer that carries the answer back.

#include <cstdint>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "emulation/machine/kestrel/kestrel_controller.h"
#include "tests/support/structure_fields.h"

namespace TestSupport {

// Read 0x26 or write 0x27: the unit in bytes 1 (low) and 9 (high), the block
// field big-endian in 2-5, the command in 6, the transfer length in 7-8.
inline std::vector<std::uint8_t> bmicCdb(bool write, std::uint8_t command, std::uint16_t unit, std::uint32_t block,
                                         std::uint16_t length)
{
    return {static_cast<std::uint8_t>(write ? 0x27 : 0x26), static_cast<std::uint8_t>(unit),
            static_cast<std::uint8_t>(block >> 24), static_cast<std::uint8_t>(block >> 16),
            static_cast<std::uint8_t>(block >> 8), static_cast<std::uint8_t>(block), command,
            static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length),
            static_cast<std::uint8_t>(unit >> 8)};
}

struct KestrelReply {
    Emulator::ScsiResult result;
    std::vector<std::uint8_t> data;
};

// The request with its data (none when empty); the data as the controller
// left it comes back with the result.
inline KestrelReply sendKestrel(Emulator::KestrelController& controller, std::vector<std::uint8_t> cdb,
                                Emulator::DataDirection direction, std::vector<std::uint8_t> data)
{
    Emulator::ScsiRequest request;
    request.cdb = cdb.data();
    request.cdbLength = cdb.size();
    request.direction = direction;
    request.data = data.empty() ? nullptr : data.data();
    request.dataLength = data.size();
    KestrelReply reply{controller.execute(request), std::move(data)};
    return reply;
}

// A BMIC read or write of the data's length.
inline KestrelReply sendBmic(Emulator::KestrelController& controller, bool write, std::uint8_t command,
                             std::uint16_t unit, std::uint32_t block, std::vector<std::uint8_t> data)
{
    const auto length = static_cast<std::uint16_t>(data.size());
    return sendKestrel(controller, bmicCdb(write, command, unit, block, length),
                       write ? Emulator::DataDirection::ToDevice : Emulator::DataDirection::FromDevice,
                       std::move(data));
}

// A request the controller refused as an illegal request: CHECK CONDITION
// through the target, fixed-format sense with key 5 and the ASC, nothing changed.
inline void ExpectIllegalRequest(const Emulator::ScsiResult& r, std::uint8_t asc)
{
    EXPECT_EQ(r.scsiStatus, Emulator::ScsiStatusCheckCondition);
    EXPECT_EQ(r.commandStatus, Emulator::CommandStatus::TargetStatus);
    ASSERT_EQ(r.sense.size(), 18u);
    EXPECT_EQ(r.sense[0], 0x70);
    EXPECT_EQ(r.sense[2] & 0x0F, 0x05);
    EXPECT_EQ(r.sense[12], asc);
    EXPECT_FALSE(r.stateChanged);
}

// The names the emulated controller's tests write with: a test file takes
// them all with `using namespace TestSupport::KestrelNames;` and declares
// only its own further ones. A name that means another thing in some test
// file (a Reply of its own) stays out: the two would be ambiguous there.
namespace KestrelNames {
using Emulator::DataDirection;
using Emulator::KestrelController;
using Emulator::ScsiRequest;
using Emulator::ScsiResult;
using nlohmann::json;
using TestSupport::ExpectIllegalRequest;
using TestSupport::fieldOffset;
using TestSupport::fieldValue;
using TestSupport::setFieldValue;
using Bytes = std::vector<std::uint8_t>;
}  // namespace KestrelNames

}  // namespace TestSupport
