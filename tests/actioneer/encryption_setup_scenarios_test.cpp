// Configure runs of the built program that set a controller's encryption up,
// change its mode and return it to factory state: what reaches the
// controller, what a capture shows afterwards, the line each refusal leaves,
// and no secret of the script in anything the run leaves.

#include "input_run_fixture.h"

#include <fstream>
#include <sstream>

namespace EncryptionSetupScenariosTestFile {

using namespace ActioneerTest;

namespace {

const char* const kController = "Controller= SLOT 1\n";
// SetUpAlready stores both values in the machine and the scripts send them, so a login or set-up
// matches only while both sides share these constants.
const char* const kOfficer = "Crypt0#Officer7";
const char* const kMasterKey = "MasterKey#0001";

// Encrypting gives a controller without any set-up and SetUpAlready one that is in use; either
// must run first, as both fill `model` for Error. RunWith then runs a script, and Controller0 and
// EncryptionSets read what reached the machine. This EncryptionSets hides the inherited one and
// returns the action word along with each sub-command.
class EncryptionSetUpTest : public InputRunTest {
protected:
    // The default machine's first controller, encrypting; `change` adjusts
    // its "encryption" object and the controller.
    void Encrypting(const std::function<void(json& encryption, json& controller)>& change = nullptr)
    {
        Use([&](json& machine) {
            json& controller = machine["controllers"][0];
            // An empty object stands for encryption that was never set up, the state
            // AFirstSetUpWithoutItsMasterKeySendsNothing expects to find unchanged.
            controller["encryption"] = json::object();
            if (change) {
                change(controller["encryption"], controller);
            }
        });
        std::string uniqueId;
        FirstController(uniqueId, model);
        Release();
    }

    void SetUpAlready(bool encryptedDrive)
    {
        Encrypting([&](json& encryption, json& controller) {
            // Replaces the whole object through the reference, so nothing of the empty default
            // remains. The encrypted drive is the first one of the default machine's first array.
            encryption = json{{"cryptoOfficerPassword", kOfficer}, {"enabled", true}, {"standalone", true},
                              {"localMasterKey", kMasterKey}};
            if (encryptedDrive) {
                controller["arrays"][0]["logicalDrives"][0]["encrypted"] = true;
            }
        });
    }

    // The detail brings its own separator, a comma or two spaces, and is compared exactly. `model`
    // must have been read by Encrypting.
    std::string Error(int code, const std::string& detail)
    {
        ErrorReporter table(Common::string((machine_.folder() + "/unused.ini").c_str()));
        return "ERROR: (" + std::to_string(code) + ") " + table.messageFor(code).c_str() + detail +
               "\tController ZX " + model + ", SLOT 1\n";
    }

    // `lines` follow the Controller= line and so apply to SLOT 1. Extra options such as -offline
    // come after the script's name.
    ScenarioResult RunWith(const std::string& lines, std::vector<std::string> options = {})
    {
        scenario.writeFile("in.ini", std::string(kHead) + kController + lines);
        options.insert(options.begin(), {"-i", "in.ini"});
        scenario.writeFile("error.ini", "");  // each run's own entries only
        return scenario.run(options);
    }

    json Controller0()
    {
        // Called for its effect before the machine is read; the count is not needed.
        ScenarioWrites();
        return ReadMachine()["controllers"][0];
    }

    // The encryption set commands the scenario's machine received: sub-command
    // and the action word at 20 (the mode's flags).
    std::vector<std::pair<unsigned, std::uint32_t>> EncryptionSets()
    {
        ScenarioWrites();
        std::vector<std::pair<unsigned, std::uint32_t>> sets;
        const json log = ReadMachine()["commandLog"];
        for (const json& request : log) {
            const std::string input = request.value("input", "");
            // The input is hexadecimal, so byte n starts at digit 2n. The last byte read below is
            // 148 + 20 + 3 = 171, and the length test comes first so that no substr or stoul runs
            // past a short request.
            if (input.size() > 2 * 172 && input.substr(2 * 46, 2) == "1e" && input.substr(2 * 40, 2) == "27") {
                std::uint32_t action = 0;
                // The action word has its lowest byte first, so the loop starts from the highest:
                // bytes 02 00 00 00 give 0x2.
                for (int i = 3; i >= 0; --i) {
                    action = (action << 8) | static_cast<std::uint32_t>(
                                                 std::stoul(input.substr(2 * (148 + 20 + i), 2), nullptr, 16));
                }
                // The sub-command has its highest byte first, so its eight digits are read in one
                // go: "0000000d" gives 0x0D.
                sets.push_back({static_cast<unsigned>(std::stoul(input.substr(2 * 42, 8), nullptr, 16)), action});
            }
        }
        return sets;
    }

    void ExpectNoSecret(const ScenarioResult& result, const std::vector<std::string>& more = {})
    {
        std::ifstream machineFile(scenario.machineFile());
        std::stringstream machineText;
        machineText << machineFile.rdbuf();
        // The script file is left out because it holds the secrets itself. A test that also makes
        // a capture passes those texts in `more`.
        std::vector<std::string> outputs = {result.standardOutput, result.standardError, result.file("error.ini"),
                                            machineText.str()};
        outputs.insert(outputs.end(), more.begin(), more.end());
        for (const std::string& output : outputs) {
            for (const char* secret : {kOfficer, kMasterKey, "Wrong#Key-0001"}) {
                EXPECT_EQ(output.find(secret), std::string::npos) << secret;
            }
        }
    }

