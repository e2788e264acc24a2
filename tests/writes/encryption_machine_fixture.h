/*
 * Writes a machine file with an encryption object, lets a test run service calls against it, and
 * decodes the logged commands back into fields to compare. A test notes the log's size, makes a
 * call, then hands that size to EncryptionSince or OnlySince to get what was logged from there on.
 * The login cache is static and shared by separate Encryption objects, so it is emptied before and
 * after each test.
 */
#pragma once

// An encrypting controller on an emulated machine: its encryption requests
// as the command log holds them (secrets masked), logins through the
// service, and the stand-in's calendar moved on.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "operations/write/encryption/encryption.h"
#include "emulation/win32/clock.h"
#include "write_machine_fixture.h"

namespace WriteTest {

constexpr const char* kCryptoOfficer = "Crypt0#Officer7";
constexpr const char* kUser = "Us3r#Passw0rd";

// One encryption request of the command log.
struct EncryptionRequest {
    bool write;
    unsigned sub;
    unsigned asked;
    std::string data;  // hexadecimal from the data's first byte

    // Offset and length count bytes, two digits each, so Field(16, 4) takes digits 32 to 39. An
    // offset past the end makes substr throw.
    std::string Field(std::size_t offset, std::size_t length) const { return data.substr(2 * offset, 2 * length); }
    std::uint32_t DWord(std::size_t offset) const
    {
        std::uint32_t value = 0;
        // The lowest byte is stored first, so the loop runs from the last byte down: 07 00 00 00
        // gives 7. A masked byte makes stoul throw, so read those with Field.
        for (int i = 3; i >= 0; --i) {
            value = (value << 8) | static_cast<std::uint32_t>(std::stoul(data.substr(2 * (offset + i), 2), nullptr, 16));
        }
        return value;
    }
};

inline std::string Masked(std::size_t bytes) { return std::string(2 * bytes, 'x'); }
inline std::string Zeros(std::size_t bytes) { return std::string(2 * bytes, '0'); }

inline std::string Hex(const std::string& text, bool upper)
{
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string hex;
    for (unsigned char c : text) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

inline std::string FileText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

class EncryptionMachineTest : public WriteMachineTest {
protected:
    void SetUp() override
    {
        WriteMachineTest::SetUp();
        Encryption::EmptyLoginCache();
    }
    void TearDown() override
    {
        Encryption::EmptyLoginCache();
        WriteMachineTest::TearDown();
    }

    // The default machine with an encrypting controller whose crypto officer
    // and user passwords are set; `change` adjusts its "encryption" object.
    void EncryptingMachine(const std::function<void(json& encryption, json& controller)>& change = nullptr,
                           bool logged = true)
    {
        Machine(
            [&](json& controller) {
                json& encryption = controller["encryption"];
                encryption = json{{"cryptoOfficerPassword", kCryptoOfficer}, {"userPassword", kUser}};
                if (change) {
                    change(encryption, controller);
                }
            },
            logged);
        Refresh();
    }

    json EncryptionState() { return ReadMachine()["controllers"][0]["encryption"]; }

    std::vector<EncryptionRequest> EncryptionSince(std::size_t from) const
    {
        std::vector<EncryptionRequest> requests;
        const json log = ReadMachine()["commandLog"];
        for (std::size_t i = from; i < log.size(); ++i) {
            const std::string input = log[i].value("input", "");
            // Skipping shorter inputs first keeps the substr calls below in range.
            if (input.size() < 2 * 148 || input.substr(2 * 46, 2) != "1e") {
                continue;
            }
            const std::string first = input.substr(2 * 40, 2);
            if (first != "26" && first != "27") {
                continue;
            }
            EncryptionRequest request;
            request.write = first == "27";
            // The sub-command and the size asked for are stored highest byte first, unlike the
            // words in the data, so their digits convert directly: 00000014 is 20 and 0200 is 512.
            request.sub = static_cast<unsigned>(std::stoul(input.substr(2 * 42, 8), nullptr, 16));
            request.asked = static_cast<unsigned>(std::stoul(input.substr(2 * 47, 4), nullptr, 16));
            request.data = input.substr(2 * 148);
            requests.push_back(request);
        }
        return requests;
    }

    // The one encryption request since that point of the log.
    EncryptionRequest OnlySince(std::size_t from)
    {
        const std::vector<EncryptionRequest> requests = EncryptionSince(from);
        EXPECT_EQ(requests.size(), 1u);
        // EXPECT_EQ does not stop the test, so an empty result still yields 512 zero bytes for the
        // caller's Field and DWord calls.
        return requests.empty() ? EncryptionRequest{false, 0, 0, std::string(1024, '0')} : requests.back();
    }

    bool LoginAs(std::uint32_t role, const char* password)
    {
        // A successful Login empties the string it is given, so it gets a copy here.
        Common::string text(password);
        return Encryption(Controller()).Login(role, text);
    }

    static Core::OperationReturn Fresh() { return Core::OperationReturn("ATTR_VALUE_STATUS_SUCCESS"); }

    static void AdvanceSeconds(std::uint64_t seconds) { Win32Clock::advance(seconds * 1000); }
};

} // namespace WriteTest
