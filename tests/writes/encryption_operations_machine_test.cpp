// The encryption writes of logins and secrets on an emulated encrypting
// controller: their filters' reasons, the blocks they send (from the command
// log, secrets masked), what the controller keeps afterwards, and the
// refusals that send nothing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encryption_machine_fixture.h"
#include "operations/write/encryption/encryption_operations.h"
#include "write_machine_fixture.h"

namespace WriteTest {

namespace EncryptionOperationsMachineTestFile {
namespace {

// Each test builds an emulated controller, logs in, refreshes so the filters judge what the
// controller now reports, and then runs operations against it. A result is checked from three
// sides: the status and reason returned, the write requests logged since a mark taken with
// LogSize, and the encryption state kept in the machine. The login cache is reached through static
// calls and outlives a single Encryption object, so several tests empty it before they rebuild the
// machine or prove a password against the controller. The mark must be taken after the login and
// right before the step under test, or the login's own write is counted too.
const char* const kLogin = "OPERATION_WRITE_SET_ENCRYPTION_LOGIN";
const char* const kPasswords = "OPERATION_WRITE_SET_ENCRYPTION_PASSWORDS";
const char* const kFirmwareLock = "OPERATION_WRITE_SET_ENCRYPTION_FIRMWARE_LOCK";
const char* const kBootPassword = "OPERATION_WRITE_SET_ENCRYPTION_BOOT_PASSWORD";
const char* const kBootState = "OPERATION_WRITE_SET_ENCRYPTION_BOOT_PASSWORD_STATE";
const char* const kBootRemove = "OPERATION_WRITE_SET_ENCRYPTION_BOOT_PASSWORD_REMOVE";
const char* const kRecoveryParams = "OPERATION_WRITE_SET_ENCRYPTION_RECOVERY_PARAMS";

// The login operation takes its role as one of these texts, while LoginAs takes a number: 0 goes
// with the crypto officer's password and 1 with the user's.
const char* const kCrypto = "ATTR_VALUE_ENCRYPTION_MYROLE_CRYPTO";
const char* const kUserRole = "ATTR_VALUE_ENCRYPTION_MYROLE_USER";

// Reads why a run failed. The text is not always an operation failure reason: a privilege check
// made during the run puts an unavailable reason under the same attribute.
std::string Reason(const Core::OperationReturn& result)
{
    return text(result.GetAttributeString("ATTR_NAME_OPERATION_FAILURE_REASON"));
}

// Names the argument that a missing or invalid argument status is about, so a test can tell which
// of several arguments was rejected.
std::string ArgumentName(const Core::OperationReturn& result)
{
    return text(result.GetAttributeString("ATTR_NAME_ARGUMENT_NAME"));
}

// An empty string stands for an available operation, so comparing with "" asserts that the filter
// lets it through.
std::string ReasonOf(const Core::FilterReturn& answer)
{
    return answer.IsAvailable() ? std::string() : text(answer.GetAttributeString("ATTR_NAME_UNAVAILABLE_REASON"));
}

class EncryptionOperationsTest : public EncryptionMachineTest {
protected:
    // An enabled encrypting controller with both passwords set.
    void Enabled(const std::function<void(json& encryption)>& change = nullptr)
    {
        // The change runs after the defaults, so a test can add to them or override them. Without
        // one the controller has just these two settings on top of the fixture's.
        EncryptingMachine([&](json& encryption, json&) {
            encryption["enabled"] = true;
            encryption["standalone"] = true;
            if (change) {
                change(encryption);
            }
        });
    }

    // The login, then a refresh (as a run does after each change), so that
    // the controller's operations are judged anew.
    Core::OperationReturn Login(const char* role, const char* password)
    {
        // The result is taken before the refresh and handed back after it. The refresh also
        // follows a refused login, so attributes such as the attempts left are current in either
        // case.
        Core::OperationReturn result = PerformOffered(
            Controller(), kLogin, {{"ATTR_NAME_ENCRYPTION_MYROLE", role}, {"ATTR_NAME_CURRENT_PASSWORD", password}});
        Refresh();
        return result;
    }

    // The reason a fresh refresh gives for not offering the operation.
    std::string RefusalNow(const char* operation)
    {
        // The refresh lets emulated time pass, so this suits reasons that do not hang on an exact
        // second; FilterReason is for those. An operation that is offered gives an empty string.
        Refresh();
        return Refusal(Controller(), operation);
    }

