// Plaintext logical drives on an emulated encrypting controller: what the
// capability asks for, the login the creation makes and ends, and the key
// command that follows each new volume.

#include "operations/write/create/create_logical_drive.h"
#include "operations/write/encryption/encryption.h"
#include "schema/controller/array_controller.h"
#include "write_machine_fixture.h"

namespace PlaintextVolumeMachineTestFile {

using namespace WriteTest;

namespace {

// The two passwords TwoDrives puts into the emulated controller. The first is used with role
// number 0 in Login, the second with role number 1.
const char* const kCryptoOfficer = "Crypt0#Officer7";
const char* const kUser = "Us3r#Passw0rd";
const char* const kCreate = "OPERATION_WRITE_CREATE_LOGICAL_DRIVE";
const char* const kPlaintext = "ATTR_NAME_ENCRYPTION_CREATE_PLAINTEXT_VOLUME";

// A configuration or encryption write of the command log.
struct Write {
    // WritesOf keeps only commands 0x51 and 0x1E, so no other value appears here.
    int command;
    unsigned sub;
    std::string data;  // hexadecimal from the data's first byte

    // Reads four data bytes, least significant first. Each byte is two hexadecimal digits, hence
    // the doubled offset; the loop starts at the highest byte and shifts it up as lower ones
    // arrive. For example, "10000000" gives 0x10, that is 16. Data that ends before the offset
    // makes substr or stoul throw, which fails the test.
    std::uint32_t DWord(std::size_t offset) const
    {
        std::uint32_t value = 0;
        for (int i = 3; i >= 0; --i) {
            value = (value << 8) | static_cast<std::uint32_t>(std::stoul(data.substr(2 * (offset + i), 2), nullptr, 16));
        }
        return value;
    }
};

class PlaintextVolumeTest : public WriteMachineTest {
protected:
    void SetUp() override
    {
        WriteMachineTest::SetUp();
        // A login outlives the Encryption object that made it, so one left by an earlier test
        // would change what the capability offers here. The cache is emptied on both sides of each
        // test.
        Encryption::EmptyLoginCache();
    }
    void TearDown() override
    {
        Encryption::EmptyLoginCache();
        WriteMachineTest::TearDown();
    }

    // Two unassigned drives; encrypting with mixed volumes unless `plain`.
    void TwoDrives(bool plain = false)
    {
        Machine([plain](json& c) {
            c["physicalDrives"] = json::array({{{"bay", 1}, {"serialNumber", "ZRNPT1"}, {"blocks", 585937500}},
                                               {{"bay", 2}, {"serialNumber", "ZRNPT2"}, {"blocks", 585937500}}});
            c["arrays"] = json::array();
            if (!plain) {
                c["encryption"] = json{{"cryptoOfficerPassword", kCryptoOfficer},
                                       {"userPassword", kUser},
                                       {"enabled", true},
                                       {"mixedVolumes", true},
                                       {"localMasterKey", "ZRN#MasterKey01"}};
            }
        });
        Refresh();
    }

    // Makes an array of both drives and returns the device found after a new enumeration. The
    // status check is an EXPECT because ASSERT macros need a function returning void; callers
    // therefore check the returned pointer themselves.
    DevicePtr NewArray()
    {
        const Core::OperationReturn made = PerformOffered(
            Controller(), "OPERATION_WRITE_CREATE_ARRAY", {{"ATTR_NAME_UNIQUE_ID", Id(Bay(1))}, {"ATTR_NAME_UNIQUE_ID", Id(Bay(2))}});
        EXPECT_EQ(Status(made), "ATTR_VALUE_STATUS_SUCCESS");
        const Core::Device::ReenumeratePredicate everything;
        Controller()->Reenumerate(everything);
        return First("ATTR_VALUE_TYPE_ARRAY");
    }

    // The pointer is borrowed from the controller device, so the caller must not delete it. It is
    // null if the device is of another type.
    Schema::ArrayController* ControllerObject()
    {
        return dynamic_cast<Schema::ArrayController*>(Controller().get());
    }

