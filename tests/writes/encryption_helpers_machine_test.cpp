// The script's encryption helpers on an emulated encrypting controller: the
// entries they report for refusals, failures and rejected values (never the
// value itself), and what reaches the controller.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "encryption_machine_fixture.h"
#include "frontend/script/error_reporter.h"
#include "frontend/setup/encryption_helpers.h"
#include "write_machine_fixture.h"

namespace WriteTest {

namespace EncryptionHelpersMachineTestFile {
namespace {

// Calls the script's encryption helpers directly on an emulated controller, then checks three
// things: the returned bool, the entries left in the reporter and the controller's stored
// encryption state. Entries are compared as full text, which also proves that a rejected password
// or key name is not quoted in them.
class EncryptionHelpersTest : public EncryptionMachineTest {
protected:
    // The base runs first because the reporter's file goes into the machine's folder.
    void SetUp() override
    {
        EncryptionMachineTest::SetUp();
        reporter.reset(new ErrorReporter(Common::string((machine_.folder() + "/error.ini").c_str())));
    }
    // Undoes SetUp in reverse, so the reporter is gone before the fixture that owns its folder.
    void TearDown() override
    {
        reporter.reset();
        EncryptionMachineTest::TearDown();
    }

    // Gives the entries in the order reported, each ending in a newline, counted from the creation
    // of the current reporter.
    std::vector<std::string> Lines() const
    {
        std::vector<std::string> lines;
        for (const ErrorEntry& entry : reporter->entries()) {
            lines.push_back(ErrorReporter::formatEntry(entry).c_str());
        }
        return lines;
    }

    // Counts writes and leaves reads out, so a helper may query the controller and still be shown
    // to have set nothing.
    std::size_t EncryptionSetsSince(std::size_t from)
    {
        std::size_t sets = 0;
        for (const EncryptionRequest& request : EncryptionSince(from)) {
            sets += request.write ? 1 : 0;
        }
        return sets;
    }