    // The operation run on the controller without its filter.
    template <class Operation>
    Core::OperationReturn Run(const OperationsTest::Arguments& arguments = {})
    {
        // Going past the filter reaches the checks the operation makes for itself while it runs.
        // Nothing is refreshed here, so the operation sees the controller's attributes as the last
        // step left them.
        return OperationsTest::Perform<Operation>(Controller(), arguments);
    }

    // Applies a new operation's filter to the controller as it stands, with no refresh. A test can
    // therefore move the clock by one second and judge exactly that moment.
    template <class Operation>
    std::string FilterReason()
    {
        Operation operation;
        return ReasonOf(operation.Filter()->Apply(Controller()));
    }

    // Keeps the sub-command numbers of the encryption writes in log order and drops the reads. An
    // empty result thus means that nothing was set, though the controller may still have been
    // asked for its status.
    std::vector<unsigned> SetsSince(std::size_t from)
    {
        std::vector<unsigned> subs;
        for (const EncryptionRequest& request : EncryptionSince(from)) {
            if (request.write) {
                subs.push_back(request.sub);
            }
        }
        return subs;
    }
};

// Walks the shared filters from the outermost condition inwards: support, enabled state, password,
// login and its age, then privilege. Where two conditions fail at once, the expected reason fixes
// which is judged first.
TEST_F(EncryptionOperationsTest, TheSharedFiltersGiveTheFirstFailingReason)
{
    // Unsupported and busy are set together, so the expected answer proves that support is judged
    // before the busy state.
    EncryptingMachine([](json& encryption, json&) {
        encryption["supported"] = false;
        encryption["busy"] = true;
    });
    EXPECT_EQ(RefusalNow(kFirmwareLock), "ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_NOT_SUPPORTED");

    // Encryption not reported as enabled: not applicable, and no command asked.
    Enabled();
    // Just the device's attribute goes; the machine still has encryption enabled. The check
    // therefore follows without a refresh in between.
    Controller()->RemoveAttribute("ATTR_NAME_ENCRYPTION_ENABLED");
    std::size_t from = LogSize();
    EXPECT_EQ(ReasonOf(EncryptionLoggedInSequence(Controller(), EncryptionPrivilege::kSetFirmwareLock)),
              "ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
    EXPECT_EQ(LogSize(), from);

    // Only the user's password set.
    EncryptingMachine([](json& encryption, json&) {
        // The assignment replaces the whole encryption object, so the fixture's crypto officer
        // password goes with it. The filter that wants that password then reports none set, while
        // the login sequence gets as far as the missing login.
        encryption = json{{"enabled", true}, {"userPassword", kUser}};
    });
    FilterEncryptionStatusWithCryptoPasswordSetAndLoggedIn cryptoSet;
    EXPECT_EQ(ReasonOf(cryptoSet.Apply(Controller())), "ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_NO_PASSWORD_SET");
    EXPECT_EQ(ReasonOf(EncryptionLoggedInSequence(Controller(), EncryptionPrivilege::kSetFirmwareLock)),
              "ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_NOT_LOGGED_IN");

    // A login lasts 1,200 seconds (judged at once: a refresh takes time).
    Enabled();
    // The login still holds at 1,199 seconds and has lapsed at 1,200, so it is valid while its age
    // is below the limit. The second step adds one second to the same login rather than starting a
    // new one.
    ASSERT_TRUE(LoginAs(0, kCryptoOfficer));
    AdvanceSeconds(1199);
    EXPECT_EQ(FilterReason<Operations::WriteSetEncryptionFirmwareLock>(), "");
    AdvanceSeconds(1);
    EXPECT_EQ(FilterReason<Operations::WriteSetEncryptionFirmwareLock>(),
              "ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_LOGIN_TIMEOUT");

    // A device that is no controller holds no privilege; privilege 0 passes.
    EXPECT_EQ(ReasonOf(FilterEncryptionCheckPrivilege::CheckPrivilege(Array(), EncryptionPrivilege::kSetFirmwareLock)),
              "ATTR_VALUE_UNAVAILABLE_REASON_INSUFFICIENT_PRIVILEGE");
    EXPECT_EQ(ReasonOf(FilterEncryptionCheckPrivilege::CheckPrivilege(Array(), 0)), "");
}

// The password rule is checked on the host side, so a password that breaks it leaves no write in
// the log. The crypto officer changes the user's password here, which needs no fresh login
// afterwards.
TEST_F(EncryptionOperationsTest, ANewPasswordMustPassTheRuleBeforeAnythingIsSent)
{
    Enabled();
    ASSERT_EQ(Status(Login(kCrypto, kCryptoOfficer)), "ATTR_VALUE_STATUS_SUCCESS");
    // Each entry breaks one part of the rule: no special character, a space inside, 7 characters,
    // 17 characters, and no capital letter. The accepted ones below have 8 and 16 characters, so
    // both ends of the allowed length are covered.
    const std::vector<std::string> refused = {"Abcdefg1", "Abc def1!", "Abcde1!", "Abcdefgh1!Abcdefg", "abcdef1!"};
    for (const std::string& password : refused) {
        // The mark is taken anew for each password, so a write is blamed on the password that
        // caused it.
        const std::size_t from = LogSize();
        const Core::OperationReturn result =
            PerformOffered(Controller(), kPasswords,
                           {{"ATTR_NAME_ENCRYPTION_ROLE_TO_CHANGE", "ATTR_VALUE_ENCRYPTION_ROLE_TO_CHANGE_USER"},
                            {"ATTR_NAME_NEW_PASSWORD", password}});
        EXPECT_EQ(Status(result), "ATTR_VALUE_STATUS_FAILURE") << password;
        EXPECT_EQ(Reason(result), "ATTR_VALUE_OPERATION_FAILURE_REASON_INVALID_PASSWORD") << password;
        EXPECT_TRUE(SetsSince(from).empty()) << password;
    }
    for (const std::string password : {"Abcdef1!", "Abcdefgh1!Abcdef"}) {
        const std::size_t from = LogSize();
        EXPECT_EQ(Status(PerformOffered(Controller(), kPasswords,
                                        {{"ATTR_NAME_ENCRYPTION_ROLE_TO_CHANGE",
                                          "ATTR_VALUE_ENCRYPTION_ROLE_TO_CHANGE_USER"},
                                         {"ATTR_NAME_NEW_PASSWORD", password}})),
                  "ATTR_VALUE_STATUS_SUCCESS")
            << password;
        // A single 0x0C write is expected. Changing one's own password would add a 0x14 login, as
        // the test of the user's own change shows.
        EXPECT_EQ(SetsSince(from), std::vector<unsigned>{0x0C}) << password;
    }
    // The user's new password is the controller's.
    Encryption::EmptyLoginCache();
    EXPECT_TRUE(LoginAs(1, "Abcdefgh1!Abcdef"));
}

// On a controller with no password at all, setting the crypto officer's password is offered
// without a login, and the run then logs in with the new password by itself.
TEST_F(EncryptionOperationsTest, TheFirstSetUpSetsTheCryptoOfficerPasswordAndLogsIn)
{
    // An empty object takes away the fixture's passwords and its other encryption settings, which
    // leaves a controller that has never been set up.
    EncryptingMachine([](json& encryption, json&) { encryption = json::object(); });
    const OperationsTest::Arguments crypto = {
        {"ATTR_NAME_ENCRYPTION_ROLE_TO_CHANGE", "ATTR_VALUE_ENCRYPTION_ROLE_TO_CHANGE_CRYPTO"},
        {"ATTR_NAME_NEW_PASSWORD", kCryptoOfficer}};

    // The role can be left out when somebody is logged in, since the change then falls to that
    // role. Here nobody is, so the missing argument is reported.
    Core::OperationReturn missing = PerformOffered(Controller(), kPasswords, {{"ATTR_NAME_NEW_PASSWORD", kCryptoOfficer}});
    EXPECT_EQ(Status(missing), "ATTR_VALUE_STATUS_ARGUMENT_MISSING");
    EXPECT_EQ(ArgumentName(missing), "ATTR_NAME_ENCRYPTION_ROLE_TO_CHANGE");
    // Role texts are matched by case. An unknown role here is a failure with the invalid argument
    // reason, unlike the login operation, which answers with the invalid argument status.
    Core::OperationReturn lower = PerformOffered(
        Controller(), kPasswords,
        {{"ATTR_NAME_ENCRYPTION_ROLE_TO_CHANGE", "attr_value_encryption_role_to_change_crypto"},
         {"ATTR_NAME_NEW_PASSWORD", kCryptoOfficer}});
    EXPECT_EQ(Status(lower), "ATTR_VALUE_STATUS_FAILURE");
    EXPECT_EQ(Reason(lower), "ATTR_VALUE_OPERATION_FAILURE_REASON_INVALID_ARGUMENT");

    const std::size_t from = LogSize();
    EXPECT_EQ(Status(PerformOffered(Controller(), kPasswords, crypto)), "ATTR_VALUE_STATUS_SUCCESS");
    std::vector<EncryptionRequest> sets;
    for (const EncryptionRequest& request : EncryptionSince(from)) {
        if (request.write) {
            sets.push_back(request);
        }
    }
    // This has to be an assertion that stops the test, because the lines below index both entries.
    ASSERT_EQ(sets.size(), 2u);
    // The change must come before the 0x14 login that uses the new password. In its block the
    // sixteen bytes at offset 4 are zero, and those at offset 24 hold fifteen masked characters
    // and a closing zero byte: 15 + 1 = 16.
    EXPECT_EQ(sets[0].sub, 0x0Cu);
    EXPECT_EQ(sets[0].DWord(0), 0u);
    EXPECT_EQ(sets[0].Field(4, 16), Zeros(16));
    EXPECT_EQ(sets[0].DWord(20), 0u);
    EXPECT_EQ(sets[0].Field(24, 16), Masked(15) + "00");
    EXPECT_EQ(sets[1].sub, 0x14u);
    // No refresh has run since the operation, so the operation itself has updated the login status
    // on the device.
    EXPECT_EQ(Attr(Controller(), "ATTR_NAME_ENCRYPTION_LOGIN_STATUS"), "ATTR_VALUE_ENCRYPTION_LOGIN_STATUS_CRYPTO");
    EXPECT_TRUE(EncryptionState().contains("cryptoOfficerPassword"));
}

// The operation is offered as soon as the user may change some password. Which role is meant is
// known from the argument alone, so the privilege for that role is checked during the run.
TEST_F(EncryptionOperationsTest, APasswordChangeNeedsThePrivilegeOfTheRoleChanged)
{
    // The user may change only the user's password.
    Enabled([](json& encryption) { encryption["userServices"] = 0x20408 | 0x100000; });
    ASSERT_EQ(Status(Login(kUserRole, kUser)), "ATTR_VALUE_STATUS_SUCCESS");
    Refresh();
    std::size_t from = LogSize();
    Core::OperationReturn crypto = PerformOffered(
        Controller(), kPasswords,
        {{"ATTR_NAME_ENCRYPTION_ROLE_TO_CHANGE", "ATTR_VALUE_ENCRYPTION_ROLE_TO_CHANGE_CRYPTO"},
         {"ATTR_NAME_NEW_PASSWORD", "N3w#Officer"}});
    EXPECT_EQ(Status(crypto), "ATTR_VALUE_STATUS_FAILURE");
    EXPECT_EQ(Reason(crypto), "ATTR_VALUE_UNAVAILABLE_REASON_INSUFFICIENT_PRIVILEGE");
    EXPECT_TRUE(SetsSince(from).empty());

    // Without a role the user changes their own, and stays logged in with it.
    from = LogSize();
    EXPECT_EQ(Status(PerformOffered(Controller(), kPasswords, {{"ATTR_NAME_NEW_PASSWORD", "N3w#User1"}})),
              "ATTR_VALUE_STATUS_SUCCESS");
    // The change goes out first and the login with the new password second. In the reverse order
    // the controller would still hold the old password when the login arrived.
    EXPECT_EQ(SetsSince(from), (std::vector<unsigned>{0x0C, 0x14}));
    // A newly made Encryption object sees the login and the cached password, so both are held
    // outside the object that performed the operation.
    Encryption service(Controller());
    EXPECT_TRUE(service.HasCachedPasswordForRole(1));
    EXPECT_TRUE(service.IsLoggedIn());
    Encryption::EmptyLoginCache();
    EXPECT_TRUE(LoginAs(1, "N3w#User1"));
}

// Separates logins refused before sending, which reach no attempt counter, from a wrong but
// well-formed password, which the controller judges and counts.
TEST_F(EncryptionOperationsTest, LoginsCountTheirAttemptsAndTakeOnlyTheTwoRoles)
{
    Enabled();
    std::size_t from = LogSize();
    Core::OperationReturn misspelt = Login("ATTR_VALUE_ENCRYPTION_MYROLE_CRYPT", kCryptoOfficer);
    EXPECT_EQ(Status(misspelt), "ATTR_VALUE_STATUS_ARGUMENT_INVALID");
    EXPECT_EQ(ArgumentName(misspelt), "ATTR_NAME_ENCRYPTION_MYROLE");
    // The text has 24 characters, beyond the 16 a login password may have, so it is refused before
    // anything is sent. The log check below covers this login and the misspelt role together.
    Core::OperationReturn tooLong = Login(kCrypto, "Crypt0#Officer7-and-more");
    EXPECT_EQ(Reason(tooLong), "ATTR_VALUE_OPERATION_FAILURE_REASON_INVALID_PASSWORD");
    EXPECT_TRUE(SetsSince(from).empty());

    // Fourteen characters that meet the password rule, so the login reaches the controller and
    // fails there. It gives the same reason as the overlong password, and the attempts left tell
    // the two apart.
    Core::OperationReturn wrong = Login(kCrypto, "Wr0ng#Password");
    EXPECT_EQ(Status(wrong), "ATTR_VALUE_STATUS_FAILURE");
    EXPECT_EQ(Reason(wrong), "ATTR_VALUE_OPERATION_FAILURE_REASON_INVALID_PASSWORD");
    Refresh();
    EXPECT_EQ(Attr(Controller(), "ATTR_NAME_ENCRYPTION_PASSWORD_UNLOCK_ATTEMPTS_REMAINING_CRYPTO"), "4");

    ASSERT_TRUE(LoginAs(0, kCryptoOfficer));
    // The same limit seen from the login operation: it is refused as already logged in up to 1,199
    // seconds and offered again at 1,200.
    AdvanceSeconds(1199);
    EXPECT_EQ(FilterReason<Operations::WriteSetEncryptionLogin>(),
              "ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_ALREADY_LOGGED_IN");
    AdvanceSeconds(1);
    EXPECT_EQ(FilterReason<Operations::WriteSetEncryptionLogin>(), "");

    // The user locked out: a user login sends nothing, a crypto officer one goes out.
    Encryption::EmptyLoginCache();
    Enabled([](json& encryption) {
        encryption["userAttempts"] = 0;
        // A moment in the year 2100 in Unix seconds, far enough ahead that no clock step in these
        // tests lets the lockout lapse.
        encryption["userLockedUntil"] = 4102444800LL;
    });
    // With one role still open the filter offers the login, because it does not know which role
    // will be asked for. The refusal for the locked role comes during the run.
    EXPECT_EQ(RefusalNow(kLogin), "");
    from = LogSize();
    EXPECT_EQ(Reason(Login(kUserRole, kUser)), "ATTR_VALUE_OPERATION_FAILURE_REASON_LOGIN_ATTEMPTS_EXCEEDED");
    EXPECT_TRUE(SetsSince(from).empty());
    EXPECT_EQ(Status(Login(kCrypto, kCryptoOfficer)), "ATTR_VALUE_STATUS_SUCCESS");

    // Both locked out: refused whatever failed before.
    Encryption::EmptyLoginCache();
    Enabled([](json& encryption) {
        // The busy state is a second reason to refuse, so the expected answer shows that two
        // exhausted roles take precedence over it.
        encryption["busy"] = true;
        for (const char* role : {"crypto", "user"}) {
            encryption[std::string(role) + "Attempts"] = 0;
            encryption[std::string(role) + "LockedUntil"] = 4102444800LL;
        }
    });
    EXPECT_EQ(RefusalNow(kLogin), "ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_LOGIN_ATTEMPTS_EXCEEDED");
}

// Follows one boot password through being set, suspended, resumed and removed, and ends with a
// login that expires between offering and running. A refresh comes between the steps, because each
// state changes which operations are offered.
TEST_F(EncryptionOperationsTest, TheBootPasswordMovesThroughItsStates)
{
    // Encryption off and a suspended boot password: the suspension is named.
    EncryptingMachine([](json& encryption, json&) {
        encryption["bootPassword"] = "B00t#Password";
        encryption["bootPasswordSuspended"] = true;
    });
    EXPECT_EQ(RefusalNow(kBootRemove), "ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
    ASSERT_EQ(Status(Login(kCrypto, kCryptoOfficer)), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(RefusalNow(kBootPassword), "ATTR_VALUE_UNAVAILABLE_REASON_HAS_SUSPENDED_BOOT_PASSWORD");

    Encryption::EmptyLoginCache();
    Enabled();
    ASSERT_EQ(Status(Login(kCrypto, kCryptoOfficer)), "ATTR_VALUE_STATUS_SUCCESS");
    std::size_t from = LogSize();
    EXPECT_EQ(Status(PerformOffered(Controller(), kBootPassword, {{"ATTR_NAME_NEW_PASSWORD", "B00t#Password"}})),
              "ATTR_VALUE_STATUS_SUCCESS");
    const EncryptionRequest set = OnlySince(from);
    EXPECT_EQ(set.sub, 0x19u);
    // The password has 13 characters, so the 14 bytes at offset 20 are its masked characters and a
    // zero byte.
    EXPECT_EQ(set.Field(20, 14), Masked(13) + "00");
    EXPECT_TRUE(EncryptionState().contains("bootPassword"));

    Refresh();
    // The first text is well formed but removal has its own operation, and the second lacks the
    // prefix. The action must match the full text of suspend or resume.
    for (const char* misspelt : {"ATTR_VALUE_ENCRYPTION_BOOT_PASSWORD_ACTION_REMOVE", "SUSPEND"}) {
        from = LogSize();
        Core::OperationReturn refused =
            PerformOffered(Controller(), kBootState, {{"ATTR_NAME_ENCRYPTION_BOOT_PASSWORD_ACTION", misspelt}});
        EXPECT_EQ(Status(refused), "ATTR_VALUE_STATUS_ARGUMENT_INVALID") << misspelt;
        EXPECT_TRUE(SetsSince(from).empty()) << misspelt;
    }
    EXPECT_EQ(Status(PerformOffered(Controller(), kBootState, {{"ATTR_NAME_ENCRYPTION_BOOT_PASSWORD_ACTION",
                                                                "ATTR_VALUE_ENCRYPTION_BOOT_PASSWORD_ACTION_SUSPEND"}})),
              "ATTR_VALUE_STATUS_SUCCESS");
    // The default given to value is the opposite of what is expected, here and in the like checks,
    // so an absent key fails the test instead of passing by chance.
    EXPECT_TRUE(EncryptionState().value("bootPasswordSuspended", false));
    Refresh();
    // A suspended password cannot be removed; it has to be resumed first, as the next steps do.
    EXPECT_EQ(RefusalNow(kBootRemove), "ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
    EXPECT_EQ(Status(PerformOffered(Controller(), kBootState, {{"ATTR_NAME_ENCRYPTION_BOOT_PASSWORD_ACTION",
                                                                "ATTR_VALUE_ENCRYPTION_BOOT_PASSWORD_ACTION_RESUME"}})),
              "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_FALSE(EncryptionState().value("bootPasswordSuspended", true));
    Refresh();
    EXPECT_EQ(Status(PerformOffered(Controller(), kBootRemove)), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_FALSE(EncryptionState().contains("bootPassword"));

    // A login that went stale after the filter ran: nothing is sent.
    Controller()->OperationsBegin();
    // The operation object is fetched while the login is still valid and performed after it has
    // lapsed. The refusal must therefore come from the operation's own login check, with its own
    // failure reason.
    Common::shared_ptr<Core::DeviceOperation> operation = Controller()->GetOperation(kBootPassword);
    ASSERT_TRUE(operation);
    operation->AddArgument(Core::DeviceOperation::ACTION_ABSOLUTE_SET, "ATTR_NAME_NEW_PASSWORD",
                           Core::AttributeValue("B00t#Password"));
    AdvanceSeconds(1200);
    from = LogSize();
    Core::OperationReturn stale = Controller()->PerformOperation(operation);
    EXPECT_EQ(Reason(stale), "ATTR_VALUE_OPERATION_FAILURE_REASON_ENCRYPTION_TIMEOUT");
    EXPECT_TRUE(SetsSince(from).empty());
    // The run has also marked the login as timed out on the device, with no refresh needed to see
    // it.
    EXPECT_EQ(Attr(Controller(), "ATTR_NAME_ENCRYPTION_LOGIN_STATUS"), "ATTR_VALUE_ENCRYPTION_LOGIN_STATUS_TIMEOUT");
}

// Recovery needs a question and answer stored during a login, but the recovery itself is for
// someone who is not logged in. The steps therefore store them, log out, fail in two ways and then
// succeed.
TEST_F(EncryptionOperationsTest, TheRecoveryQuestionIsCheckedThenItsAnswerRecoversThePassword)
{
    Enabled();
    ASSERT_EQ(Status(Login(kCrypto, kCryptoOfficer)), "ATTR_VALUE_STATUS_SUCCESS");
    const std::string question16(16, 'q'), answer16(16, 'a');
    // A question may have 16 to 256 characters and an answer 16 to 64, so 15 and 257, then 15 and
    // 65, lie just outside. The last question has a fitting length of 20 but consists of spaces,
    // which is refused as well.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {std::string(15, 'q'), answer16}, {std::string(257, 'q'), answer16}, {question16, std::string(15, 'a')},
        {question16, std::string(65, 'a')}, {std::string(20, ' '), answer16}};
    for (const auto& texts : refused) {
        const std::size_t from = LogSize();
        Core::OperationReturn result = PerformOffered(
            Controller(), kRecoveryParams,
            {{"ATTR_NAME_ENCRYPTION_RECOVERY_QUESTION", texts.first}, {"ATTR_NAME_ENCRYPTION_RECOVERY_ANSWER", texts.second}});
        EXPECT_EQ(Reason(result), "ATTR_VALUE_OPERATION_FAILURE_REASON_INVALID_ARGUMENT")
            << texts.first.size() << "/" << texts.second.size();
        EXPECT_TRUE(SetsSince(from).empty());
    }
    const std::string question = "Where was I born?";
    const std::string answer(64, 'A');
    std::size_t from = LogSize();
    EXPECT_EQ(Status(PerformOffered(Controller(), kRecoveryParams,
                                    {{"ATTR_NAME_ENCRYPTION_RECOVERY_QUESTION", question},
                                     {"ATTR_NAME_ENCRYPTION_RECOVERY_ANSWER", answer}})),
              "ATTR_VALUE_STATUS_SUCCESS");
    const EncryptionRequest set = OnlySince(from);
    EXPECT_EQ(set.sub, 0x15u);
    // The 17 characters of the question and a zero byte make 18 bytes, and the question is logged
    // readable. The answer starts at 276 = 20 + 256, right after the question's full width, and
    // its 64 masked characters are the longest allowed.
    EXPECT_EQ(set.Field(20, 18), Hex(question, false) + "00");
    EXPECT_EQ(set.Field(276, 64), Masked(64));
    EXPECT_EQ(EncryptionState().value("recoveryQuestion", ""), question);

    // While logged in the recovery is not offered.
    Refresh();
    EXPECT_EQ(FilterReason<Operations::WriteSetEncryptionRecoverPassword>(),
              "ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_LOGGED_IN");
    // The logout takes effect for the filter at once, so no refresh is needed before the next
    // check.
    Encryption(Controller()).Logout();
    EXPECT_EQ(FilterReason<Operations::WriteSetEncryptionRecoverPassword>(), "");

    from = LogSize();
    // The new password has 20 characters, above the limit of 16, and is refused before the answer
    // can be tried, so this costs no attempt.
    Core::OperationReturn longPassword = Run<Operations::WriteSetEncryptionRecoverPassword>(
        {{"ATTR_NAME_NEW_PASSWORD", "R3covered#Password20"}, {"ATTR_NAME_ENCRYPTION_RECOVERY_ANSWER", answer}});
    EXPECT_EQ(Reason(longPassword), "ATTR_VALUE_OPERATION_FAILURE_REASON_INVALID_PASSWORD");
    EXPECT_TRUE(SetsSince(from).empty());

    // The answer has a permitted length but is wrong, so the controller judges it. It costs the
    // crypto officer one attempt, and the new password must not stay in the cache.
    Core::OperationReturn wrong = Run<Operations::WriteSetEncryptionRecoverPassword>(
        {{"ATTR_NAME_NEW_PASSWORD", "R3covered#1"}, {"ATTR_NAME_ENCRYPTION_RECOVERY_ANSWER", std::string(64, 'B')}});
    EXPECT_NE(Status(wrong), "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(EncryptionState().value("cryptoAttempts", 0), 4);
    EXPECT_FALSE(Encryption(Controller()).HasCachedPassword());

    EXPECT_EQ(Status(Run<Operations::WriteSetEncryptionRecoverPassword>(
                  {{"ATTR_NAME_NEW_PASSWORD", "R3covered#1"}, {"ATTR_NAME_ENCRYPTION_RECOVERY_ANSWER", answer}})),
              "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(Attr(Controller(), "ATTR_NAME_ENCRYPTION_LOGIN_STATUS"), "ATTR_VALUE_ENCRYPTION_LOGIN_STATUS_CRYPTO");
    // The run has logged in with the new password, so the cache is emptied to prove that the
    // controller holds that password too.
    Encryption::EmptyLoginCache();
    EXPECT_TRUE(LoginAs(0, "R3covered#1"));
}

// The user's rights are one word of bits. A request that leaves the word as it is sends nothing,
// and resetting the roles removes the stored word altogether.
TEST_F(EncryptionOperationsTest, PrivilegesChangeOnlyWhenABitChangesAndTheRoleResetRestoresThem)
{
    Enabled([](json& encryption) { encryption["userServices"] = 0x80020408u; });
    ASSERT_EQ(Status(Login(kCrypto, kCryptoOfficer)), "ATTR_VALUE_STATUS_SUCCESS");

    std::size_t from = LogSize();
    // The user may already set the password with these rights, so the word would not change and
    // success is reported without a write.
    EXPECT_EQ(Status(Run<Operations::WriteSetEncryptionManageUser>(
                  {{"ATTR_NAME_ENCRYPTION_USER_CAPS_USER", "User"},
                   {"ATTR_NAME_ENCRYPTION_USER_CAPS_CAN_SET_PASSWORD", "ATTR_VALUE_ENCRYPTION_USER_CAPS_CAN_SET_PASSWORD_TRUE"}})),
              "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_TRUE(SetsSince(from).empty());

    from = LogSize();
    // The role is matched by case, and "user" is not "User". The write still goes out, with 0xFFFF
    // at offset 20, and the run does not succeed.
    Core::OperationReturn unmatched = Run<Operations::WriteSetEncryptionManageUser>(
        {{"ATTR_NAME_ENCRYPTION_USER_CAPS_USER", "user"}, {"ATTR_NAME_ENCRYPTION_USER_CAPS_CAN_SET_TIME", "TRUE"}});
    EXPECT_NE(Status(unmatched), "ATTR_VALUE_STATUS_SUCCESS");
    std::vector<EncryptionRequest> sets;
    for (const EncryptionRequest& request : EncryptionSince(from)) {
        if (request.write) {
            sets.push_back(request);
        }
    }
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].sub, 0x20u);
    EXPECT_EQ(sets[0].DWord(20), 0x0000FFFFu);

    EXPECT_EQ(Status(Run<Operations::WriteSetEncryptionManageUser>(
                  {{"ATTR_NAME_ENCRYPTION_USER_CAPS_USER", "User"},
                   {"ATTR_NAME_ENCRYPTION_USER_CAPS_CAN_SET_TIME", "ATTR_VALUE_ENCRYPTION_USER_CAPS_CAN_SET_TIME_TRUE"},
                   {"ATTR_NAME_ENCRYPTION_USER_CAPS_CAN_VERIFY_PASSWORD", "true"}})),
              "ATTR_VALUE_STATUS_SUCCESS");
    // From 0x80020408 the full TRUE text sets bit 0, while the bare "true" does not match and so
    // clears bit 10: 0x408 - 0x400 + 0x1 = 0x009. The other bits stay as they were.
    EXPECT_EQ(EncryptionState().value("userServices", 0u), 0x80020009u);

    EXPECT_EQ(FilterReason<Operations::WriteSetEncryptionResetRoles>(), "");
    EXPECT_EQ(Status(Run<Operations::WriteSetEncryptionResetRoles>()), "ATTR_VALUE_STATUS_SUCCESS");
    // The key itself is gone rather than rewritten, so the user is back to the rights that hold
    // when none are stored.
    EXPECT_FALSE(EncryptionState().contains("userServices"));
}

TEST_F(EncryptionOperationsTest, TheFirmwareLockTakesOnlyItsTwoActions)
{
    Enabled();
    ASSERT_EQ(Status(Login(kCrypto, kCryptoOfficer)), "ATTR_VALUE_STATUS_SUCCESS");
    std::size_t from = LogSize();
    EXPECT_EQ(Status(PerformOffered(Controller(), kFirmwareLock,
                                    {{"ATTR_NAME_ENCRYPTION_FWLOCK_ACTION", "ATTR_VALUE_ENCRYPTION_FWLOCK_ACTION_LOCK"}})),
              "ATTR_VALUE_STATUS_SUCCESS");
    // The action travels in the double word at offset 20: 0 locks the firmware and 1, further
    // down, unlocks it.
    EXPECT_EQ(OnlySince(from).DWord(20), 0u);
    EXPECT_TRUE(EncryptionState().value("firmwareLocked", false));

    Refresh();
    // An empty text counts as an invalid argument and not as a missing one. Neither text falls
    // back to one of the two actions.
    for (const char* misspelt : {"ATTR_VALUE_ENCRYPTION_FWLOCK_ACTION_UNLOK", ""}) {
        from = LogSize();
        Core::OperationReturn refused =
            PerformOffered(Controller(), kFirmwareLock, {{"ATTR_NAME_ENCRYPTION_FWLOCK_ACTION", misspelt}});
        EXPECT_EQ(Status(refused), "ATTR_VALUE_STATUS_ARGUMENT_INVALID");
        EXPECT_EQ(ArgumentName(refused), "ATTR_NAME_ENCRYPTION_FWLOCK_ACTION");
        EXPECT_TRUE(SetsSince(from).empty());
    }
    from = LogSize();
    EXPECT_EQ(Status(PerformOffered(Controller(), kFirmwareLock,
                                    {{"ATTR_NAME_ENCRYPTION_FWLOCK_ACTION", "ATTR_VALUE_ENCRYPTION_FWLOCK_ACTION_UNLOCK"}})),
              "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_EQ(OnlySince(from).DWord(20), 1u);
    EXPECT_FALSE(EncryptionState().value("firmwareLocked", true));
}

} // namespace

}  // namespace EncryptionOperationsMachineTestFile
} // namespace WriteTest
