// The encryption writes that set a controller up and change its mode and
// keys, on emulated encrypting controllers: the commands they send (from the
// command log, secrets masked), what the controller keeps as the next read
// shows, the undo of a failed first set-up, and the refusals that send nothing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command/bmic/structures.h"
#include "encryption_machine_fixture.h"
#include "operations/write/controller/capability_mask.h"
#include "operations/write/encryption/encryption_mode_operations.h"
#include "write_machine_fixture.h"

namespace WriteTest {

namespace EncryptionModeMachineTestFile {
namespace {

using namespace Operations;

// The names under which a controller offers these operations. Offered and Refusal look them up,
// while Run takes the operation's class instead.
const char* const kMode = "OPERATION_WRITE_SET_ENCRYPTION_MODE";
const char* const kFactory = "OPERATION_WRITE_SET_ENCRYPTION_RETURN_TO_FACTORY_MODE";
// Fourteen characters long. The padding checks below count on that length, as in 14 masked bytes
// followed by 18 zero bytes in a 32-byte field.
const char* const kMasterKey = "MasterKey#0001";

const char* const kEnabledName = "ATTR_NAME_ENCRYPTION_ENABLED";
const char* const kOn = "ATTR_VALUE_ENCRYPTION_ENABLED_TRUE";
const char* const kOff = "ATTR_VALUE_ENCRYPTION_ENABLED_FALSE";
const char* const kStandaloneName = "ATTR_NAME_ENCRYPTION_STANDALONE_MODE_ENABLED";
const char* const kLocal = "ATTR_VALUE_ENCRYPTION_STANDALONE_MODE_ENABLED_TRUE";
const char* const kRemote = "ATTR_VALUE_ENCRYPTION_STANDALONE_MODE_ENABLED_FALSE";
const char* const kMixedName = "ATTR_NAME_ENCRYPTION_MIXED_VOLUMES_ENABLED";
const char* const kKek = "ATTR_NAME_KEK_NAME";
const char* const kNewPassword = "ATTR_NAME_NEW_PASSWORD";

// Gives an empty string when the result carries no reason, so the tests compare with "" for a
// success as well as for a failure that names no cause.
std::string Reason(const Core::OperationReturn& result)
{
    return text(result.GetAttributeString("ATTR_NAME_OPERATION_FAILURE_REASON"));
}

std::string ArgumentName(const Core::OperationReturn& result)
{
    return text(result.GetAttributeString("ATTR_NAME_ARGUMENT_NAME"));
}

// An empty string stands for "available", so one comparison checks both that a filter lets the
// operation through and, if not, why.
std::string ReasonOf(const Core::FilterReturn& answer)
{
    return answer.IsAvailable() ? std::string() : text(answer.GetAttributeString("ATTR_NAME_UNAVAILABLE_REASON"));
}

// Reduces requests to their subcommands in the order they were sent. By default reads are left
// out, so an empty result means that nothing was written, not that the controller was left
// unasked; pass false to count reads too.
std::vector<unsigned> Subs(const std::vector<EncryptionRequest>& requests, bool writesOnly = true)
{
    std::vector<unsigned> subs;
    for (const EncryptionRequest& request : requests) {
        if (request.write || !writesOnly) {
            subs.push_back(request.sub);
        }
    }
    return subs;
}

// Keeps the whole requests, in order, so that a test can check their fields by the same index as
// the list from Subs.
std::vector<EncryptionRequest> WritesOf(const std::vector<EncryptionRequest>& requests)
{
    std::vector<EncryptionRequest> writes;
    for (const EncryptionRequest& request : requests) {
        if (request.write) {
            writes.push_back(request);
        }
    }
    return writes;
}

// Holds the two starting points of the tests, a controller never set up and one set up with an
// officer logged in, and two ways to run an operation: Offered goes through the controller's own
// list, Run goes by the operation's class.
class EncryptionModeTest : public EncryptionMachineTest {
protected:
    void TearDown() override
    {
        // The tests that switch the offline mask on leave it on. It is set through a root of its
        // own and not in the machine file, so it has to be switched off here or the next test
        // could start offline.
        Offline(false);
        EncryptionMachineTest::TearDown();
    }

    // Works on a new root and names no controller, so the fixture's own tree is not reread by it.
    // A test that needs the offered operations judged again must call Refresh afterwards.
    static void Offline(bool on)
    {
        OperationsTest::Perform<WriteSetCapabilityMask>(
            OperationsTest::NewRoot(),
            {{"ATTR_NAME_CAPABILITY_MASK_OFFLINE",
              on ? "ATTR_VALUE_CAPABILITY_MASK_OFFLINE_ENABLE" : "ATTR_VALUE_CAPABILITY_MASK_OFFLINE_DISABLE"}});
    }

    // An encrypting controller that has never been set up.
    void Unconfigured(const std::function<void(json& encryption, json& controller)>& change = nullptr,
                      bool logged = true)
    {
        Machine(
            [&](json& controller) {
                // An empty object makes a controller that can encrypt but has no password, key or
                // mode yet. The change runs after this, so it can add to the empty state or
                // replace it.
                controller["encryption"] = json::object();
                // The default is an empty std::function, and calling one throws, hence the test
                // before the call.
                if (change) {
                    change(controller["encryption"], controller);
                }
            },
            logged);
        Refresh();
    }

    // A set-up, enabled, local-key controller with the crypto officer logged in.
    void SetUpEncryption(const std::function<void(json& encryption, json& controller)>& change = nullptr)
    {
        EncryptingMachine([&](json& encryption, json& controller) {
            // The defaults go in before the caller's change, so a test can override them, for
            // example by setting standalone to false for remote key management.
            encryption["enabled"] = true;
            encryption["standalone"] = true;
            encryption["localMasterKey"] = kMasterKey;
            if (change) {
                change(encryption, controller);
            }
        });
        // The login comes before the reread, so the tree is built with the officer already logged
        // in. ASSERT_TRUE returns from the function it stands in, which is why this helper is
        // void.
        ASSERT_TRUE(LoginAs(0, kCryptoOfficer));
        Refresh();
    }

