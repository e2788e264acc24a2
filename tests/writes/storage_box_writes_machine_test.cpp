// Host access and redundancy settings of an external storage system cabled
// to the emulated controller: each write through the library's full set-up,
// then the command log, the machine file and a fresh discovery.

#include "tests/writes/write_machine_fixture.h"

#include <string>
#include <vector>

#include "command/hostaccess/host_access_commands.h"
#include "operations/write/controller/allowed_controller_discovery.h"
#include "tests/operations/operations_test_support.h"
#include "schema/catalogue/hardware_ids.h"

namespace {

using namespace WriteTest;
using OperationsTest::Arguments;

const char* const kStorageSystem = "ATTR_VALUE_TYPE_STORAGE_SYSTEM";
const char* const kInitiator = "ATTR_VALUE_TYPE_INITIATOR";
const char* const kLogicalDrive = "ATTR_VALUE_TYPE_LOGICAL_DRIVE";
const char* const kBoxLun = "0100000100000000";  // the box's first controller

// One request to the box's first controller as the command log holds it.
struct BoxRequest {
    std::vector<std::uint8_t> cdb;   // 16 bytes
    std::vector<std::uint8_t> data;  // what the log kept of the data sent
};

std::vector<std::uint8_t> Bytes(const std::string& hex)
{
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

[[maybe_unused]] std::string Hex(const std::string& text)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned char c : text) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

[[maybe_unused]] std::uint32_t BigEndian(const std::vector<std::uint8_t>& bytes, std::size_t at, std::size_t width)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        value = value << 8 | bytes.at(at + i);
    }
    return value;
}

class StorageBoxWritesTest : public WriteMachineTest {
protected:
    // The default machine's controller cabled to a configured box of two
    // controllers in asymmetric active-active mode, with host modes, three
    // known initiators (two online) and a command log.
    static json BoxState0()
    {
        json drives = json::array();
        for (int bay = 1; bay <= 4; ++bay) {
            drives.push_back(json{{"bay", bay}, {"serialNumber", "ZRNBOXPD0" + std::to_string(bay)}, {"blocks", 585937500}});
        }
        json arrays = json::array({json{{"physicalDrives", json::array({0, 1})},
                                        {"logicalDrives", json::array({json{{"raid", "1"}, {"blocksPerDrive", 20480000}},
                                                                       json{{"raid", "1"}, {"blocksPerDrive", 20480000}}})}}});
        return json{{"productId", Schema::HardwareIds::ProductChalvornS1},
                    {"chassisSerialNumber", "ZRNBOX0001"},
                    {"firmwareVersion", "0215"},
                    {"currentMode", 0x08},
                    {"accessId", "ZRNHOSTS"},
                    {"supportedModes", 0x0B},
                    {"hostModes", json::array({json{{"number", 0}, {"name", "Default"}},
                                               json{{"number", 3}, {"name", "Windows"}},
                                               json{{"number", 7}, {"name", "Linux"}}})},
                    {"initiators", json::array({json{{"identifier", "5000000000000A01"}, {"online", true}},
                                                json{{"identifier", "5000000000000A02"}, {"online", false}},
                                                json{{"identifier", "5000000000000A03"}, {"online", true}}})},
                    {"hostRecords", json::array({json{{"hostMode", 3}, {"initiator", "5000000000000A01"}},
                                                 json{{"hostMode", 0}, {"initiator", "5000000000000A02"}},
                                                 json{{"hostMode", 7}, {"initiator", "5000000000000A03"}}})},
                    {"controllers", json::array({json{{"serialNumber", "ZRNBOXCA"}, {"slot", 0}, {"status", 0x04},
                                                      {"sas", true}, {"physicalDrives", drives}, {"arrays", arrays}},
                                                 json{{"serialNumber", "ZRNBOXCB"}, {"slot", 1}, {"status", 0x00}}})}};
    }

    void BoxMachine(const std::function<void(json& box)>& change = nullptr)
    {
        Machine([&](json& controller) {
            json box = BoxState0();
            if (change) {
                change(box);
            }
            controller["storageSystem"] = box;
        });
    }

    // A discovery that admits the box, then a whole refresh.
    void Discover()
    {
        OperationsTest::Perform<Operations::WriteAllowedControllerDiscovery>(
            OperationsTest::NewRoot(),
            {{"ATTR_NAME_MASK_TYPE", "ATTR_VALUE_MASK_TYPE_ENABLED"},
             {"ATTR_NAME_STORAGE_SYSTEM_NAME", "ATTR_VALUE_STORAGE_SYSTEM_NAME_CHALVORN_SAS_SFF"},
             {"ATTR_NAME_CONTROLLER_NAME", "ATTR_VALUE_CONTROLLER_NAME_CHALVORN_SAS"}});
        TestSupport::closeDriver();
        Refresh();
    }