    // Replaced in the middle of some tests, so that the second half starts with no entries.
    std::unique_ptr<ErrorReporter> reporter;
};

// The first half has no encryption support, so the login is refused with the reason in the entry
// (3050). The second half supports it and fails on the password, which has its own entry (3049).
TEST_F(EncryptionHelpersTest, ALoginIsRefusedWithTheReasonOrFailsWithItsOwn)
{
    EncryptingMachine([](json& encryption, json&) { encryption["supported"] = false; });
    EXPECT_FALSE(encryptionLogin(Controller(), "ATTR_VALUE_ENCRYPTION_MYROLE_CRYPTO", kCryptoOfficer, *reporter));
    EXPECT_EQ(Lines(), std::vector<std::string>{
                           "ERROR: (3050) Encryption Login command is not available  ENCRYPTION NOT SUPPORTED\n"});

    reporter.reset(new ErrorReporter(Common::string((machine_.folder() + "/error.ini").c_str())));
    EncryptingMachine([](json& encryption, json&) { encryption["enabled"] = true; });
    EXPECT_FALSE(encryptionLogin(Controller(), "ATTR_VALUE_ENCRYPTION_MYROLE_CRYPTO", "Wr0ng#Password", *reporter));
    // A login that succeeds after a failed one adds no entry, so the list below still holds one
    // line.
    EXPECT_TRUE(encryptionLogin(Controller(), "ATTR_VALUE_ENCRYPTION_MYROLE_CRYPTO", kCryptoOfficer, *reporter));
    EXPECT_EQ(Lines(), std::vector<std::string>{"ERROR: (3049) Encryption Login Failed. The password supplied is invalid.\n"});
}

// The fixed texts below have empty quotes where the rejected value would stand.
TEST_F(EncryptionHelpersTest, KeyNamesAndBootPasswordsAreCheckedWithoutQuotingThem)
{
    EncryptingMachine([](json& encryption, json&) {
        encryption["enabled"] = true;
        encryption["standalone"] = true;
    });
    ASSERT_TRUE(encryptionLogin(Controller(), "ATTR_VALUE_ENCRYPTION_MYROLE_CRYPTO", kCryptoOfficer, *reporter));
    Refresh();
    const std::string invalidKey =
        "ERROR: (3104) The Master Key name supplied is invalid. Master Key name \"\" is invalid.\n";
    std::size_t from = LogSize();
    EXPECT_FALSE(setEncryptionKek(Controller(), "Key#Nam", *reporter));
    EXPECT_FALSE(setEncryptionKek(Controller(), "", *reporter));
    // Stricter than counting sets: a rejected key name must not cause any command, not even a
    // query.
    EXPECT_EQ(LogSize(), from);
    EXPECT_EQ(Lines(), (std::vector<std::string>{invalidKey, invalidKey}));
    // 64 characters pass the check, and the controller takes the key.
    EXPECT_TRUE(setEncryptionKek(Controller(), std::string(64, 'K'), *reporter));
    EXPECT_EQ(Lines().size(), 2u) << Lines().back();
    EXPECT_TRUE(EncryptionState().contains("localMasterKey"));

    from = LogSize();
    // Seven characters are too few here, while the 13 of the password set below are accepted.
    EXPECT_FALSE(setEncryptionBootPassword(Controller(), "B00t#Pw", *reporter));
    EXPECT_EQ(EncryptionSetsSince(from), 0u);
    EXPECT_EQ(Lines().back(),
              "ERROR: (3103) The password supplied is invalid. Controller password \"\" is invalid.\n");
    EXPECT_TRUE(setEncryptionBootPassword(Controller(), "B00t#Password", *reporter));
    EXPECT_TRUE(EncryptionState().contains("bootPassword"));
    // Two key names and one password were rejected, and the two calls that succeeded added
    // nothing.
    EXPECT_EQ(Lines().size(), 3u);
}

// While the boot password is suspended its removal is refused and the password stays stored.
// Resuming it still works.
TEST_F(EncryptionHelpersTest, ARemoveOfASuspendedBootPasswordIsRefusedAndTheModeGoesOnWhenRefused)
{
    EncryptingMachine([](json& encryption, json&) {
        encryption["enabled"] = true;
        encryption["bootPassword"] = "B00t#Password";
        encryption["bootPasswordSuspended"] = true;
    });
    ASSERT_TRUE(encryptionLogin(Controller(), "ATTR_VALUE_ENCRYPTION_MYROLE_CRYPTO", kCryptoOfficer, *reporter));
    Refresh();
    const std::size_t from = LogSize();
    EXPECT_FALSE(setEncryptionBootPasswordState(Controller(), "ATTR_VALUE_ENCRYPTION_BOOT_PASSWORD_ACTION_REMOVE",
                                                *reporter));
    EXPECT_EQ(EncryptionSetsSince(from), 0u);
    EXPECT_TRUE(EncryptionState().contains("bootPassword"));
    EXPECT_EQ(Lines(), std::vector<std::string>{"ERROR: (3051) Encryption commands are not available,  NOT APPLICABLE.\n"});

    EXPECT_TRUE(setEncryptionBootPasswordState(Controller(), "ATTR_VALUE_ENCRYPTION_BOOT_PASSWORD_ACTION_RESUME",
                                               *reporter));
    // The default of true makes the check fail if the entry is absent, so the flag must really
    // have been set to false.
    EXPECT_FALSE(EncryptionState().value("bootPasswordSuspended", true));

    // Encryption is already enabled on this machine. The helper still returns true and reports
    // nothing, so the entry from the refused removal stays the only one.
    EXPECT_TRUE(setEncryptionMode(Controller(), "ATTR_VALUE_ENCRYPTION_ENABLED_TRUE", "", "", "", "", *reporter));
    EXPECT_EQ(Lines().size(), 1u);
    EXPECT_TRUE(EncryptionState().value("enabled", false));
}

TEST_F(EncryptionHelpersTest, TheModeChecksTheKeyNameThenThePasswordAndTheClearNamesItsRefusal)
{
    // An empty object gives the controller encryption that has not been set up, and the comparison
    // further down expects it to stay empty.
    Machine([](json& controller) { controller["encryption"] = json::object(); });
    Refresh();
    const std::size_t from = LogSize();
    // Both the password and the key name are bad. The first check that fails does not end the
    // checking: both are reported, with the key name first although it is the later argument.
    EXPECT_FALSE(setEncryptionMode(Controller(), "ATTR_VALUE_ENCRYPTION_ENABLED_TRUE", "Ab1#efg",
                                   "ATTR_VALUE_ENCRYPTION_MIXED_VOLUMES_ENABLED_FALSE",
                                   "ATTR_VALUE_ENCRYPTION_STANDALONE_MODE_ENABLED_TRUE", "Key#Nam", *reporter));
    EXPECT_EQ(Lines(), (std::vector<std::string>{
                           "ERROR: (3104) The Master Key name supplied is invalid. Master Key name \"\" is invalid.\n",
                           "ERROR: (3103) The password supplied is invalid. Password \"\" is invalid.\n"}));
    EXPECT_EQ(EncryptionSetsSince(from), 0u);
    EXPECT_EQ(EncryptionState(), json::object());

    reporter.reset(new ErrorReporter(Common::string((machine_.folder() + "/error.ini").c_str())));
    EncryptingMachine([](json& encryption, json& controller) {
        encryption["enabled"] = true;
        // One encrypted logical drive is enough to have the clear refused.
        controller["arrays"][0]["logicalDrives"][0]["encrypted"] = true;
    });
    EXPECT_FALSE(returnEncryptionToFactory(Controller(), "", *reporter));
    EXPECT_EQ(Lines(), std::vector<std::string>{"ERROR: (3051) Encryption commands are not available, command "
                                                "\"EncryptionClearConfig\",   ENCRYPTION HAS ENCRYPTED VOLUMES AND "
                                                "NOT OFFLINE.\n"});
    // The crypto officer's password is still stored, so the refused clear wiped nothing.
    EXPECT_TRUE(EncryptionState().contains("cryptoOfficerPassword"));
}

} // namespace

}  // namespace EncryptionHelpersMachineTestFile
} // namespace WriteTest
