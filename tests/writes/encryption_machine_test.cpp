// The encryption service on an emulated encrypting controller: the blocks it
// sends (from the machine's command log, where secrets are masked), the
// login period on the stand-in's calendar, the keys, the roles, what the
// controller accepts and refuses, and that no secret is left in clear.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "command/bmic/special_commands.h"
#include "command/hostaccess/host_access_commands.h"
#include "operations/discover/discover_array_controller.h"
#include "operations/discover/discover_storage_system.h"
#include "operations/read/storage_system/storage_system_capability.h"
#include "operations/write/controller/allowed_controller_discovery.h"
#include "operations/write/encryption/encryption.h"
#include "emulation/win32/clock.h"
#include "schema/catalogue/hardware_ids.h"
#include "encryption_machine_fixture.h"
#include "write_machine_fixture.h"

namespace WriteTest {

namespace EncryptionMachineTestFile {
namespace {


// Each step notes the log size, makes one service call and decodes the request that call added.
// The steps build on each other: the login fills the cache that SetMode draws on, and the boot
// password set here is the one that unlocks the volumes.
TEST_F(EncryptionMachineTest, BlocksCarryTheirFieldsWhereTheLayoutsPutThem)
{
    // The volumes start locked so that the unlock further down has a state to change.
    EncryptingMachine([](json& encryption, json&) { encryption["locked"] = true; });
    Encryption service(Controller());

    // A 16-character password fills bytes 0-15; the role follows at 16.
    std::size_t from = LogSize();
    Common::string password(kCryptoOfficer);
    {
        Common::string sixteen("Crypt0#Officer7!");
        EXPECT_FALSE(service.Login(0, sixteen));  // not the password, but sent whole
        EncryptionRequest login = OnlySince(from);
        EXPECT_TRUE(login.write);
        EXPECT_EQ(login.sub, 20u);
        EXPECT_EQ(login.asked, 512u);
        EXPECT_EQ(login.Field(0, 16), Masked(16));
        EXPECT_EQ(login.DWord(16), 0u);
    }
    // 17 characters: nothing is sent.
    from = LogSize();
    Common::string seventeen("Crypt0#Officer7!!");
    EXPECT_FALSE(service.Login(0, seventeen));
    EXPECT_TRUE(EncryptionSince(from).empty());

    // Nothing cached: a zero password and no role.
    from = LogSize();
    Core::OperationReturn uncached = Fresh();
    service.LockFirmware(true, uncached);
    EXPECT_FALSE(uncached.Succeeded());
    EncryptionRequest lock = OnlySince(from);
    EXPECT_EQ(lock.sub, 17u);
    EXPECT_EQ(lock.Field(0, 16), Zeros(16));
    // With no login the role word holds 0xFFFFFFFF, which differs from the crypto officer's role
    // 0. The word after it is 0 for a request to lock.
    EXPECT_EQ(lock.DWord(16), 0xFFFFFFFFu);
    EXPECT_EQ(lock.DWord(20), 0u);

    ASSERT_TRUE(service.Login(0, password));
    from = LogSize();
    Core::OperationReturn mode = Fresh();
    service.SetMode(false, true, true, true, mode);
    EXPECT_EQ(Status(mode), "ATTR_VALUE_STATUS_SUCCESS");
    EncryptionRequest setMode = OnlySince(from);
    EXPECT_EQ(setMode.sub, 13u);
    // The cached password has 15 characters, so the sixteenth byte of the field stays zero. The
    // 16-character password above left no room for such a byte.
    EXPECT_EQ(setMode.Field(0, 16), Masked(15) + "00");
    EXPECT_EQ(setMode.DWord(16), 0u);
    // False followed by three trues gives a mode word of 7, the three low bits set.
    EXPECT_EQ(setMode.DWord(20), 7u);

    // A boot password of 20 characters travels whole in both blocks, and unlocks.
    const Common::string boot("Boot#Passw0rd-Twenty");
    from = LogSize();
    Core::OperationReturn set = Fresh();
    service.SetBootPassword(boot, set);
    EXPECT_EQ(Status(set), "ATTR_VALUE_STATUS_SUCCESS");
    EncryptionRequest setBoot = OnlySince(from);
    EXPECT_EQ(setBoot.sub, 25u);
    // The boot password starts at 20, after the 16 password bytes and the 4 role bytes. Asking for
    // 21 bytes also checks the zero that ends the 20 characters.
    EXPECT_EQ(setBoot.Field(20, 21), Masked(20) + "00");
    from = LogSize();
    Core::OperationReturn unlock = Fresh();
    service.UnlockVolumes(boot, unlock);
    EXPECT_EQ(Status(unlock), "ATTR_VALUE_STATUS_SUCCESS");
    EncryptionRequest unlockBlock = OnlySince(from);
    EXPECT_EQ(unlockBlock.sub, 26u);
    EXPECT_EQ(unlockBlock.asked, 4096u);
    // This block has no login password or role in front: one byte of 01, then the boot password
    // from byte 1.
    EXPECT_EQ(unlockBlock.Field(0, 1), "01");
    EXPECT_EQ(unlockBlock.Field(1, 21), Masked(20) + "00");
    // The default is the failing answer, so a missing "locked" key fails the check instead of
    // passing it.
    EXPECT_FALSE(EncryptionState().value("locked", true));

    from = LogSize();
    Core::OperationReturn factory = Fresh();
    service.ReturnToFactory(Common::string("MASTER"), factory);
    // The call's status is left unchecked, as this step is about the layout. The key text starts
    // at 4 and ends with a zero byte; the 16 bytes at 68, which is 64 past that start, and the
    // word at 84 are zero.
    EncryptionRequest rtf = OnlySince(from);
    EXPECT_EQ(rtf.sub, 18u);
    EXPECT_EQ(rtf.DWord(0), 1u);
    EXPECT_EQ(rtf.Field(4, 7), Masked(6) + "00");
    EXPECT_EQ(rtf.Field(68, 16), Zeros(16));
    EXPECT_EQ(rtf.DWord(84), 0u);
}

// Checks both sides of the limit by moving the emulated clock, so no real time has to pass. The
// period runs up to but not including second 1,200.
TEST_F(EncryptionMachineTest, ALoginLastsTwelveHundredSecondsAfterTheLoginOrItsLastRefresh)
{
    EncryptingMachine();
    Common::string password(kCryptoOfficer);
    Encryption service(Controller());
    ASSERT_TRUE(service.Login(0, password));
    // A successful login empties the caller's string. A failed one leaves it as it was, which the
    // next test checks.
    EXPECT_TRUE(password.empty());
    EXPECT_EQ(Attr(Controller(), "ATTR_NAME_ENCRYPTION_LOGIN_STATUS"), "ATTR_VALUE_ENCRYPTION_LOGIN_STATUS_CRYPTO");
    AdvanceSeconds(1199);
    EXPECT_TRUE(service.IsLoggedIn());
    AdvanceSeconds(1);
    EXPECT_FALSE(service.IsLoggedIn());
    EXPECT_EQ(Attr(Controller(), "ATTR_NAME_ENCRYPTION_LOGIN_STATUS"), "ATTR_VALUE_ENCRYPTION_LOGIN_STATUS_TIMEOUT");

    // A refresh at +1,000 s ends the period at +2,200 s.
    ASSERT_TRUE(LoginAs(0, kCryptoOfficer));
    AdvanceSeconds(1000);
    service.RefreshLogin();
    // 1,000 + 1,199 is 2,199 seconds after the login, still inside the refreshed period; one more
    // second ends it. Without the refresh the login would have ended at 1,200.
    AdvanceSeconds(1199);
    EXPECT_TRUE(service.IsLoggedIn());
    AdvanceSeconds(1);
    EXPECT_FALSE(service.IsLoggedIn());
}

// Being logged in and having a cached password are separate states. A failed login as the user
// ends the first and leaves the crypto officer's password and role in the cache.
TEST_F(EncryptionMachineTest, AFailedUserLoginEndsTheLoginButKeepsTheCryptoOfficerPassword)
{
    EncryptingMachine();
    Encryption service(Controller());
    ASSERT_TRUE(LoginAs(0, kCryptoOfficer));
    Common::string wrong("Wr0ng#Password");
    EXPECT_FALSE(service.Login(1, wrong));
    // The status attribute is removed altogether here, whereas a login that runs out leaves it
    // with the timeout value.
    EXPECT_FALSE(Controller()->HasAttribute("ATTR_NAME_ENCRYPTION_LOGIN_STATUS"));
    EXPECT_EQ(text(wrong), "Wr0ng#Password");
    EXPECT_TRUE(service.HasCachedPassword());
    EXPECT_FALSE(service.IsLoggedIn());
    EXPECT_EQ(service.GetCurrentRole(), 0u);

    // A user login replaces the crypto officer's password.
    ASSERT_TRUE(LoginAs(1, kUser));
    EXPECT_EQ(service.GetCurrentRole(), 1u);
    EXPECT_FALSE(service.HasCachedPasswordForRole(0));
    const EncryptionPassword cached = service.GetCachedPassword(1);
    // The text is built from data and length, so the comparison does not rely on a zero byte after
    // the password.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(cached.data()), cached.length()), kUser);
    // Asking for a role other than the two in use gives an empty password, not the cached one.
    EXPECT_TRUE(service.GetCachedPassword(2).empty());
}

// The rule is checked through a static method, so this test needs no machine and no fixture.
TEST(EncryptionPasswordRule, EightToSixteenWithUpperLowerDigitAndAnotherCharacter)
{
    struct Case {
        const char* password;
        bool valid;
    };
    // Each refused row breaks one rule and keeps the others, so a failure points at that rule. In
    // the last row the literal is split after \xE9, because the letters e and f that follow would
    // otherwise be read as more hexadecimal digits of the escape.
    const Case cases[] = {
        {"Ab1#efg", false},            // 7 characters
        {"Ab1#efgh", true},            // 8, every class
        {"Ab1#efghijklmnop", true},    // 16
        {"Ab1#efghijklmnopq", false},  // 17
        {"Abc#efgh", false},           // no digit
        {"Ab1# fgh", false},           // a space
        {"Abc1efgh", false},           // letters and digits only
        {"AB1#EFGH", false},           // no lower-case letter
        {"ab1#efgh", false},           // no upper-case letter
        {"Ab1\xE9" "efgh", true},      // a byte of 0x80 or more counts as another character
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Encryption::IsValidPassword(Common::string(c.password)), c.valid) << c.password;
    }
}

// The machine plays back a scripted list of status reads while SetKEK polls it. Each case checks
// how the call ended and also how many reads it took, which shows that polling stopped at the
// right entry.
TEST_F(EncryptionMachineTest, RemoteKeysEndAsTheStatusReadsSay)
{
    const json remote = {{"knownKeys", json::array({"REMOTE-KEY-ONE"})}, {"retrievalStatus", 3}, {"connectionStatus", 1}};
    struct Case {
        const char* what;
        bool replacing;
        json polls;
        std::string status;
        std::string reason;
        std::uint64_t reads;
    };
    json communication = json::array();
    // The script has 481 entries, one more than the 480 reads expected, so the polling ends at the
    // service's own limit and not because the script ran out.
    for (int i = 0; i < 481; ++i) {
        communication.push_back(json{{"ikek", 3}, {"reset", 5}, {"controllerKey", 3}});
    }
    // In the first case the third entry is the first with both values at 3, so three reads are
    // enough and the fourth entry stays unread. In the second, the 4 in the first entry ends the
    // call at once, although the next entry would have meant success.
    const Case cases[] = {
        {"first key", false,
         json::array({json{{"ikek", 1}, {"controllerKey", 1}}, json{{"ikek", 1}, {"controllerKey", 1}},
                      json{{"ikek", 3}, {"controllerKey", 3}}, json{{"ikek", 3}, {"controllerKey", 3}}}),
         "ATTR_VALUE_STATUS_SUCCESS", "", 3},
        {"key not found", false, json::array({json{{"ikek", 4}}, json{{"ikek", 3}, {"controllerKey", 3}}}),
         "ATTR_VALUE_STATUS_FAILURE", "ATTR_VALUE_OPERATION_FAILURE_REASON_UNABLE_TO_RETRIEVE_KEY_NOT_FOUND", 1},
        {"replacement without a connection", true, communication, "ATTR_VALUE_STATUS_FAILURE",
         "ATTR_VALUE_OPERATION_FAILURE_REASON_UNABLE_TO_RETRIEVE_KEY_COMM_FAILURE", 480},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EncryptingMachine(
            [&](json& encryption, json&) {
                encryption["enabled"] = true;
                encryption["remoteKey"] = remote;
                encryption["remoteKey"]["ikekPolls"] = c.polls;
                encryption["remoteKey"]["set"] = c.replacing;
            },
            false);
        // This confirms that the controller was discovered with or without a remote key as the
        // case wants, before SetKEK runs.
        EXPECT_EQ(Attr(Controller(), "ATTR_NAME_ENCRYPTION_REMOTE_KEK_SET"),
                  c.replacing ? "ATTR_VALUE_ENCRYPTION_REMOTE_KEK_SET_TRUE" : "ATTR_VALUE_ENCRYPTION_REMOTE_KEK_SET_FALSE");
        ASSERT_TRUE(LoginAs(0, kCryptoOfficer));
        Core::OperationReturn result = Fresh();
        Encryption(Controller()).SetKEK(Common::string("REMOTE-KEY-ONE"), false, result);
        EXPECT_EQ(Status(result), c.status);
        EXPECT_EQ(text(result.GetAttributeString("ATTR_NAME_OPERATION_FAILURE_REASON")), c.reason);
        EXPECT_EQ(EncryptionState()["remoteKey"].value("pollsRead", 0u), c.reads);
        // SetUp empties the cache once per test, not once per case, so the loop has to do it
        // before the next machine is built.
        Encryption::EmptyLoginCache();
    }
}

TEST_F(EncryptionMachineTest, TheKeyManagerCheckFailsWhileRetrievalIsOnlyRequested)
{
    EncryptingMachine([](json& encryption, json&) {
        encryption["enabled"] = true;
        encryption["remoteKey"] = json{{"retrievalStatus", 2}};
    });
    // No login comes first: the check ends in its failure reason with nothing in the cache.
    Core::OperationReturn result = Fresh();
    Encryption(Controller()).CheckKeyManagerStatus(result);
    EXPECT_EQ(Status(result), "ATTR_VALUE_STATUS_FAILURE");
    EXPECT_EQ(text(result.GetAttributeString("ATTR_NAME_OPERATION_FAILURE_REASON")),
              "ATTR_VALUE_OPERATION_FAILURE_REASON_KEY_MANAGER_RETRIEVAL_STATUS_NOT_VALID");
}

TEST_F(EncryptionMachineTest, ServicesComeFromTheRoleAttributesAndTheCachedRole)
{
    EncryptingMachine();
    Encryption service(Controller());
    const std::size_t from = LogSize();
    // Asking for no service at all is allowed, and the unchanged log size shows that the answer
    // came without a command being sent.
    EXPECT_TRUE(service.IsServiceAllowed(0));
    EXPECT_EQ(LogSize(), from);
    // Nothing cached: only setting the first password.
    EXPECT_TRUE(service.IsServiceAllowed(0x8));
    EXPECT_FALSE(service.IsServiceAllowed(0x10));
    // 0x18 is 0x8 and 0x10 together. It is refused although 0x8 alone is allowed, so every
    // requested bit has to be granted.
    EXPECT_FALSE(service.IsServiceAllowed(0x18));
    EXPECT_EQ(service.GetRoleCount(), 2u);
    EXPECT_STREQ(service.GetRoleName(1), "User");
    // With two roles, index 10 is out of range and gives the same value that stands for no role.
    EXPECT_EQ(service.GetRoleValue(10), 0xFFFFFFFFu);

    ASSERT_TRUE(LoginAs(1, kUser));
    EXPECT_FALSE(service.IsServiceAllowed(0x80));  // the user may not lock the firmware
    ASSERT_TRUE(LoginAs(0, kCryptoOfficer));
    EXPECT_TRUE(service.IsServiceAllowed(0x80));
}

TEST_F(EncryptionMachineTest, ARefusedRoleSenseGivesTheFallbackAnswers)
{
    // The key joins the command code and the sub-command, so this refuses sub-command 2 of 0x1E
    // and leaves the others working.
    EncryptingMachine([](json&, json& controller) { controller["refusedCommands"] = json{{"0x1E/2", "052400"}}; });
    Encryption service(Controller());
    EXPECT_EQ(service.GetRoleCount(), 2u);
    EXPECT_EQ(service.GetRoleServices(0), 0u);
    EXPECT_EQ(service.GetRoleValue(0), 0xFFFFFFFFu);
    EXPECT_STREQ(service.GetRoleName(0), "");
    // The previous test allows 0x8 with nothing cached. Here the role's services read as 0, so
    // even that one is refused.
    EXPECT_FALSE(service.IsServiceAllowed(0x8));
}

// The two roles count their attempts separately: one wrong crypto officer password lowers that
// count from 2 to 1 and leaves the user's at 2. The second wrong one starts the lock-out.
TEST_F(EncryptionMachineTest, WrongPasswordsCostAttemptsAndALockOutRefusesEvenTheRightOne)
{
    EncryptingMachine([](json& encryption, json&) {
        encryption["maxAttempts"] = 2;
        encryption["lockoutSeconds"] = 60;
    }, false);
    EXPECT_FALSE(LoginAs(0, "Wr0ng#Password"));
    Refresh();
    EXPECT_EQ(Attr(Controller(), "ATTR_NAME_ENCRYPTION_PASSWORD_UNLOCK_ATTEMPTS_REMAINING_CRYPTO"), "1");
    EXPECT_EQ(Attr(Controller(), "ATTR_NAME_ENCRYPTION_PASSWORD_UNLOCK_ATTEMPTS_REMAINING_USER"), "2");
    EXPECT_FALSE(LoginAs(0, "Wr0ng#Password"));
    Refresh();
    EXPECT_TRUE(Encryption(Controller()).IsPasswordLockedOut(0));
    // The right password fails during the lock-out. It works once the clock has moved by the full
    // 60 seconds, and that login brings the count back to 2.
    EXPECT_FALSE(LoginAs(0, kCryptoOfficer));
    AdvanceSeconds(60);
    EXPECT_TRUE(LoginAs(0, kCryptoOfficer));
    Refresh();
    EXPECT_EQ(Attr(Controller(), "ATTR_NAME_ENCRYPTION_PASSWORD_UNLOCK_ATTEMPTS_REMAINING_CRYPTO"), "2");
}

// Each refused call is framed by two copies of the whole encryption object, so a change to any
// field would show up, not just one to the field the call was meant to set.
TEST_F(EncryptionMachineTest, RefusedSetsChangeNothingAndAcceptedOnesPersist)
{
    EncryptingMachine([](json& encryption, json& controller) {
        encryption["localMasterKey"] = "MASTER-KEY-ONE";
        controller["arrays"][0]["logicalDrives"][0]["encrypted"] = true;
    }, false);

    // A missing privilege: the user may not lock the firmware.
    ASSERT_TRUE(LoginAs(1, kUser));
    // The copy is taken after the login, so whatever the login itself changes is not blamed on the
    // refused call.
    const json before = EncryptionState();
    Core::OperationReturn lock = Fresh();
    Encryption(Controller()).LockFirmware(true, lock);
    EXPECT_FALSE(lock.Succeeded());
    EXPECT_EQ(EncryptionState(), before);

    // A wrong credential: the controller's password changed behind the cache.
    ASSERT_TRUE(LoginAs(0, kCryptoOfficer));
    // The new password goes straight into the machine file, so the cache still holds the old one
    // and LockFirmware sends that. The later login with the new password puts the cache right for
    // the steps that follow.
    json changed = ReadMachine();
    changed["controllers"][0]["encryption"]["cryptoOfficerPassword"] = "An0ther#Pass";
    Emulator::saveMachine(changed, machine_.file());
    const json sealed = EncryptionState();
    Core::OperationReturn wrong = Fresh();
    Encryption(Controller()).LockFirmware(true, wrong);
    EXPECT_FALSE(wrong.Succeeded());
    EXPECT_EQ(EncryptionState(), sealed);
    ASSERT_TRUE(LoginAs(0, "An0ther#Pass"));

    // Return to factory with an encrypted drive needs its master key.
    const json loggedIn = EncryptionState();
    Core::OperationReturn factory = Fresh();
    Encryption(Controller()).ReturnToFactory(Common::string("NOT-THE-KEY"), factory);
    EXPECT_FALSE(factory.Succeeded());
    EXPECT_EQ(EncryptionState(), loggedIn);

    // Accepted: saved at once, and read back by the next refresh.
    Core::OperationReturn mode = Fresh();
    // Compared with the first test's SetMode call the second argument is now false, and after the
    // refresh mixed volumes read as off while encryption and standalone mode read as on.
    Encryption(Controller()).SetMode(false, false, true, true, mode);
    EXPECT_EQ(Status(mode), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_TRUE(EncryptionState().value("enabled", false));
    Refresh();
    EXPECT_TRUE(Encryption(Controller()).IsEncryptionEnabled());
    EXPECT_TRUE(Encryption(Controller()).IsStandaloneModeEnabled());
    EXPECT_FALSE(Encryption(Controller()).IsMixedVolumesEnabled());

    Core::OperationReturn right = Fresh();
    // The identifier is taken before the return to factory, to look up the login entry afterwards.
    const std::string id = Id(Controller());
    Encryption(Controller()).ReturnToFactory(Common::string("MASTER-KEY-ONE"), right);
    EXPECT_EQ(Status(right), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_FALSE(EncryptionState().contains("cryptoOfficerPassword"));
    EXPECT_FALSE(ReadMachine()["controllers"][0]["arrays"][0]["logicalDrives"][0].contains("encrypted"));
    // The return to factory removes the login entry itself. A logout keeps the entry and clears
    // it, as the last test shows.
    EXPECT_EQ(Encryption::FindLoginEntry(Common::string(id.c_str())), nullptr);
}

TEST_F(EncryptionMachineTest, APasswordSetUpFirstAsTheCryptoOfficerThenChangedWithItsPrivilege)
{
    // Machine is called directly because EncryptingMachine would already set both passwords, and
    // this test needs a controller with none.
    Machine([](json& controller) { controller["encryption"] = json::object(); }, false);
    Refresh();
    Encryption service(Controller());
    Core::OperationReturn first = Fresh();
    service.SetPassword(0, 0, Common::string(kCryptoOfficer), true, first);
    EXPECT_EQ(Status(first), "ATTR_VALUE_STATUS_SUCCESS");
    // Setting the first password also logs the crypto officer in; no Login call was made. The
    // user's password below relies on that login.
    EXPECT_TRUE(service.IsLoggedIn());
    EXPECT_TRUE(EncryptionState().contains("cryptoOfficerPassword"));

    // Over 16 bytes: refused with nothing sent.
    Core::OperationReturn tooLong = Fresh();
    service.SetPassword(0, 1, Common::string("Us3r#Passw0rd-Long"), false, tooLong);
    EXPECT_EQ(text(tooLong.GetAttributeString("ATTR_NAME_OPERATION_FAILURE_REASON")),
              "ATTR_VALUE_OPERATION_FAILURE_REASON_INVALID_PASSWORD");
    EXPECT_FALSE(EncryptionState().contains("userPassword"));

    Core::OperationReturn user = Fresh();
    service.SetPassword(0, 1, Common::string(kUser), false, user);
    EXPECT_EQ(Status(user), "ATTR_VALUE_STATUS_SUCCESS");
    // Logging in with the new password shows that the controller stored the text it was given.
    EXPECT_TRUE(LoginAs(1, kUser));
}

// Runs the calls that carry secrets, then searches the machine file and the driver trace for each
// of them. Every secret has its own text, so a match names the one that leaked.
TEST_F(EncryptionMachineTest, NoSecretIsLeftInClearInTheMachineFileItsLogOrTheDriverTrace)
{
    // Opening the trace for writing empties it, so text from earlier tests cannot affect the
    // search.
    std::ofstream("dexmolog.txt").close();
    const char* const boot = "B00t#Secret-Zq";
    const char* const answer = "Answer#Secret-Qv";
    const char* const master = "Master#Key-Wx9";
    const char* const remoteName = "Remote#Key-Jk4";
    const char* const imported = "Import#Key-Pp3";
    const char* const fresh = "N3w#Officer-Ty";
    const char* const hostKey = "HkY#7q2Z";
    EncryptingMachine([&](json& encryption, json&) {
        encryption["remoteKey"] = json{{"knownKeys", json::array({remoteName})}};
    });
    Encryption service(Controller());
    ASSERT_TRUE(LoginAs(0, kCryptoOfficer));
    // One result passes through the whole run of calls and is checked after RescanKeys. The order
    // matters: the boot password is set before it unlocks, and the recovery answer is set before
    // RecoverPassword uses it.
    Core::OperationReturn result = Fresh();
    service.SetLocalKEK(Common::string(master), result);
    service.SetKEK(Common::string(remoteName), false, result);
    service.ImportForeignLocalKey(Common::string(imported), result);
    service.SetServerName(Common::string("keys.example"), result);
    service.SetRecoveryParams(Common::string("Pet?"), Common::string(answer), result);
    service.SetBootPassword(Common::string(boot), result);
    service.UnlockVolumes(Common::string(boot), result);
    service.SetBootPasswordState(1, result);
    service.SetBootPasswordState(2, result);
    service.SetLocalKEKCache(true, 3, 10, result);
    service.SetRoleServices(0x20408 | 0x80, 1, result);
    service.ResetRoleServices(result);
    service.LockFirmware(true, result);
    service.LockFirmware(false, result);
    service.SetMode(false, true, true, true, result);
    service.RescanKeys(result);
    EXPECT_EQ(Status(result), "ATTR_VALUE_STATUS_SUCCESS") << text(result.GetAttributeString("ATTR_NAME_SCSI_SENSE_KEY"));
    // This refusal leaves `result` failed, so it comes last in the run and each later call gets a
    // result of its own.
    service.SetPassword(1, 1, Common::string("Us3r#Changed-1"), false, result);
    EXPECT_FALSE(result.Succeeded());  // the crypto officer changes no user's own
    Core::OperationReturn recovery = Fresh();
    service.RecoverPassword(Common::string(fresh), Common::string(answer), recovery);
    EXPECT_EQ(Status(recovery), "ATTR_VALUE_STATUS_SUCCESS");
    Core::OperationReturn change = Fresh();
    service.SetPassword(0, 1, Common::string("Us3r#Changed-2"), false, change);
    EXPECT_EQ(Status(change), "ATTR_VALUE_STATUS_SUCCESS");
    Core::OperationReturn factory = Fresh();
    // The key given here is the one set by SetLocalKEK at the start of the run.
    service.ReturnToFactory(Common::string(master), factory);
    EXPECT_EQ(Status(factory), "ATTR_VALUE_STATUS_SUCCESS");

    // A storage-system read with the host-access key.
    const Common::string savedKey = HostAccessKey();
    SetHostAccessKey(Common::string(hostKey));
    json box = {{"productId", Schema::HardwareIds::ProductChalvornS1},
                {"chassisSerialNumber", "ZRNBOX0001"},
                {"hostModes", json::array({json{{"number", 2}, {"name", "B"}}})},
                {"controllers", json::array({json{{"serialNumber", "ZRNBOXCA"}, {"slot", 0}, {"status", 0x04}}})}};
    json machine = ReadMachine();
    machine["controllers"][0]["storageSystem"] = box;
    Emulator::saveMachine(machine, machine_.file());
    OperationsTest::Perform<Operations::WriteAllowedControllerDiscovery>(
        OperationsTest::NewRoot(),
        {{"ATTR_NAME_MASK_TYPE", "ATTR_VALUE_MASK_TYPE_ENABLED"},
         {"ATTR_NAME_STORAGE_SYSTEM_NAME", "ATTR_VALUE_STORAGE_SYSTEM_NAME_CHALVORN_SAS_SFF"},
         {"ATTR_NAME_CONTROLLER_NAME", "ATTR_VALUE_CONTROLLER_NAME_CHALVORN_SAS"}});
    // The devices found so far belong to the machine as it was before the storage system was
    // added. They are released and discovery starts again from a new root.
    Release();
    root = OperationsTest::NewRoot();
    OperationsTest::Perform<Operations::DiscoverStorageSystem>(root);
    const std::vector<DevicePtr> systems = OperationsTest::Children(root);
    ASSERT_EQ(systems.size(), 1u);
    OperationsTest::Perform<Operations::DiscoverArrayController>(systems[0]);
    Operations::BuildStorageSystemCapability(systems[0]);
    SetHostAccessKey(savedKey);
    bool keySent = false;
    const json log = ReadMachine()["commandLog"];
    for (const json& entry : log) {
        const std::string input = entry.value("input", "");
        // Positions count digits: 80 is byte 40, where the command starts, and 84 is byte 42,
        // where the 8-byte key lies. The size check covers the last digit read, at 99. Without
        // proof that the key was sent, not finding it in clear would mean nothing.
        keySent = keySent || (input.size() > 100 && input.substr(80, 4) == "8618" && input.substr(84, 16) == Masked(8));
    }
    EXPECT_TRUE(keySent);

    const std::string file = FileText(machine_.file());
    const std::string trace = FileText("dexmolog.txt");
    std::remove("dexmolog.txt");
    for (const char* secret : {kCryptoOfficer, kUser, boot, answer, master, remoteName, imported, fresh, "Us3r#Changed-2", hostKey}) {
        // A secret could appear as plain text or as hexadecimal in either case: "Zq" might be
        // written Zq, 5a71 or 5A71.
        for (const std::string& form : {std::string(secret), Hex(secret, false), Hex(secret, true)}) {
            EXPECT_EQ(file.find(form), std::string::npos) << secret;
            EXPECT_EQ(trace.find(form), std::string::npos) << secret;
        }
    }
}

TEST_F(EncryptionMachineTest, InjectedRefusalsHitOneSubCommandOnceOrAlways)
{
    EncryptingMachine([](json&, json& controller) {
        // The object form carries a count and refuses once; the plain string has no count and
        // keeps refusing. Sub-command 20 is the login and 17 the firmware lock, as the first
        // test's blocks show.
        controller["refusedCommands"] = json{{"0x1E/20", json{{"commandStatus", 4}, {"times", 1}}},
                                             {"0x1E/17", "052400"}};
    });
    EXPECT_FALSE(LoginAs(0, kCryptoOfficer));  // refused once
    // The entry stays in the file with its count at 0, and the next login passes in spite of it.
    EXPECT_EQ(ReadMachine()["controllers"][0]["refusedCommands"]["0x1E/20"]["times"], 0);
    EXPECT_TRUE(LoginAs(0, kCryptoOfficer));
    for (int i = 0; i < 2; ++i) {  // refused always
        Core::OperationReturn lock = Fresh();
        Encryption(Controller()).LockFirmware(true, lock);
        // The sense key is the first byte of the injected "052400", so 05 reads back as 5.
        EXPECT_EQ(text(lock.GetAttributeString("ATTR_NAME_SCSI_SENSE_KEY")), "5");
    }
    EXPECT_FALSE(EncryptionState().contains("firmwareLocked"));
}

// Neither unlock is preceded by a login, so the boot password alone decides. The refusal leaves 14
// attempts after a refresh and the volumes still locked; the right password then unlocks them.
TEST_F(EncryptionMachineTest, AWrongBootPasswordCostsAnAttemptAndUnlocksNothing)
{
    EncryptingMachine([](json& encryption, json&) {
        encryption["bootPassword"] = "B00t#Passw0rd";
        encryption["locked"] = true;
    }, false);
    Core::OperationReturn wrong = Fresh();
    Encryption(Controller()).UnlockVolumes(Common::string("N0t#The-Boot"), wrong);
    EXPECT_FALSE(wrong.Succeeded());
    EXPECT_TRUE(EncryptionState().value("locked", false));
    Refresh();
    EXPECT_EQ(Attr(Controller(), "ATTR_NAME_ENCRYPTION_BOOT_PASSWORD_UNLOCK_ATTEMPTS"), "14");
    Core::OperationReturn right = Fresh();
    Encryption(Controller()).UnlockVolumes(Common::string("B00t#Passw0rd"), right);
    EXPECT_TRUE(right.Succeeded());
    EXPECT_FALSE(EncryptionState().value("locked", true));
}

TEST_F(EncryptionMachineTest, TheMachineMovesTheCalendarByItsClockOffset)
{
    const std::int64_t before = Win32Clock::calendarSeconds();
    Machine([](json&) {}, false);
    // 86,400 seconds is one day. The comparison below allows more than that, since time may also
    // pass while the test runs.
    WriteMachine([](json& machine) { machine["facts"]["clockOffsetSeconds"] = 86400; });
    Refresh();
    EXPECT_GE(Win32Clock::calendarSeconds() - before, 86400);
}

// Reads the memory itself after use: first the block that carried a password to the controller,
// then the cached password fields after a logout and after a failed login.
TEST_F(EncryptionMachineTest, SentBlocksAndEndedLoginsReadZero)
{
    EncryptingMachine();
    // SendAndWipe needs the controller as an ArrayController. The assertion ends the test before a
    // null pointer could be used.
    Schema::ArrayController* controller = dynamic_cast<Schema::ArrayController*>(Controller().get());
    ASSERT_NE(controller, nullptr);
    Common::copy_ptr<_ENCRYPTION_VERIFY_PASSWORD> block;
    block.allocate(1);
    std::memcpy(block->bytes, kCryptoOfficer, std::strlen(kCryptoOfficer));
    SetControllerEncryptionVerifyPassword command(block);
    Core::OperationReturn sent = Fresh();
    EncryptionSend::SendAndWipe(command, *controller, sent);
    EXPECT_EQ(Status(sent), "ATTR_VALUE_STATUS_SUCCESS");
    const unsigned char* bytes = command.getBuffer()->bytes;
    // The check covers the command's own buffer over its full size, not just the 15 bytes the
    // password took up.
    EXPECT_TRUE(std::all_of(bytes, bytes + command.getBuffer().byteSize, [](unsigned char b) { return b == 0; }));

    const Common::string id(Id(Controller()).c_str());
    // The entry is looked up again on each call, and a missing entry counts as not zeroed. The
    // test runs over the field's capacity, because a length of 0 alone would hide bytes left
    // behind.
    const auto zeroed = [&](bool cryptoOfficer) {
        const EncryptionLoginEntry* entry = Encryption::FindLoginEntry(id);
        if (entry == nullptr) return false;
        const EncryptionPassword& field = cryptoOfficer ? entry->cryptoOfficer : entry->user;
        return std::all_of(field.data(), field.data() + field.capacity(), [](unsigned char b) { return b == 0; });
    };
    Encryption service(Controller());
    ASSERT_TRUE(LoginAs(0, kCryptoOfficer));
    // Seeing the field filled first shows that the check can fail, which gives the result after
    // the logout its meaning.
    EXPECT_FALSE(zeroed(true));
    EXPECT_TRUE(service.Logout());
    EXPECT_TRUE(zeroed(true));
    EXPECT_EQ(Encryption::FindLoginEntry(id)->loginTime, -1);

    ASSERT_TRUE(LoginAs(1, kUser));
    // The failed login is for the role whose password is cached, and that password is wiped. The
    // earlier test fails as the user while the crypto officer's is cached, and that one is kept.
    EXPECT_FALSE(LoginAs(1, "Wr0ng#Password"));
    EXPECT_TRUE(zeroed(false));
}

}  // namespace

}  // namespace EncryptionMachineTestFile
}  // namespace WriteTest