    DevicePtr Box() { return First(kStorageSystem); }

    DevicePtr Initiator(const std::string& id)
    {
        for (const DevicePtr& initiator : All(kInitiator)) {
            if (Attr(initiator, "ATTR_NAME_INITIATOR_ID") == id) {
                return initiator;
            }
        }
        ADD_FAILURE() << "no initiator " << id;
        return DevicePtr();
    }

    json BoxState() { return ReadMachine()["controllers"][0]["storageSystem"]; }

    // The requests to the box's first controller since that point of the log.
    std::vector<BoxRequest> BoxSince(std::size_t from) const
    {
        std::vector<BoxRequest> requests;
        const json log = ReadMachine()["commandLog"];
        for (std::size_t i = from; i < log.size(); ++i) {
            const std::string input = log[i].value("input", "");
            if (input.size() < 2 * 56 || input.substr(2 * 28, 16) != kBoxLun) {
                continue;
            }
            BoxRequest request{Bytes(input.substr(2 * 40, 32)), Bytes(input.size() > 2 * 148 ? input.substr(2 * 148) : "")};
            requests.push_back(request);
        }
        return requests;
    }

    // Each request as "86/19" (ACCESS CONTROL with its service action) or
    // "26/D7" (BMIC read or write with its command).
    std::vector<std::string> Kinds(const std::vector<BoxRequest>& requests) const
    {
        std::vector<std::string> kinds;
        char buffer[8];
        for (const BoxRequest& r : requests) {
            if (r.cdb[0] == 0x86 || r.cdb[0] == 0x87) {
                std::snprintf(buffer, sizeof buffer, "%02X/%02X", r.cdb[0], r.cdb[1] & 0x1F);
            } else if (r.cdb[0] == 0x26 || r.cdb[0] == 0x27) {
                std::snprintf(buffer, sizeof buffer, "%02X/%02X", r.cdb[0], r.cdb[6]);
            } else {
                std::snprintf(buffer, sizeof buffer, "%02X", r.cdb[0]);
            }
            kinds.push_back(buffer);
        }
        return kinds;
    }

    std::vector<BoxRequest> Of(const std::vector<BoxRequest>& requests, std::uint8_t opcode, int action) const
    {
        std::vector<BoxRequest> found;
        for (const BoxRequest& r : requests) {
            const int second = (opcode == 0x26 || opcode == 0x27) ? r.cdb[6] : (r.cdb[1] & 0x1F);
            if (r.cdb[0] == opcode && second == action) {
                found.push_back(r);
            }
        }
        return found;
    }

    Core::OperationReturn Run(const DevicePtr& device, Core::DeviceOperation* operation,
                              const std::vector<std::pair<int, std::pair<std::string, std::string>>>& arguments = {})
    {
        Common::shared_ptr<Core::DeviceOperation> owned(operation);
        for (const auto& argument : arguments) {
            owned->AddArgument(static_cast<Core::DeviceOperation::EnAction>(argument.first),
                               argument.second.first.c_str(), Core::AttributeValue(argument.second.second.c_str()));
        }
        return device->PerformOperation(owned);
    }
};

TEST_F(StorageBoxWritesTest, TheBoxIsDiscoveredConfiguredWithItsInitiatorsAndOffersItsWrites)
{
    BoxMachine();
    Discover();
    const DevicePtr box = Box();
    ASSERT_TRUE(box);
    EXPECT_EQ(Attr(box, "ATTR_NAME_LOGICAL_DRIVE_COUNT"), "2");
    EXPECT_EQ(All(kLogicalDrive, box).size(), 2u);
    EXPECT_EQ(All("ATTR_VALUE_TYPE_PHYSICAL_DRIVE", box).size(), 4u);
    EXPECT_EQ(All(kInitiator, box).size(), 3u);
    EXPECT_EQ(Attr(box, "ATTR_NAME_SSP_STATE"), "ATTR_VALUE_SSP_STATE_DISABLED");
    for (const char* name : {"OPERATION_WRITE_MANAGE_BOX_NAME", "OPERATION_WRITE_CREATE_INITIATOR",
                             "OPERATION_WRITE_MANAGE_SSP_STATE", "OPERATION_WRITE_SET_ASYMMETRICAL_ACTIVE_ACTIVE_SUBMODE"}) {
        EXPECT_EQ(Refusal(box, name), "") << name;
    }
    EXPECT_EQ(Refusal(box, "OPERATION_WRITE_MANAGE_SSP_ACL"), "ATTR_VALUE_UNAVAILABLE_REASON_SSP_NOT_ENABLED");
    EXPECT_EQ(Refusal(All(kLogicalDrive, box)[0], "OPERATION_WRITE_SET_PREFERRED_PATH"), "");
}

} // namespace
