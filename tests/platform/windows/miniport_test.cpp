// Requests through a controller's SCSI port reach the emulated controller in
// the miniport driver's wire form.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "machine_fixture.h"
#include "platform/windows/os/windows_os.h"

namespace MiniportTestFile {

namespace {

// Sends CISS pass-through requests to port 0 and checks what the emulated miniport answers.
// passThrough lays out one buffer that serves as both input and output, send issues it, and the
// answer is then read from the same bytes: the driver's return code at 20, the SCSI status at 76,
// the command status at 78 and the data from 148. The machine file has to be written before the
// first send, as it sets the faults and the log the tests look at.
constexpr DWORD kMiniport = 0x4D008;

// A CISS pass-through of a 6-byte CDB with an n-byte data area.
std::vector<std::uint8_t> passThrough(const std::vector<std::uint8_t>& cdb, std::uint32_t direction, std::uint32_t n) {
    // A 28-byte header, 120 bytes of request and the data area add up to 148 + n. With n = 36 the
    // buffer is 184 bytes and the length field says 156, the part after the header.
    std::vector<std::uint8_t> buffer(148 + n, 0);
    const std::uint32_t header[] = {28};
    std::memcpy(buffer.data(), header, 4);
    std::memcpy(buffer.data() + 4, "VRXCISS", 8);
    const std::uint32_t timeout = 180, code = 2, length = 120 + n;
    std::memcpy(buffer.data() + 12, &timeout, 4);
    std::memcpy(buffer.data() + 16, &code, 4);
    std::memcpy(buffer.data() + 24, &length, 4);
    buffer[36] = 180;
    buffer[38] = static_cast<std::uint8_t>(cdb.size());
    // The command block has bytes 40 to 55, so more than 16 bytes would run into the direction at
    // 56.
    std::memcpy(buffer.data() + 40, cdb.data(), cdb.size());
    std::memcpy(buffer.data() + 56, &direction, 4);
    return buffer;
}

// The driver's own result, apart from the BOOL of DeviceIoControl: send can succeed while this
// holds 5.
std::uint32_t returnCode(const std::vector<std::uint8_t>& buffer) {
    std::uint32_t code;
    std::memcpy(&code, buffer.data() + 20, 4);
    return code;
}

class Miniport : public MachineTest {
protected:
    BOOL send(std::vector<std::uint8_t>& buffer) {
        OperatingSystem::ScsiPortHandle port(0);
        EXPECT_TRUE(port.valid());
        DWORD returned = 0;
        const DWORD size = static_cast<DWORD>(buffer.size());
        return DeviceIoControl(port.handle(), kMiniport, buffer.data(), size, buffer.data(), size, &returned, nullptr);
    }
};

TEST_F(Miniport, InquiryReachesTheControllerAndShowsInTheLog) {
    writeMachine([](nlohmann::json& m) { m["commandLog"] = nlohmann::json::array(); });
    std::vector<std::uint8_t> buffer = passThrough({0x12, 0, 0, 0, 36, 0}, 1, 36);
    ASSERT_TRUE(send(buffer));
    EXPECT_EQ(returnCode(buffer), 0u);
    EXPECT_EQ(buffer[76], 0);            // SCSI status
    EXPECT_EQ(buffer[78] | buffer[79] << 8, 0);  // command status
    const std::string vendor(reinterpret_cast<const char*>(buffer.data() + 148 + 8), 8);
    // The data area went out as zeros, so one other byte among the eight shows that the controller
    // filled it.
    EXPECT_NE(vendor.find_first_not_of(std::string(1, '\0')), std::string::npos);

    const nlohmann::json log = readMachine()["commandLog"];
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["controlCode"], kMiniport);
    EXPECT_EQ(log[0]["result"], "ok");
}

TEST_F(Miniport, DriverReturnCodeAndBusyFromTheMachineFile) {
    writeMachine([](nlohmann::json& m) {
        m["faults"] = {{{"controlCode", kMiniport}, {"busy", 1}}, {{"controlCode", kMiniport}, {"returnCode", 5}, {"times", 1}}};
    });
    std::vector<std::uint8_t> buffer = passThrough({0x12, 0, 0, 0, 36, 0}, 1, 36);
    EXPECT_FALSE(send(buffer));
    EXPECT_EQ(GetLastError(), ERROR_BUSY);
    ASSERT_TRUE(send(buffer));
    EXPECT_EQ(returnCode(buffer), 5u);
    // The buffer still holds the 5 of the last answer, so a 0 afterwards shows that the field is
    // written again.
    ASSERT_TRUE(send(buffer));
    EXPECT_EQ(returnCode(buffer), 0u);
}

TEST_F(Miniport, ADelayForTheWritesAfterTheFirstNDelaysOnlyThose) {
    writeMachine([](nlohmann::json& m) { m["faults"] = {{{"afterWrites", 1}, {"delayMs", 1000}}}; });
    // A BMIC read (identify) and a BMIC write (0x99, refused for its empty data: a write all the same).
    std::vector<std::uint8_t> read = passThrough({0x26, 0, 0, 0, 0, 0, 0x11, 0x02, 0x00, 0}, 1, 512);
    std::vector<std::uint8_t> write = passThrough({0x27, 0, 0, 0, 0, 0, 0x99, 0x00, 0x00, 0}, 4, 0);
    const auto took = [this](std::vector<std::uint8_t>& buffer) {
        const std::uint64_t start = Win32Clock::nowMilliseconds();
        EXPECT_TRUE(send(buffer));
        return Win32Clock::nowMilliseconds() - start;
    };
    // A read leaves afterWrites at 1; the first write takes it to 0, and the two writes after it
    // are delayed.
    EXPECT_LT(took(read), 1000u);
    EXPECT_LT(took(write), 1000u) << "the first write goes through";
    EXPECT_GE(took(write), 1000u);
    EXPECT_GE(took(write), 1000u);
    EXPECT_LT(took(read), 1000u) << "reads are never delayed";
    EXPECT_EQ(readMachine()["faults"][0]["afterWrites"], 0);
}

TEST_F(Miniport, MalformedRequestsAreRefusedWithoutOverrun) {
    writeMachine();
    // A body length past the buffer: refused, nothing read beyond it.
    std::vector<std::uint8_t> buffer = passThrough({0x12, 0, 0, 0, 36, 0}, 1, 36);
    // Adding the 28-byte header to this in 32 bits would wrap to 12, which looks as if it fits the
    // 184-byte buffer.
    const std::uint32_t tooLong = 0xFFFFFFF0u;
    std::memcpy(buffer.data() + 24, &tooLong, 4);
    EXPECT_FALSE(send(buffer));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    // Another signature: the driver answers with a non-zero return code.
    buffer = passThrough({0x12, 0, 0, 0, 36, 0}, 1, 36);
    std::memcpy(buffer.data() + 4, "VRXCSMI", 8);
    ASSERT_TRUE(send(buffer));
    EXPECT_NE(returnCode(buffer), 0u);

    std::vector<std::uint8_t> shortBuffer(10, 0);
    EXPECT_FALSE(send(shortBuffer));
}

}  // namespace

}  // namespace MiniportTestFile
