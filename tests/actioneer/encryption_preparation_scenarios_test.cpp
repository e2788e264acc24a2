// Configure runs of the built program on an encrypting controller whose
// encryption is set up: the login, recovery question, passwords, boot
// password and firmware lock a script asks for reach the controller, each
// refusal stops the run with its own line, and no secret of the script
// shows in anything the run leaves.

#include "input_run_fixture.h"

#include <fstream>
#include <sstream>

namespace EncryptionPreparationScenariosTestFile {

using namespace ActioneerTest;

namespace {

const char* const kController = "Controller= SLOT 1\n";
const char* const kOfficer = "Crypt0#Officer7";
const char* const kNewUser = "N3w#UserPass";
const char* const kBoot = "B00t#Password9";
const char* const kAnswer = "the answer of sixteen and more";
const char* const kArray = "Array= A\nDrive= 1I:1:1\nLogicalDrive= 1\nRAID= 0\nSize= 255\n";

class EncryptionPreparationTest : public InputRunTest {
protected:
    // The default machine's first controller, encrypting and set up.
    // `logged`: with a command log.
    void SetUpController(const std::function<void(json& encryption)>& change = nullptr, bool logged = true)
    {
        Use([&](json& machine) {
            json& controller = machine["controllers"][0];
            controller["sas"] = true;
            controller["arrays"] = json::array();
            controller["physicalDrives"] = json::array({json{{"bay", 1}, {"serialNumber", "ZRNEN101"}, {"blocks", 585937500}}});
            controller["encryption"] = json{{"cryptoOfficerPassword", kOfficer}, {"enabled", true},
                                            {"standalone", true}, {"localMasterKey", "MasterKey#0001"}};
            if (change) {
                change(controller["encryption"]);
            }
        }, logged);
        std::string uniqueId;
        FirstController(uniqueId, model);
        Release();
    }

    std::string Error(int code, const std::string& detail)
    {
        ErrorReporter table(Common::string((machine_.folder() + "/unused.ini").c_str()));
        return "ERROR: (" + std::to_string(code) + ") " + table.messageFor(code).c_str() + detail +
               "\tController ZX " + model + ", SLOT 1\n";
    }

    // The scenario machine's encryption state.
    json Encryption()
    {
        ScenarioWrites();
        return ReadMachine()["controllers"][0]["encryption"];
    }
    bool Sent(unsigned sub)
    {
        const std::vector<unsigned> subs = EncryptionSets();
        return std::find(subs.begin(), subs.end(), sub) != subs.end();
    }