    // The offered operation, performed; `from` is the log just before the visit.
    Core::OperationReturn Offered(const char* name, const OperationsTest::Arguments& arguments, std::size_t& from)
    {
        DevicePtr controller = Controller();
        controller->OperationsBegin();
        Common::shared_ptr<Core::DeviceOperation> operation = controller->GetOperation(name);
        // Taken after the lookup, so commands sent while the controller works out what it offers
        // do not count towards what the operation sends.
        from = LogSize();
        if (!operation) {
            // ASSERT macros cannot be used in a function that returns a value. The failure is
            // recorded with the refusal reason, and a failed result goes back so that the caller
            // can carry on without a null operation.
            ADD_FAILURE() << name << " not offered: " << Refusal(controller, name);
            return Core::OperationReturn("ATTR_VALUE_STATUS_FAILURE");
        }
        for (const auto& argument : arguments) {
            operation->AddArgument(Core::DeviceOperation::ACTION_ABSOLUTE_SET, argument.first.c_str(),
                                   Core::AttributeValue(argument.second.c_str()));
        }
        return controller->PerformOperation(operation);
    }

    // Takes the operation by class, without looking it up in the controller's offered list. This
    // lets a test reach the checks an operation makes when it is performed, even where the tree is
    // out of date.
    template <class Operation>
    Core::OperationReturn Run(const OperationsTest::Arguments& arguments = {})
    {
        return OperationsTest::Perform<Operation>(Controller(), arguments);
    }

    // Asks the filter alone and performs nothing. The answer is empty when the operation is
    // available.
    template <class Operation>
    std::string FilterReason()
    {
        Operation operation;
        return ReasonOf(operation.Filter()->Apply(Controller()));
    }

    // Counts the identify reads, command 0x11, and ignores writes. The conditional binds looser
    // than the comparison and the &&, so each request adds exactly 1 or 0.
    unsigned IdentifiesSince(std::size_t from) const
    {
        unsigned count = 0;
        for (const Bmic& request : BmicSince(from)) {
            count += !request.write && request.command == 0x11 ? 1 : 0;
        }
        return count;
    }

    // Edits the machine file under the live tree.
    void ChangeMachine(const std::function<void(json& controller)>& change)
    {
        // Reads the whole file, edits the first controller and writes everything back. There is no
        // Refresh, so the tree keeps its earlier view, which is what tests of a stale tree need.
        // The temporary stream closes at the end of the statement, so the next read sees the full
        // text.
        json machine = ReadMachine();
        change(machine["controllers"][0]);
        std::ofstream(machine_.file()) << machine.dump();
    }

    // Marks the first drive of the first array, which the machine must already have. Tests use it
    // where the rules for encrypted drives have to apply.
    static void EncryptedDrive(json& controller) { controller["arrays"][0]["logicalDrives"][0]["encrypted"] = true; }

    // The first logical drive reporting that unit status.
    static void DriveStatus(json& controller, unsigned status)
    {
        // Writes the status as two hex digits, high one first: 24 gives 24 >> 4 = 1 and 24 & 15 =
        // 8, so "18" at offset 0. The status must stay below 256, or the first index runs past the
        // digits.
        static const char* const digits = "0123456789ABCDEF";
        controller["answers"]["0x12/0"] =
            json::array({json{{"offset", 0}, {"hex", std::string{digits[status >> 4], digits[status & 15]}}}});
    }
};

TEST_F(EncryptionModeTest, AFirstSetUpSetsThePasswordLogsInSetsTheLocalKeyAndWritesTheMode)
{
    Unconfigured();
    EXPECT_EQ(Attr(Controller(), "ATTR_NAME_ENCRYPTION_CRYPTO_OFFICER_PASSWORD_SET"),
              "ATTR_VALUE_ENCRYPTION_CRYPTO_OFFICER_PASSWORD_SET_FALSE");
    std::size_t from = 0;
    const Core::OperationReturn result = Offered(
        kMode, {{kNewPassword, kCryptoOfficer}, {kEnabledName, kOn}, {kStandaloneName, kLocal}, {kKek, kMasterKey}},
        from);
    ASSERT_EQ(Status(result), "ATTR_VALUE_STATUS_SUCCESS") << Reason(result);
    const std::vector<EncryptionRequest> sent = WritesOf(EncryptionSince(from));
    // The order matters: the password is set first, the login uses it, and then come the local key
    // and the mode. In these tests 0x0C is the password, 0x14 the login, 0x13 the local key and
    // 0x0D the mode.
    EXPECT_EQ(Subs(sent), (std::vector<unsigned>{0x0C, 0x14, 0x13, 0x0D}));
    EXPECT_EQ(IdentifiesSince(from), 3u);
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].DWord(0), 0u);
    EXPECT_EQ(sent[0].Field(4, 16), Zeros(16));
    EXPECT_EQ(sent[0].DWord(20), 0u);
    // The log masks a secret byte for byte, so length and padding can be checked without showing
    // it. The 15-character password fills 15 bytes of its 16-byte field at offset 24, and the last
    // byte stays zero.
    EXPECT_EQ(sent[0].Field(24, 16), Masked(15) + Zeros(1));
    EXPECT_EQ(sent[2].DWord(16), 0u);
    // The key name has 14 characters in a 32-byte field at offset 20, so 18 zero bytes follow it.
    EXPECT_EQ(sent[2].Field(20, 32), Masked(14) + Zeros(18));
    // The switches as the tests below bear them out: 1 is encryption enabled, 2 is local keys, 4
    // is mixed volumes. Enabled with local keys is 1 + 2 = 3.
    EXPECT_EQ(sent[3].DWord(20), 0x3u);
    // Checked before the Refresh on purpose: the login shows at once, while the attributes below
    // are compared after a reread.
    EXPECT_EQ(Attr(Controller(), "ATTR_NAME_ENCRYPTION_LOGIN_STATUS"), "ATTR_VALUE_ENCRYPTION_LOGIN_STATUS_CRYPTO");