    // Takes a log position noted with LogSize before an operation and returns the matching writes
    // after it, in the order they were sent.
    std::vector<Write> WritesOf(std::size_t from) const
    {
        std::vector<Write> writes;
        const json log = ReadMachine()["commandLog"];
        for (std::size_t i = from; i < log.size(); ++i) {
            const std::string input = log[i].value("input", "");
            // The length test must come first: it keeps the substr calls below within the string
            // and drops entries without an input. Data starts at byte 148, so 296 digits are the
            // least accepted.
            if (input.size() < 2 * 148 || input.substr(2 * 28, 16) != "0000000000000000" ||
                std::stoi(input.substr(2 * 40, 2), nullptr, 16) != 0x27) {
                continue;
            }
            // The command is byte 46. The sub value is bytes 42 to 45 read most significant first,
            // unlike DWord: "00000014" gives 0x14.
            const int command = std::stoi(input.substr(2 * 46, 2), nullptr, 16);
            if (command == 0x51 || command == 0x1E) {
                writes.push_back(Write{command, static_cast<unsigned>(std::stoul(input.substr(2 * 42, 8), nullptr, 16)),
                                       input.substr(2 * 148)});
            }
        }
        return writes;
    }

    // Arguments shared by the creation tests, which copy them and append a password.
    const OperationsTest::Arguments kMirror = {{"ATTR_NAME_RAID", "ATTR_VALUE_RAID_1"},
                                               {"ATTR_NAME_STRIPE_SIZE", "128"},
                                               {"ATTR_NAME_USEABLE_BLOCKS", "100000"},
                                               {kPlaintext, "ATTR_VALUE_ENCRYPTION_CREATE_PLAINTEXT_VOLUME_TRUE"}};
};

// Searches from the given node for the capability class with this attribute name. A null result
// means the class is not offered, which the tests rely on.
Common::shared_ptr<Core::Capability> ClassOf(const Common::shared_ptr<Core::Capability>& node, const char* name)
{
    Core::CapabilityFinder finder(node);
    finder.AddAttribute(Core::AttributePair("ATTR_NAME_ATTRIBUTE_NAME", Core::AttributeValue(name)));
    return finder.Find();
}

TEST_F(PlaintextVolumeTest, TheCapabilityAsksForALoginOrTheServiceOfTheOneOpen)
{
    TwoDrives();
    const DevicePtr array = NewArray();
    ASSERT_TRUE(array);
    Operations::WriteCreateLogicalDrive operation;
    // No login: below TRUE the password and, a user password being set, the role.
    Common::shared_ptr<Core::Capability> plaintext = ClassOf(operation.GetCapability(array), kPlaintext);
    ASSERT_TRUE(plaintext);
    // Relies on TRUE being the first child; the next check confirms it.
    Common::shared_ptr<Core::Capability> yes = *plaintext->ChildrenBegin();
    EXPECT_TRUE(yes->HasAttributeValue(kPlaintext, "ATTR_VALUE_ENCRYPTION_CREATE_PLAINTEXT_VOLUME_TRUE"));
    Common::shared_ptr<Core::Capability> password = ClassOf(yes, "ATTR_NAME_ENCRYPTION_PASSWORD");
    ASSERT_TRUE(password);
    EXPECT_EQ(std::distance(password->ChildrenBegin(), password->ChildrenEnd()), 1);
    EXPECT_EQ(text(password->GetAttributeString("ATTR_NAME_MINIMUM_VALUE")), "8");
    EXPECT_EQ(text(password->GetAttributeString("ATTR_NAME_MAXIMUM_VALUE")), "16");
    EXPECT_TRUE(ClassOf(yes, "ATTR_NAME_ENCRYPTION_MYROLE"));

    // The user's role has no plaintext service: no plaintext class at all.
    Common::string user = kUser;
    ASSERT_TRUE(Encryption(ControllerObject()).Login(1, user));
    EXPECT_FALSE(ClassOf(operation.GetCapability(array), kPlaintext));

    // The crypto officer's has: the two values, nothing below them.
    Encryption::EmptyLoginCache();
    Common::string officer = kCryptoOfficer;
    ASSERT_TRUE(Encryption(ControllerObject()).Login(0, officer));
    plaintext = ClassOf(operation.GetCapability(array), kPlaintext);
    ASSERT_TRUE(plaintext);
    EXPECT_EQ(std::distance(plaintext->ChildrenBegin(), plaintext->ChildrenEnd()), 2);
    // Equal iterators mean no children: with a suitable login open, no password is asked for.
    EXPECT_EQ((*plaintext->ChildrenBegin())->ChildrenBegin(), (*plaintext->ChildrenBegin())->ChildrenEnd());
}

TEST_F(PlaintextVolumeTest, TheRightPasswordLogsInMakesEachVolumePlaintextAndLogsOut)
{
    TwoDrives();
    const DevicePtr array = NewArray();
    ASSERT_TRUE(array);
    OperationsTest::Arguments arguments = kMirror;
    arguments.push_back({"ATTR_NAME_ENCRYPTION_PASSWORD", kCryptoOfficer});
    arguments.push_back({"ATTR_NAME_VOLUMES_TO_CREATE", "2"});
    // Noted after NewArray, so the writes that made the array are not counted.
    const std::size_t before = LogSize();
    const Core::OperationReturn result = PerformOffered(array, kCreate, arguments);
    ASSERT_EQ(Status(result), "ATTR_VALUE_STATUS_SUCCESS")
        << text(result.GetAttributeString("ATTR_NAME_OPERATION_FAILURE_REASON"));
    const std::vector<Write> writes = WritesOf(before);
    // One login plus a creation and a key command for each of two volumes: 1 + 2 * 2 = 5. The loop
    // finds volume 0 at indexes 1 and 2, volume 1 at 3 and 4.
    ASSERT_EQ(writes.size(), 5u);
    EXPECT_EQ(writes[0].command, 0x1E) << "the login";
    EXPECT_EQ(writes[0].sub, 0x14u);
    for (int volume = 0; volume < 2; ++volume) {
        EXPECT_EQ(writes[1 + 2 * volume].command, 0x51);
        const Write& key = writes[2 + 2 * volume];
        EXPECT_EQ(key.command, 0x1E);
        EXPECT_EQ(key.sub, 16u);
        EXPECT_EQ(key.DWord(20), 16u) << "key type";
        EXPECT_EQ(key.DWord(24), static_cast<std::uint32_t>(volume)) << "its logical drive";
    }
    Encryption encryption(ControllerObject());
    // A new object still sees an open login, so this checks the shared state and not the object.
    EXPECT_FALSE(encryption.IsLoggedIn()) << "the login made for the creation ends with it";
}

TEST_F(PlaintextVolumeTest, AWrongPasswordWritesNothing)
{
    TwoDrives();
    const DevicePtr array = NewArray();
    ASSERT_TRUE(array);
    OperationsTest::Arguments arguments = kMirror;
    // At 14 characters this fits the 8 to 16 the capability allows, so its length is no reason for
    // refusal.
    arguments.push_back({"ATTR_NAME_ENCRYPTION_PASSWORD", "Wr0ng#Password"});
    const std::size_t before = LogSize();
    const Core::OperationReturn result = PerformOffered(array, kCreate, arguments);
    EXPECT_EQ(text(result.GetAttributeString("ATTR_NAME_OPERATION_FAILURE_REASON")),
              "ATTR_VALUE_OPERATION_FAILURE_REASON_INVALID_PASSWORD");
    // Only creation is ruled out, since the failed login may itself log a 0x1E.
    for (const Write& write : WritesOf(before)) {
        EXPECT_NE(write.command, 0x51);
    }
    // NewArray has already succeeded, yet the list is empty: an array without a logical drive
    // leaves no entry in the machine's state.
    EXPECT_TRUE(ReadMachine()["controllers"][0]["arrays"].empty());
}

TEST_F(PlaintextVolumeTest, WithoutEncryptionNoLoginButTheKeyCommandStillFollows)
{
    TwoDrives(true);
    const DevicePtr array = NewArray();
    ASSERT_TRUE(array);
    OperationsTest::Arguments arguments = kMirror;
    arguments.push_back({"ATTR_NAME_ENCRYPTION_PASSWORD", kCryptoOfficer});
    const std::size_t before = LogSize();
    PerformOffered(array, kCreate, arguments);
    const std::vector<Write> writes = WritesOf(before);
    // Two writes leave no room for a login, although a password was passed. The count is asserted
    // because the indexing below depends on it.
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].command, 0x51);
    EXPECT_EQ(writes[1].command, 0x1E);
    EXPECT_EQ(writes[1].sub, 16u);
}

} // namespace

}  // namespace PlaintextVolumeMachineTestFile