    std::string model;
};

TEST_F(EncryptionSetUpTest, AFirstSetUpFromTheScriptShowsInTheNextCapture)
{
    Encrypting();
    // Gives all five settings that the refusal in the next test lists as required for a first
    // set-up.
    const ScenarioResult result =
        RunWith(std::string("Encryption= ON\nEncryptionCryptoPasswordSet= ") + kOfficer +
                "\nAllowPlainText= YES\nEncryptionKeyManager= LOCAL\nEncryptionMasterKey= " + kMasterKey + "\n");
    EXPECT_EQ(result.file("error.ini"), "");
    const json encryption = Controller0()["encryption"];
    EXPECT_TRUE(encryption.value("enabled", false));
    EXPECT_TRUE(encryption.value("standalone", false));
    EXPECT_TRUE(encryption.value("mixedVolumes", false));
    // Only presence is checked; ExpectNoSecret below requires that the key's text is not in the
    // machine file.
    EXPECT_TRUE(encryption.contains("localMasterKey"));

    const ScenarioResult capture = scenario.run({"-c"});
    const std::string text = capture.file("zrnoutput.ini");
    // The capture writes values its own way: ON becomes On, and YES for AllowPlainText becomes On
    // as well. Both secrets show as ten x, though they have 15 and 14 characters, so the mask does
    // not give their length away.
    for (const char* line : {"; Encryption= On\n", "; EncryptionKeyManager= Local\n", "; AllowPlainText= On\n",
                             "; EncryptionCryptoPasswordSet= xxxxxxxxxx\n", "; EncryptionMasterKey= xxxxxxxxxx\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
    }
    ExpectNoSecret(result, {text, capture.standardOutput, capture.standardError});
}

TEST_F(EncryptionSetUpTest, AFirstSetUpWithoutItsMasterKeySendsNothing)
{
    Encrypting();
    // The script of the previous test less its master key, so that one gap causes the refusal.
    const ScenarioResult result = RunWith(std::string("Encryption= ON\nEncryptionCryptoPasswordSet= ") + kOfficer +
                                          "\nAllowPlainText= YES\nEncryptionKeyManager= LOCAL\n");
    EXPECT_EQ(result.file("error.ini"),
              Error(3051, ", Encryption is not configured. The first set-up must specify Encryption, "
                          "EncryptionCryptoPasswordSet, AllowPlaintext, EncryptionKeyManager and EncryptionMasterKey."));
    // Not even the password is sent: the set-up is checked as a whole before its first command.
    EXPECT_TRUE(EncryptionSets().empty());
    EXPECT_EQ(Controller0()["encryption"], json::object());
    ExpectNoSecret(result);
}

TEST_F(EncryptionSetUpTest, EncryptionGoesOffOverAnEncryptedDriveOnlyOffline)
{
    SetUpAlready(true);
    const std::string script = std::string("EncryptionUser= CRYPTO\nEncryptionPassword= ") + kOfficer + "\nEncryption= OFF\n";
    ScenarioResult result = RunWith(script);
    EXPECT_EQ(result.file("error.ini"), Error(3065, "  NOT OFFLINE"));
    // Looks for the one sub-command that must be absent instead of expecting an empty list, since
    // the script also logs in.
    for (const auto& set : EncryptionSets()) {
        EXPECT_NE(set.first, 0x0Du);
    }
    EXPECT_TRUE(Controller0()["encryption"].value("enabled", false));

    // Same script and same machine, which the refusal left unchanged; only the option differs.
    result = RunWith(script, {"-offline"});
    EXPECT_EQ(result.file("error.ini"), "");
    const std::vector<std::pair<unsigned, std::uint32_t>> sets = EncryptionSets();
    // Must stop the test on failure, because back() on an empty vector is undefined.
    ASSERT_FALSE(sets.empty());
    EXPECT_EQ(sets.back(), (std::pair<unsigned, std::uint32_t>{0x0D, 0x2}));
    // Defaults to true so that a missing field fails.
    EXPECT_FALSE(Controller0()["encryption"].value("enabled", true));
    ExpectNoSecret(result);
}

TEST_F(EncryptionSetUpTest, ClearingWithTheWrongMasterKeyIsABadKeyAndChangesNothing)
{
    SetUpAlready(true);
    const json before = Controller0();
    // Run with -offline so that the encrypted drive is not the reason for the refusal and the key
    // is what gets judged.
    const ScenarioResult result = RunWith("EncryptionClearConfig= Wrong#Key-0001\n", {"-offline"});
    // The reason, then the controller's answer.
    EXPECT_EQ(result.file("error.ini"),
              Error(3052, "  BAD KEK (controller status: INVALID FIELD IN PARAMETER LIST, command status 1, SCSI status 2, "
                          "sense key 5, ASC 38, ASCQ 0)"));
    const json after = Controller0();
    // The arrays are compared whole, encrypted drive included, while for the encryption object the
    // password's presence and the enabled mode show that the set-up survived.
    EXPECT_EQ(after["arrays"], before["arrays"]);
    EXPECT_TRUE(after["encryption"].contains("cryptoOfficerPassword"));
    EXPECT_TRUE(after["encryption"].value("enabled", false));
    ExpectNoSecret(result);
}

} // namespace

}  // namespace EncryptionSetupScenariosTestFile