    Refresh();
    EXPECT_EQ(Attr(Controller(), kEnabledName), "ATTR_VALUE_ENCRYPTION_ENABLED_TRUE");
    EXPECT_EQ(Attr(Controller(), kStandaloneName), kLocal);
    EXPECT_EQ(Attr(Controller(), "ATTR_NAME_ENCRYPTION_LOCAL_KEK_SET"), "ATTR_VALUE_ENCRYPTION_LOCAL_KEK_SET_TRUE");
    EXPECT_EQ(Attr(Controller(), "ATTR_NAME_ENCRYPTION_CRYPTO_OFFICER_PASSWORD_SET"),
              "ATTR_VALUE_ENCRYPTION_CRYPTO_OFFICER_PASSWORD_SET_TRUE");
    // The machine file holds both the kept state and the command log. Unconfigured puts neither
    // secret in it, so finding one here would mean that a write had left it in plain text.
    const std::string file = FileText(machine_.file());
    EXPECT_EQ(file.find(kCryptoOfficer), std::string::npos);
    EXPECT_EQ(file.find(kMasterKey), std::string::npos);
}

// Once a first set-up has begun, a failure must not leave a controller with a password but no key.
// The undo is the return to factory, 0x12, and it comes last in each list of expected commands.
TEST_F(EncryptionModeTest, AFailedFirstSetUpIsReturnedToFactoryWithAnEmptyKey)
{
    struct Case {
        const char* what;
        const char* password;
        bool withKey;
        std::string status;
        std::string detail;  // the argument missing or the failure reason
        std::vector<unsigned> sent;
    };
    // Without a key name the password and login have already gone out when the missing argument is
    // noticed, so the undo follows them. Passwords of 7 and 17 characters are refused before 0x0C,
    // yet the undo is still sent, as the sole write.
    const Case cases[] = {
        {"no key name", kCryptoOfficer, false, "ATTR_VALUE_STATUS_ARGUMENT_MISSING", kKek, {0x0C, 0x14, 0x12}},
        {"7 characters", "Ab1#efg", true, "ATTR_VALUE_STATUS_FAILURE",
         "ATTR_VALUE_OPERATION_FAILURE_REASON_INVALID_PASSWORD", {0x12}},
        {"17 characters", "Ab1#efghijklmnopq", true, "ATTR_VALUE_STATUS_FAILURE",
         "ATTR_VALUE_OPERATION_FAILURE_REASON_INVALID_PASSWORD", {0x12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Unconfigured();
        OperationsTest::Arguments arguments = {{kNewPassword, c.password}, {kEnabledName, kOn}, {kStandaloneName, kLocal}};
        if (c.withKey) {
            arguments.push_back({kKek, kMasterKey});
        }
        std::size_t from = 0;
        const Core::OperationReturn result = Offered(kMode, arguments, from);
        EXPECT_EQ(Status(result), c.status);
        // A failure names its reason and a missing argument names the argument, so the detail
        // column is compared with one or the other depending on the status.
        EXPECT_EQ(c.status == "ATTR_VALUE_STATUS_FAILURE" ? Reason(result) : ArgumentName(result), c.detail);
        const std::vector<EncryptionRequest> sent = WritesOf(EncryptionSince(from));
        EXPECT_EQ(Subs(sent), c.sent);
        ASSERT_FALSE(sent.empty());
        // The undo carries no master key: the 64-byte key field at offset 4 is all zeros.
        EXPECT_EQ(sent.back().Field(4, 64), Zeros(64));
        EXPECT_EQ(Attr(Controller(), "ATTR_NAME_ENCRYPTION_LOGIN_STATUS"), "");
        EXPECT_FALSE(EncryptionState().contains("cryptoOfficerPassword"));
        // A key that is absent from the state counts as false here, so both "never enabled" and
        // "switched off" pass.
        EXPECT_FALSE(EncryptionState().value("enabled", false));
        // Logins are kept outside the controller objects and outlive the machine file. The next
        // case builds a fresh machine and must not start with a login left over from this one.
        Encryption::EmptyLoginCache();
    }
}

// With remote keys the key name goes out with 0x0A, and the operation then polls with reads of
// 0x07 before it writes the mode. The mode must not be written until the key has arrived.
TEST_F(EncryptionModeTest, ARemoteFirstSetUpWaitsForTheKeyManagerOrIsUndone)
{
    struct Case {
        const char* what;
        json polls;
        std::string status;
        std::string reason;
        std::vector<unsigned> sent;
    };
    // The emulated controller answers the polls from this list in turn. As the cases show, 1 keeps
    // the operation waiting, 3 lets it go on, and 4 ends it as key not found.
    const json waiting = json{{"ikek", 1}, {"controllerKey", 1}};
    const json delivered = json{{"ikek", 3}, {"controllerKey", 3}};
    const Case cases[] = {
        {"delivered at the third poll", json::array({waiting, waiting, delivered}), "ATTR_VALUE_STATUS_SUCCESS", "",
         {0x0C, 0x14, 0x0A, 0x0D}},
        {"not found", json::array({json{{"ikek", 4}}}), "ATTR_VALUE_STATUS_FAILURE",
         "ATTR_VALUE_OPERATION_FAILURE_REASON_UNABLE_TO_RETRIEVE_KEY_NOT_FOUND", {0x0C, 0x14, 0x0A, 0x12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Unconfigured([&](json& encryption, json&) {
            // The requested name is among the known keys in both cases, so the second case fails
            // because of its poll answer and not because the name is unknown.
            encryption["remoteKey"] = json{{"knownKeys", json::array({"Remote#Key-0001"})},
                                           {"retrievalStatus", 3},
                                           {"connectionStatus", 1},
                                           {"ikekPolls", c.polls}};
        });
        std::size_t from = 0;
        const Core::OperationReturn result =
            Offered(kMode,
                    {{kNewPassword, kCryptoOfficer}, {kEnabledName, kOn}, {kStandaloneName, kRemote},
                     {kKek, "Remote#Key-0001"}},
                    from);
        EXPECT_EQ(Status(result), c.status);
        EXPECT_EQ(Reason(result), c.reason);
        EXPECT_EQ(Subs(EncryptionSince(from)), c.sent);
        unsigned polls = 0;
        for (const EncryptionRequest& request : EncryptionSince(from)) {
            polls += !request.write && request.sub == 0x07 ? 1 : 0;
        }
        // Two waiting answers and the delivered one make three polls. A key that is not found ends
        // the wait at the first poll, with no retry.
        EXPECT_EQ(polls, c.status == "ATTR_VALUE_STATUS_SUCCESS" ? 3u : 1u);
        // The password stays after a success and is gone after the undo, which shows that 0x12
        // took effect on the controller and was not merely sent.
        EXPECT_EQ(EncryptionState().contains("cryptoOfficerPassword"), c.status == "ATTR_VALUE_STATUS_SUCCESS");
        Encryption::EmptyLoginCache();
    }
}

TEST_F(EncryptionModeTest, AnUnreadIdentityFailsTheModeAndKeyWritesWithNothingSent)
{
    struct Case {
        const char* what;
        std::function<Core::OperationReturn()> run;
    };
    // The cases are stored as lambdas so that each write runs later, at c.run(), after the machine
    // has been set up and the refusal planted.
    const Case cases[] = {
        {"mode", [&] { return Run<WriteSetEncryptionMode>({{kMixedName, "ATTR_VALUE_ENCRYPTION_MIXED_VOLUMES_ENABLED_TRUE"}}); }},
        {"enable", [&] { return Run<WriteSetEncryptionModeEnable>({{kEnabledName, kOff}}); }},
        {"mixed volumes", [&] { return Run<WriteSetEncryptionModeMixedVols>({{kMixedName, "ATTR_VALUE_ENCRYPTION_MIXED_VOLUMES_ENABLED_TRUE"}}); }},
        {"key name", [&] { return Run<WriteSetEncryptionModeKeyName>({{kKek, "MasterKey#0002"}}); }},
        {"key manager", [&] { return Run<WriteSetEncryptionModeKeyManager>({{kStandaloneName, kLocal}, {kKek, "MasterKey#0002"}}); }},
        {"master key", [&] { return Run<WriteSetEncryptionKEK>({{kKek, "MasterKey#0002"}}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUpEncryption();
        // Planted after the set-up, so the login and the reread still get their answers. From here
        // on the identify read is refused, and a write that needs the present state has nothing to
        // build on.
        ChangeMachine([](json& controller) { controller["refusedCommands"]["0x11"] = "052400"; });
        const json before = EncryptionState();
        const std::size_t from = LogSize();
        const Core::OperationReturn result = c.run();
        EXPECT_FALSE(result.Succeeded());
        // The failure carries no named reason, which sets it apart from a refusal over an argument
        // or a missing precondition.
        EXPECT_EQ(Reason(result), "");
        EXPECT_EQ(Subs(EncryptionSince(from)), std::vector<unsigned>());
        EXPECT_EQ(EncryptionState(), before);
        Encryption::EmptyLoginCache();
    }
}

TEST_F(EncryptionModeTest, ASecondModeWriteBeforeARereadIsNoFirstSetUpAndIsNotUndone)
{
    Unconfigured();
    std::size_t from = 0;
    ASSERT_EQ(Status(Offered(kMode,
                             {{kNewPassword, kCryptoOfficer}, {kEnabledName, kOn}, {kStandaloneName, kLocal},
                              {kKek, kMasterKey}},
                             from)),
              "ATTR_VALUE_STATUS_SUCCESS");
    // The tree still says no password is set.
    from = LogSize();
    // The five-character password is refused as in the failed first set-up above, but there 0x12
    // followed. If the operation trusted the stale tree it would take this for a first set-up and
    // wipe a working controller, so it has to judge by the controller's present state.
    const Core::OperationReturn again = Run<WriteSetEncryptionMode>({{kNewPassword, "short"}, {kEnabledName, kOn}});
    EXPECT_EQ(Reason(again), "ATTR_VALUE_OPERATION_FAILURE_REASON_INVALID_PASSWORD");
    EXPECT_EQ(Subs(EncryptionSince(from)), std::vector<unsigned>());
    EXPECT_TRUE(EncryptionState().contains("cryptoOfficerPassword"));
    EXPECT_TRUE(EncryptionState().value("enabled", false));
}

TEST_F(EncryptionModeTest, TheModeTurnsOffAnEncryptingControllerOnlyOffline)
{
    SetUpEncryption([](json&, json& controller) { EncryptedDrive(controller); });
    std::size_t from = LogSize();
    // The refusal comes from the operation itself when it is performed. The drive is encrypted and
    // the controller is not offline, so no write goes out.
    Core::OperationReturn result = Run<WriteSetEncryptionMode>({{kEnabledName, kOff}});
    EXPECT_EQ(Reason(result), "ATTR_VALUE_OPERATION_FAILURE_REASON_NOT_OFFLINE");
    EXPECT_EQ(Subs(EncryptionSince(from)), std::vector<unsigned>());
    Offline(true);
    from = LogSize();
    // No Refresh is needed after going offline, because the mask is looked at when the operation
    // is performed.
    result = Run<WriteSetEncryptionMode>({{kEnabledName, kOff}});
    EXPECT_EQ(Status(result), "ATTR_VALUE_STATUS_SUCCESS");
    const std::vector<EncryptionRequest> sent = WritesOf(EncryptionSince(from));
    ASSERT_EQ(Subs(sent), std::vector<unsigned>{0x0D});
    // Value 2 means that enabled is cleared while local keys stay on, although the arguments name
    // only the one switch.
    EXPECT_EQ(sent.back().DWord(20), 0x2u);
    // The default is true, so the check passes only if the controller really holds false; a
    // missing entry would fail it.
    EXPECT_FALSE(EncryptionState().value("enabled", true));
}

TEST_F(EncryptionModeTest, SingleSwitchesKeepTheSwitchesTheyDoNotChange)
{
    SetUpEncryption([](json& encryption, json&) { encryption["mixedVolumes"] = true; });
    std::size_t from = LogSize();
    // A key name is passed as well, but this operation does not send it: the mode command is the
    // single write.
    EXPECT_EQ(Status(Run<WriteSetEncryptionModeEnable>({{kEnabledName, kOff}, {kKek, "MasterKey#0002"}})),
              "ATTR_VALUE_STATUS_SUCCESS");
    std::vector<EncryptionRequest> sent = WritesOf(EncryptionSince(from));
    ASSERT_EQ(Subs(sent), std::vector<unsigned>{0x0D});
    // Local keys (2) and mixed volumes (4) are kept and enabled is cleared, so 2 + 4 = 6.
    EXPECT_EQ(sent.back().DWord(20), 0x6u);

    from = LogSize();
    // A value other than the TRUE name counts as off, so "yes" clears mixed volumes and is not
    // rejected. The tree has not been reread since the last write, so the enabled switch must come
    // from the controller, or the write would turn encryption on again.
    EXPECT_EQ(Status(Run<WriteSetEncryptionModeMixedVols>({{kMixedName, "yes"}})), "ATTR_VALUE_STATUS_SUCCESS");
    sent = WritesOf(EncryptionSince(from));
    ASSERT_EQ(Subs(sent), std::vector<unsigned>{0x0D});
    EXPECT_EQ(sent.back().DWord(20), 0x2u);  // still off, from the last write
    EXPECT_FALSE(EncryptionState().value("mixedVolumes", true));

    // Encryption on with an encrypted drive: only offline.
    SetUpEncryption([](json&, json& controller) { EncryptedDrive(controller); });
    EXPECT_EQ(FilterReason<WriteSetEncryptionModeEnable>(),
              "ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_HAS_ENCRYPTED_VOLUMES_AND_NOT_OFFLINE");
    Offline(true);
    EXPECT_EQ(FilterReason<WriteSetEncryptionModeEnable>(), "");
}

TEST_F(EncryptionModeTest, TheKeyManagerSwitchSendsTheKeyAndTheModeWithTheOtherSwitchesRead)
{
    struct Case {
        const char* what;
        const char* mode;
        unsigned keyCommand;
        std::uint32_t action;
    };
    // Both cases start enabled with local keys and mixed volumes on. Going remote drops the 2 and
    // gives 1 + 4 = 5; staying local gives 1 + 2 + 4 = 7. The second case changes no switch, yet
    // the key and the mode are both sent.
    const Case cases[] = {
        {"to remote", kRemote, 0x0A, 0x5},
        {"to standalone", kLocal, 0x13, 0x7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUpEncryption([](json& encryption, json&) {
            encryption["mixedVolumes"] = true;
            encryption["remoteKey"] = json{{"knownKeys", json::array({"Remote#Key-0001"})}};
        });
        const std::size_t from = LogSize();
        const Core::OperationReturn result =
            Run<WriteSetEncryptionModeKeyManager>({{kStandaloneName, c.mode}, {kKek, "Remote#Key-0001"}});
        EXPECT_EQ(Status(result), "ATTR_VALUE_STATUS_SUCCESS") << Reason(result);
        const std::vector<EncryptionRequest> sent = WritesOf(EncryptionSince(from));
        // The key goes first and the mode second. The key command depends on the target: 0x0A for
        // remote, 0x13 for local.
        EXPECT_EQ(Subs(sent), (std::vector<unsigned>{c.keyCommand, 0x0D}));
        EXPECT_EQ(sent.back().DWord(20), c.action);
        Encryption::EmptyLoginCache();
    }
    // To remote with no remote key and no name: asked for after two reads.
    SetUpEncryption();
    const std::size_t from = LogSize();
    const Core::OperationReturn missing = Run<WriteSetEncryptionModeKeyManager>({{kStandaloneName, kRemote}});
    EXPECT_EQ(Status(missing), "ATTR_VALUE_STATUS_ARGUMENT_MISSING");
    EXPECT_EQ(ArgumentName(missing), kKek);
    EXPECT_EQ(IdentifiesSince(from), 2u);
    // Passing false counts reads too, so apart from the two identify reads no encryption command
    // of either kind was sent.
    EXPECT_EQ(Subs(EncryptionSince(from), false), std::vector<unsigned>());
}

TEST_F(EncryptionModeTest, ReturnToFactoryNeedsNoLoginAndTheMasterKeyOfEncryptedDrives)
{
    // An empty refusal means the operation is offered, here without anybody having logged in.
    EncryptingMachine();  // set up, nobody logged in
    EXPECT_EQ(Refusal(Controller(), kFactory), "");

    SetUpEncryption([](json&, json& controller) { EncryptedDrive(controller); });
    EXPECT_EQ(Refusal(Controller(), kFactory),
              "ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_HAS_ENCRYPTED_VOLUMES_AND_NOT_OFFLINE");
    Offline(true);
    Refresh();  // the operations offered are judged at a read
    const json before = ReadMachine()["controllers"][0];
    std::size_t from = 0;
    Core::OperationReturn result = Offered(kFactory, {{kKek, "NotTheKey#01"}}, from);
    EXPECT_FALSE(result.Succeeded());  // the controller's own refusal, named a bad key
    EXPECT_EQ(Reason(result), "ATTR_VALUE_OPERATION_FAILURE_REASON_BAD_KEK");
    json after = ReadMachine()["controllers"][0];
    // A refused key must leave the controller as it was: the encryption settings and the arrays,
    // with the drive's encrypted mark, are compared with the copy taken before.
    EXPECT_EQ(after["encryption"], before["encryption"]);
    EXPECT_EQ(after["arrays"], before["arrays"]);

    // A name of 70 characters: its first 64 go, and the first 32 name the local key.
    const std::string longName = std::string(kMasterKey) + std::string(56, 'k');
    result = Offered(kFactory, {{kKek, longName}}, from);
    EXPECT_EQ(Reason(result), "ATTR_VALUE_OPERATION_FAILURE_REASON_BAD_KEK") << "the key was set as its first 14 bytes";
    // The stored key becomes the 32 bytes that the long name is cut to: the 14 characters of the
    // key plus 18 of the filler. The same request that was refused just above now matches.
    ChangeMachine([&](json& controller) { controller["encryption"]["localMasterKey"] = longName.substr(0, 32); });
    result = Offered(kFactory, {{kKek, longName}}, from);
    EXPECT_EQ(Status(result), "ATTR_VALUE_STATUS_SUCCESS");
    const std::vector<EncryptionRequest> sent = WritesOf(EncryptionSince(from));
    ASSERT_EQ(Subs(sent), std::vector<unsigned>{0x12});
    EXPECT_EQ(sent[0].Field(4, 64), Masked(64));
    // The key field runs from offset 4 to 68. Zeros after it show that the last 6 of the 70
    // characters did not spill into the bytes behind.
    EXPECT_EQ(sent[0].Field(68, 20), Zeros(20));
    after = ReadMachine()["controllers"][0];
    EXPECT_FALSE(after["encryption"].contains("cryptoOfficerPassword"));
    EXPECT_FALSE(after["arrays"][0]["logicalDrives"][0].contains("encrypted"));
}

TEST_F(EncryptionModeTest, AReturnToFactoryLosesTheDataOfTheEncryptedDrivesOnly)
{
    // The same data goes on an encrypted drive and on a plaintext drive in a second array, so the
    // two differ in the encrypted mark and one reset shows both outcomes.
    const std::string written(1024, 'A');
    SetUpEncryption([&](json&, json& controller) {
        EncryptedDrive(controller);
        controller["arrays"][0]["logicalDrives"][0]["blocks"] = json{{"0", written}};
        controller["arrays"].push_back(
            json{{"physicalDrives", {2, 3}},
                 {"logicalDrives", {json{{"raid", "1"}, {"blocksPerDrive", 204800}, {"blocks", json{{"0", written}}}}}}});
    });
    Offline(true);
    Refresh();
    std::size_t from = 0;
    ASSERT_EQ(Status(Offered(kFactory, {{kKek, kMasterKey}}, from)), "ATTR_VALUE_STATUS_SUCCESS");
    const json arrays = ReadMachine()["controllers"][0]["arrays"];
    const json& formerlyEncrypted = arrays[0]["logicalDrives"][0];
    EXPECT_FALSE(formerlyEncrypted.contains("encrypted"));
    EXPECT_FALSE(formerlyEncrypted.contains("blocks")) << "the keys are gone: its blocks read as never written";
    // The count is absent before the reset and is read as 0 by default, so 1 shows that the
    // drive's data was discarded once.
    EXPECT_EQ(formerlyEncrypted.value("dataGeneration", 0), 1);
    EXPECT_EQ(arrays[1]["logicalDrives"][0]["blocks"]["0"], written) << "a plaintext drive keeps its data";
    EXPECT_FALSE(arrays[1]["logicalDrives"][0].contains("dataGeneration"));
}

TEST_F(EncryptionModeTest, AReturnToFactoryEndsTheLoginsOfEveryController)
{
    WriteMachine([](json& machine) {
        // A copy of the first controller with its own serial number, slot, bus and port, so that
        // the tree finds two separate controllers.
        json second = machine["controllers"][0];
        second["serialNumber"] = "ZRN0000EMU02";
        second["slot"] = 2;
        second["pci"]["bus"] = 4;
        second["port"] = 1;
        machine["controllers"].push_back(second);
        for (json& controller : machine["controllers"]) {
            controller["encryption"] = json{{"cryptoOfficerPassword", kCryptoOfficer}, {"enabled", true}};
        }
        machine["commandLog"] = json::array();
    });
    Refresh();
    const std::vector<DevicePtr> controllers = All("ATTR_VALUE_TYPE_ARRAY_CONTROLLER");
    ASSERT_EQ(controllers.size(), 2u);
    for (const DevicePtr& controller : controllers) {
        Common::string password(kCryptoOfficer);
        ASSERT_TRUE(Encryption(controller).Login(0, password));
    }
    // No key name is passed, and the reset still succeeds because no drive has been marked as
    // encrypted.
    EXPECT_EQ(Status(OperationsTest::Perform<WriteSetEncryptionReturnToFactory>(controllers[0])),
              "ATTR_VALUE_STATUS_SUCCESS");
    EXPECT_FALSE(Encryption(controllers[0]).IsLoggedIn());
    // The second controller was not reset and keeps its password, as the last check shows, but its
    // login has ended too. Code that goes on to use another controller after a reset has to log in
    // again.
    EXPECT_FALSE(Encryption(controllers[1]).IsLoggedIn());
    EXPECT_TRUE(ReadMachine()["controllers"][1]["encryption"].contains("cryptoOfficerPassword"));
}

// Three controllers from the root: each is set up whole or returned to
// factory state, and the walk stops at the first that fails.
class EncryptionServerTest : public EncryptionModeTest {
protected:
    void ThreeControllers(const std::function<void(json& machine)>& change = nullptr)
    {
        WriteMachine([&](json& machine) {
            // Copied by value before the loop, because push_back may move the array's elements and
            // leave a reference dangling. For i = 2 the copy gets the serial ending in 3, slot 3,
            // bus 5 and port 2.
            const json first = machine["controllers"][0];
            for (int i = 1; i < 3; ++i) {
                json next = first;
                next["serialNumber"] = "ZRN0000EMU0" + std::to_string(i + 1);
                next["slot"] = i + 1;
                next["pci"]["bus"] = 3 + i;
                next["port"] = i;
                machine["controllers"].push_back(next);
            }
            for (json& controller : machine["controllers"]) {
                controller["encryption"] = json::object();
            }
            // Runs after the encryption state has been emptied, so a test can replace that state
            // for single controllers. The log is cleared last and starts empty.
            if (change) {
                change(machine);
            }
            machine["commandLog"] = json::array();
        });
        Refresh();
    }

    Core::OperationReturn OnRoot(Core::DeviceOperation* operation, const OperationsTest::Arguments& arguments,
                                 const std::vector<std::string>& ids)
    {
        // Takes ownership of the raw pointer, so callers pass a new operation and must not delete
        // it.
        Common::shared_ptr<Core::DeviceOperation> held(operation);
        for (const auto& argument : arguments) {
            held->AddArgument(Core::DeviceOperation::ACTION_ABSOLUTE_SET, argument.first.c_str(),
                              Core::AttributeValue(argument.second.c_str()));
        }
        // Each id is added under the same attribute name, so the operation holds several. Their
        // order is the order in which the controllers are visited, which the clearing test relies
        // on.
        for (const std::string& id : ids) {
            held->AddArgument(Core::DeviceOperation::ACTION_ABSOLUTE_SET, "ATTR_NAME_UNIQUE_ID",
                              Core::AttributeValue(id.c_str()));
        }
        return root->PerformOperation(held);
    }

    // The tests take ids[i] to belong to controllers[i] of the machine file, so the order in which
    // the tree lists the controllers matters.
    std::vector<std::string> Ids()
    {
        std::vector<std::string> ids;
        for (const DevicePtr& controller : All("ATTR_VALUE_TYPE_ARRAY_CONTROLLER")) {
            ids.push_back(Id(controller));
        }
        return ids;
    }
};

TEST_F(EncryptionServerTest, TheSecondFailingAtTheKeyIsUndoneAndTheThirdIsNotTouched)
{
    // The subcommand is written in decimal here: 19 is 0x13, the local key. The password and the
    // login of the second controller therefore succeed, and the set-up fails with something to
    // undo.
    ThreeControllers([](json& machine) { machine["controllers"][1]["refusedCommands"]["0x1E/19"] = "052400"; });
    const std::vector<std::string> ids = Ids();
    ASSERT_EQ(ids.size(), 3u);
    const Core::OperationReturn result =
        OnRoot(new WriteSetEncryptionModeServer(),
               {{kNewPassword, kCryptoOfficer}, {kKek, kMasterKey}, {kStandaloneName, kLocal},
                {kMixedName, "ATTR_VALUE_ENCRYPTION_MIXED_VOLUMES_ENABLED_FALSE"}, {kEnabledName, kOn}},
               ids);
    EXPECT_EQ(Status(result), "ATTR_VALUE_STATUS_INVALID_FIELD_IN_CDB");  // the second's refused key
    const json machine = ReadMachine();
    EXPECT_TRUE(machine["controllers"][0]["encryption"].contains("cryptoOfficerPassword"));
    EXPECT_TRUE(machine["controllers"][0]["encryption"].value("enabled", false));
    EXPECT_FALSE(machine["controllers"][1]["encryption"].contains("cryptoOfficerPassword"));
    // Still the empty object it started with: the walk ended before the third controller was given
    // a password.
    EXPECT_EQ(machine["controllers"][2]["encryption"], json::object());
    for (const DevicePtr& controller : All("ATTR_VALUE_TYPE_ARRAY_CONTROLLER")) {
        // This holds for the first controller as well, which stays set up: the server operation
        // leaves no login behind.
        EXPECT_FALSE(Encryption(controller).IsLoggedIn());
    }
    const std::string file = FileText(machine_.file());
    EXPECT_EQ(file.find(kCryptoOfficer), std::string::npos);
    EXPECT_EQ(file.find(kMasterKey), std::string::npos);

    // Set up already: refused, and nothing sent to it.
    std::size_t from = LogSize();
    const Core::OperationReturn again =
        OnRoot(new WriteSetEncryptionModeServer(),
               {{kNewPassword, kCryptoOfficer}, {kKek, kMasterKey}, {kStandaloneName, kLocal},
                {kMixedName, "ATTR_VALUE_ENCRYPTION_MIXED_VOLUMES_ENABLED_FALSE"}, {kEnabledName, kOn}},
               {ids[0]});
    EXPECT_EQ(Reason(again), "ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
    EXPECT_EQ(Subs(EncryptionSince(from)), std::vector<unsigned>());
    // The refusal must not trigger the undo, since a return to factory here would wipe a
    // controller that was set up before the call.
    EXPECT_TRUE(ReadMachine()["controllers"][0]["encryption"].contains("cryptoOfficerPassword"));
}

TEST_F(EncryptionServerTest, ClearingStopsAtAControllerThatDoesNotOfferItsReturnToFactory)
{
    ThreeControllers([](json& machine) {
        for (json& controller : machine["controllers"]) {
            controller["encryption"] = json{{"cryptoOfficerPassword", kCryptoOfficer}, {"enabled", true}};
        }
        machine["controllers"][0]["arrays"][0]["logicalDrives"][0]["encrypted"] = true;
    });
    const std::vector<std::string> ids = Ids();
    const std::size_t from = LogSize();
    // The second controller is named first and is cleared; the first one has an encrypted drive
    // and is not offline, so the walk stops there and the third is left alone. What was cleared
    // before the stop stays cleared.
    const Core::OperationReturn result = OnRoot(new WriteClearEncryptionModeServer(), {}, {ids[1], ids[0], ids[2]});
    EXPECT_EQ(Status(result), "ATTR_VALUE_STATUS_FAILURE");
    EXPECT_EQ(Reason(result), "ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_HAS_ENCRYPTED_VOLUMES_AND_NOT_OFFLINE");
    EXPECT_EQ(Subs(EncryptionSince(from)), std::vector<unsigned>{0x12});  // the first selected only
    const json machine = ReadMachine();
    EXPECT_FALSE(machine["controllers"][1]["encryption"].contains("cryptoOfficerPassword"));
    EXPECT_TRUE(machine["controllers"][0]["encryption"].contains("cryptoOfficerPassword"));
    EXPECT_TRUE(machine["controllers"][2]["encryption"].contains("cryptoOfficerPassword"));
}

TEST_F(EncryptionModeTest, TheServerNameRescanAndKeyCacheSendWhatTheyAreGiven)
{
    SetUpEncryption([](json& encryption, json&) {
        encryption["standalone"] = false;
        // The widest limits, so that no retry value below can be refused for being out of range.
        encryption["keyCache"] = json{{"minRetryAttempts", 0}, {"maxRetryAttempts", 65535}, {"minRetryInterval", 0},
                                      {"maxRetryInterval", 65535}};
    });
    std::size_t from = LogSize();
    const std::string server(80, 's');
    EXPECT_EQ(Status(Run<WriteSetEncryptionSetServerName>({{"ATTR_NAME_ENCRYPTION_SERVER_NAME", server}})),
              "ATTR_VALUE_STATUS_SUCCESS");
    const std::vector<EncryptionRequest> named = WritesOf(EncryptionSince(from));
    ASSERT_EQ(Subs(named), std::vector<unsigned>{0x0B});
    // The name is cut from 80 to 64 characters and a zero byte follows it. It is not a secret, so
    // the log shows it unmasked and it can be compared in full.
    EXPECT_EQ(named[0].Field(0, 65), Hex(std::string(64, 's'), false) + Zeros(1));
    EXPECT_EQ(EncryptionState().value("serverName", ""), std::string(64, 's'));

    struct Retry {
        const char* text;
        unsigned sent;
    };
    // The text is read as a leading number and cut to 16 bits. " +12x" stops at the x and gives
    // 12, "-1" becomes 65535, "70000" becomes 70000 - 65536 = 4464, and "abc" gives 0.
    for (const Retry& r : {Retry{" +12x", 12}, Retry{"-1", 65535}, Retry{"70000", 4464}, Retry{"abc", 0}}) {
        from = LogSize();
        EXPECT_EQ(Status(Run<WriteSetEncryptionLocalKEKCache>(
                      {{"ATTR_NAME_ENCRYPTION_LOCAL_KEK_CACHE_ENABLE", "ATTR_VALUE_ENCRYPTION_LOCAL_KEK_CACHE_ENABLE_TRUE"},
                       {"ATTR_NAME_ENCRYPTION_LOCAL_KEK_CACHE_RETRY_ATTEMPTS", r.text}})),
                  "ATTR_VALUE_STATUS_SUCCESS")
            << r.text;
        const std::vector<EncryptionRequest> writes = WritesOf(EncryptionSince(from));
        ASSERT_FALSE(writes.empty()) << r.text;
        const EncryptionRequest sent = writes.back();
        EXPECT_EQ(sent.sub, 0x0Eu);
        EXPECT_EQ(sent.DWord(20), 1u);
        // The attempts sit in the low 16 bits of this word, so the upper half is masked off before
        // the comparison.
        EXPECT_EQ(sent.DWord(24) & 0xFFFF, r.sent) << r.text;
        EXPECT_EQ(EncryptionState()["keyCache"].value("retryAttempts", 0u), r.sent);
    }

    // Rescan: only under remote key management.
    EXPECT_EQ(FilterReason<WriteSetEncryptionRescanKeys>(), "");
    SetUpEncryption();
    EXPECT_EQ(FilterReason<WriteSetEncryptionRescanKeys>(), "ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
}

TEST_F(EncryptionModeTest, TheKeyCacheCapabilityClampsThePresentValueToTheLimits)
{
    struct Case {
        unsigned minimum, maximum, current;
        std::string instance;
        std::size_t sentAttempts;
    };
    // A present value of 50 over a maximum of 20 is shown as 20. In the second case the limits
    // cross: 7 lies below the minimum 10 and above the maximum 5, and the minimum wins, so 10 is
    // shown.
    for (const Case& c : {Case{1, 20, 50, "20", 50}, Case{10, 5, 7, "10", 7}}) {
        SetUpEncryption([&](json& encryption, json&) {
            encryption["standalone"] = false;
            encryption["keyCache"] = json{{"minRetryAttempts", c.minimum}, {"maxRetryAttempts", c.maximum},
                                          {"retryAttempts", c.current}, {"minRetryInterval", 0},
                                          {"maxRetryInterval", 65535}};
        });
        WriteSetEncryptionLocalKEKCache operation;
        // Walks the first child at each level: the enable attribute, its value that turns the
        // cache on, the retry attempts under it, and their one present value. The name check below
        // guards against a change in the order of the children.
        Common::shared_ptr<Core::Capability> root = operation.GetCapability(Controller());
        Common::shared_ptr<Core::Capability> enable = *root->ChildrenBegin();
        Common::shared_ptr<Core::Capability> on = *enable->ChildrenBegin();
        Common::shared_ptr<Core::Capability> attempts = *on->ChildrenBegin();
        EXPECT_EQ(text(attempts->GetAttributeString("ATTR_NAME_ATTRIBUTE_NAME")),
                  "ATTR_NAME_ENCRYPTION_LOCAL_KEK_CACHE_RETRY_ATTEMPTS");
        Common::shared_ptr<Core::Capability> instance = *attempts->ChildrenBegin();
        EXPECT_EQ(text(instance->GetAttributeString("ATTR_NAME_ENCRYPTION_LOCAL_KEK_CACHE_RETRY_ATTEMPTS")), c.instance);
        EXPECT_EQ(text(instance->GetAttributeString("ATTR_NAME_CURRENT_VALUE")), "ATTR_VALUE_CURRENT_VALUE_TRUE");
        EXPECT_EQ(text(instance->GetAttributeString("ATTR_NAME_DEFAULT_VALUE")), c.instance);
        // Without the argument the present value goes unchanged (the controller then judges it).
        const std::size_t from = LogSize();
        // The result is not checked, because 50 and 7 lie outside their limits and the controller
        // may refuse them. The log still shows what was sent: the unclamped value.
        Run<WriteSetEncryptionLocalKEKCache>(
            {{"ATTR_NAME_ENCRYPTION_LOCAL_KEK_CACHE_ENABLE", "ATTR_VALUE_ENCRYPTION_LOCAL_KEK_CACHE_ENABLE_TRUE"}});
        const std::vector<EncryptionRequest> sent = WritesOf(EncryptionSince(from));
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.back().DWord(24) & 0xFFFF, c.sentAttempts);
        Encryption::EmptyLoginCache();
    }
}

TEST_F(EncryptionModeTest, TheMasterKeyGoesToTheKeyManagementTheControllerReports)
{
    struct Case {
        const char* what;
        bool standalone;
        std::string name;
        unsigned sub;
        std::string field;
    };
    // The lengths are chosen against the fields: 10 + 30 = 40 characters overrun the 32 bytes of a
    // local key, and 11 + 53 = 64 exactly fill a remote one.
    const std::string forty = "Local#Key-" + std::string(30, 'q');
    const std::string sixtyFour = "Remote#Key-" + std::string(53, 'r');
    const Case cases[] = {
        {"local: 32 bytes of 40", true, forty, 0x13, Masked(32)},
        {"remote: 64 bytes fill the field", false, sixtyFour, 0x0A, Masked(64)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUpEncryption([&](json& encryption, json&) {
            encryption["standalone"] = c.standalone;
            encryption["remoteKey"] = json{{"knownKeys", json::array({sixtyFour})}};
        });
        std::size_t from = 0;
        const Core::OperationReturn result = Offered("OPERATION_WRITE_SET_ENCRYPTION_KEK", {{kKek, c.name}}, from);
        EXPECT_EQ(Status(result), "ATTR_VALUE_STATUS_SUCCESS") << Reason(result);
        const std::vector<EncryptionRequest> sent = WritesOf(EncryptionSince(from));
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent[0].sub, c.sub);
        // The expected field is hex text with two characters a byte, so size / 2 is its length in
        // bytes. One byte more is read and must be zero, which shows that a cut or full-length
        // name does not run on past its field.
        EXPECT_EQ(sent[0].Field(20, c.field.size() / 2 + 1), c.field + Zeros(1));
        Encryption::EmptyLoginCache();
    }

    // Encryption off with a drive whose encryption is off: refused.
    SetUpEncryption([](json& encryption, json& controller) {
        encryption["enabled"] = false;
        DriveStatus(controller, 24);
    });
    EXPECT_EQ(Refusal(Controller(), "OPERATION_WRITE_SET_ENCRYPTION_KEK"),
              "ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_HAS_ENCRYPTED_VOLUMES");

    // The foreign key: only under local keys, and only for a drive waiting for one.
    SetUpEncryption([](json& encryption, json&) { encryption["standalone"] = false; });
    EXPECT_EQ(FilterReason<WriteSetEncryptionForeignLocalKeyImport>(),
              "ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_MODE_IS_NOT_LOCAL");
    SetUpEncryption();
    EXPECT_EQ(FilterReason<WriteSetEncryptionForeignLocalKeyImport>(),
              "ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_NO_VOLUMES_REQUIRE_KEYS");
}

}  // namespace

}  // namespace EncryptionModeMachineTestFile
}  // namespace WriteTest