    std::string model;
};

TEST_F(EncryptionPreparationTest, AWrongLoginCostsAnAttemptAndStopsTheRun)
{
    SetUpController();
    const json before = Encryption();
    ScenarioResult result =
        Run(std::string(kHead) + kController + "EncryptionUser= CRYPTO\nEncryptionPassword= Wr0ng#Password\n" + kArray);
    EXPECT_EQ(result.file("error.ini"), Error(3049, ". The password supplied is invalid."));
    json after = Encryption();
    EXPECT_EQ(after.value("cryptoAttempts", 5), 4);
    after.erase("cryptoAttempts");
    // Nothing else: the same fields (secrets now kept as verifiers), the same mode.
    std::vector<std::string> fieldsBefore, fieldsAfter;
    for (auto field = before.begin(); field != before.end(); ++field) fieldsBefore.push_back(field.key());
    for (auto field = after.begin(); field != after.end(); ++field) fieldsAfter.push_back(field.key());
    EXPECT_EQ(fieldsAfter, fieldsBefore);
    EXPECT_EQ(after["enabled"], before["enabled"]);
    EXPECT_EQ(after["standalone"], before["standalone"]);
    EXPECT_EQ(ScenarioWrites(), 0u);

    // Locked out: even the right password is not sent.
    SetUpController([](json& encryption) {
        encryption["cryptoAttempts"] = 0;
        encryption["cryptoLockedUntil"] = 4102444800LL;
    });
    result = Run(std::string(kHead) + kController + "EncryptionUser= CRYPTO\nEncryptionPassword= " + kOfficer + "\n");
    EXPECT_EQ(result.file("error.ini"), Error(3049, "  LOGIN ATTEMPTS EXCEEDED"));
    EXPECT_FALSE(Sent(0x14));
}

TEST_F(EncryptionPreparationTest, IncompleteLoginsAndRecoveryQuestionsStopBeforeAnyArrayWork)
{
    SetUpController();
    ScenarioResult result = Run(std::string(kHead) + kController + "EncryptionUser= CRYPTO\n" + kArray);
    EXPECT_EQ(result.file("error.ini"), Error(3049, ", no password supplied."));
    EXPECT_EQ(ScenarioWrites(), 0u);

    result = Run(std::string(kHead) + kController + "EncryptionUser= CRYPTO\nEncryptionPassword= " + kOfficer +
                 "\nEncryptionRecoveryQuestion= Where did the first server stand?\n" + kArray);
    EXPECT_EQ(result.file("error.ini"),
              Error(3068, ", both the recovery question and answer must be supplied."));
    EXPECT_EQ(ScenarioWrites(), 0u);

    // Without a login the boot password is refused, and nothing is set.
    result = Run(std::string(kHead) + kController + "ControllerPassword= " + kBoot + "\n" + kArray);
    EXPECT_EQ(result.file("error.ini"), Error(3051, ",  ENCRYPTION NEEDS LOGIN."));
    EXPECT_FALSE(Sent(0x19));

    // Nor the master key.
    result = Run(std::string(kHead) + kController + "EncryptionMasterKey= MasterKey#0002\n");
    EXPECT_EQ(result.file("error.ini"), Error(3051, ",  ENCRYPTION NEEDS LOGIN."));
    EXPECT_FALSE(Sent(0x13));
}

TEST_F(EncryptionPreparationTest, ALoggedInScriptSetsItsSecretsAndLocksTheFirmware)
{
    SetUpController(nullptr, false);
    const std::string question = "Where did the first server stand?";
    const ScenarioResult result =
        Run(std::string(kHead) + kController + "EncryptionUser= CRYPTO\nEncryptionPassword= " + kOfficer +
            "\nFirmwareLock= LOCK\nEncryptionUserPasswordSet= " + kNewUser + "\nEncryptionRecoveryQuestion= " +
            question + "\nEncryptionRecoveryAnswer= " + kAnswer + "\nControllerPassword= " + kBoot + "\n" + kArray);
    EXPECT_FALSE(result.has("error.ini")) << result.file("error.ini");
    const json encryption = Encryption();
    EXPECT_TRUE(encryption.value("firmwareLocked", false));
    EXPECT_TRUE(encryption.contains("userPassword"));
    EXPECT_TRUE(encryption.contains("bootPassword"));
    EXPECT_EQ(encryption.value("recoveryQuestion", ""), question);
    EXPECT_EQ(ReadMachine()["controllers"][0]["arrays"].size(), 1u);

    // No secret of the script in anything the run or a capture leaves.
    const ScenarioResult capture = scenario.run({"-c"});
    std::ifstream machineFile(scenario.machineFile());
    std::stringstream machineText;
    machineText << machineFile.rdbuf();
    const std::vector<std::string> outputs = {result.standardOutput, result.standardError, result.file("output.txt"),
                                              capture.file("zrnoutput.ini"), capture.standardOutput,
                                              capture.standardError, machineText.str()};
    for (const std::string& output : outputs) {
        for (const char* secret : {kOfficer, kNewUser, kBoot, kAnswer}) {
            EXPECT_EQ(output.find(secret), std::string::npos) << secret;
        }
    }
}

} // namespace

}  // namespace EncryptionPreparationScenariosTestFile
