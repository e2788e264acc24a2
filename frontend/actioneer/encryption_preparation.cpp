/*
 * Applies a script's encryption keywords to one controller and reports refusals through reporter.
 * setUpEncryption handles clearing and first set-up and records in the marks what it has dealt
 * with; changeEncryption reads the same marks to leave out steps that belong to the set-up, so it
 * has to run second. Both look up keywords in the command block by id, and return false at once
 * when there is no reporter.
 */
#include "frontend/actioneer/actioneer.h"

#include <string>

#include "frontend/capture/capture_controller.h"
#include "frontend/script/command_set.h"
#include "frontend/script/error_reporter.h"
#include "frontend/script/keyword_table.h"
#include "frontend/setup/encryption_helpers.h"

// The encryption part of a controller's preparation: the first set-up of an
// unconfigured controller, then the login, the recovery question, the
// passwords and the single changes, each followed by a refresh so that the
// next step sees the controller's new state. Secrets stay in the keyword
// entries and the operation arguments built from them.

namespace {

// These are the ids findCommand searches for at controller level, so altering a number changes
// which script keyword a step answers to.
enum : int {
    FIRMWARE_LOCK = 77,
    CONTROLLER_PASSWORD = 78,
    CONTROLLER_PASSWORD_MODE = 79,
    ENCRYPTION_USER = 80,
    ENCRYPTION_PASSWORD = 81,
    CRYPTO_PASSWORD_SET = 82,
    USER_PASSWORD_SET = 83,
    ENCRYPTION_ENABLE = 84,
    KEY_MANAGER = 85,
    RECOVERY_QUESTION = 86,
    RECOVERY_ANSWER = 87,
    ALLOW_PLAINTEXT = 88,
    MASTER_KEY = 89,
    CLEAR_ENCRYPTION = 90,
    REKEY_CONTROLLER = 91,
};

const char* const ROLE_CRYPTO = "ATTR_VALUE_ENCRYPTION_ROLE_TO_CHANGE_CRYPTO";
const char* const ROLE_USER = "ATTR_VALUE_ENCRYPTION_ROLE_TO_CHANGE_USER";

void refresh(ActioneerDevice controller)
{
    if (controller)
        controller->Reenumerate(Core::Device::ReenumeratePredicate());
}

// A step's outcome, with the refresh a success asks for.
bool refreshed(ActioneerDevice controller, bool succeeded)
{
    // The operation is an argument of this call and has therefore finished before the refresh
    // starts. After a failure the device tree is left as it was.
    if (succeeded)
        refresh(controller);
    return succeeded;
}

} // namespace

// Null stands for a keyword the script did not give; the steps use that to decide whether to run.
const KeywordEntry* CActioneer::encryptionCommand(const CommandBlock& entry, int id)
{
    return findCommand(entry.commands, LEVEL_CONTROLLER, id);
}

// An absent keyword and one with empty text both give an empty string, so a step that must tell
// them apart asks encryptionCommand instead. The text is copied by its length, not up to a zero
// byte.
std::string CActioneer::encryptionValue(const CommandBlock& entry, int id)
{
    const KeywordEntry* command = encryptionCommand(entry, id);
    return command != nullptr ? std::string(command->text.c_str(), command->text.length()) : std::string();
}

// The crypto officer password being set is what counts as configured; a null controller counts as
// not configured.
bool CActioneer::isEncryptionConfigured(ActioneerDevice controller)
{
    return controller && controller->HasAttributeValue("ATTR_NAME_ENCRYPTION_CRYPTO_OFFICER_PASSWORD_SET",
                                                       "ATTR_VALUE_ENCRYPTION_CRYPTO_OFFICER_PASSWORD_SET_TRUE");
}

// A configured controller without a clear keyword returns true with the marks untouched, leaving
// everything to changeEncryption. Otherwise the set-up needs the enable value and the four values
// that go with it, then takes the user password and the recovery pair if given.
bool CActioneer::setUpEncryption(const CommandBlock& entry, ActioneerDevice controller, bool configured,
                                 EncryptionMarks& marks)
{
    if (reporter == nullptr)
        return false;
    // Clearing is looked at before configured, so one script can return a configured controller to
    // factory state and set it up again. If the clearing fails, nothing further is tried.
    if (encryptionCommand(entry, CLEAR_ENCRYPTION) != nullptr) {
        if (!returnEncryptionToFactory(controller, encryptionValue(entry, CLEAR_ENCRYPTION), *reporter))
            return false;
        refresh(controller);
    } else if (configured) {
        return true;
    }
    // Set before it is known whether an enable value was given. With none the method still
    // succeeds, and changeEncryption then leaves out the login, the crypto password and the steps
    // marked as not after set-up.
    marks.setUp = true;
    bool result = true;
    const std::string enable = encryptionValue(entry, ENCRYPTION_ENABLE);
    if (enable.empty())
        return true;
    const std::string cryptoPassword = encryptionValue(entry, CRYPTO_PASSWORD_SET);
    const std::string plaintext = encryptionValue(entry, ALLOW_PLAINTEXT);
    const std::string keyManager = encryptionValue(entry, KEY_MANAGER);
    const std::string masterKey = encryptionValue(entry, MASTER_KEY);
    // An empty value counts as missing, and one missing value refuses the whole set-up before the
    // mode is sent. A clear asked for in the same script has already been carried out by then.
    if (cryptoPassword.empty() || plaintext.empty() || keyManager.empty() || masterKey.empty()) {
        reporter->error(3051, ", Encryption is not configured. The first set-up must specify Encryption, "
                              "EncryptionCryptoPasswordSet, AllowPlaintext, EncryptionKeyManager and "
                              "EncryptionMasterKey.");
        return false;
    }
    // The mode is sent with all its values in one call, and the user password and recovery steps
    // follow only if it succeeds.
    result = setEncryptionMode(controller, enable, cryptoPassword, plaintext, keyManager, masterKey, *reporter);
    if (!result)
        return false;
    refresh(controller);
    if (encryptionCommand(entry, USER_PASSWORD_SET) != nullptr)
        result = refreshed(controller, setEncryptionPassword(controller, ROLE_USER,
                                                             encryptionValue(entry, USER_PASSWORD_SET), *reporter));
    const bool question = encryptionCommand(entry, RECOVERY_QUESTION) != nullptr;
    const bool answer = encryptionCommand(entry, RECOVERY_ANSWER) != nullptr;
    if (question && answer) {
        // Marked before the attempt, so changeEncryption does not send the pair a second time even
        // when this one fails.
        marks.recovery = true;
        result = refreshed(controller, setEncryptionRecoveryParams(controller, encryptionValue(entry, RECOVERY_QUESTION),
                                                                   encryptionValue(entry, RECOVERY_ANSWER), *reporter));
    } else if (question || answer) {
        reporter->error(3068, ", both the recovery question and answer must be supplied.");
        result = false;
    }
    return result;
}

// Runs in phases: login, recovery question, passwords, then the single changes. A failure in one
// of the first three ends the method before the single changes begin.
bool CActioneer::changeEncryption(const CommandBlock& entry, ActioneerDevice controller, const EncryptionMarks& marks)
{
    if (reporter == nullptr)
        return false;
    bool result = true;
    // The login.
    if (encryptionCommand(entry, ENCRYPTION_USER) != nullptr && !marks.setUp) {
        // A user name without a password is an error and no login is attempted. A password without
        // a user name is ignored, since the user keyword alone starts this step.
        if (encryptionCommand(entry, ENCRYPTION_PASSWORD) == nullptr) {
            reporter->error(3049, ", no password supplied.");
            result = false;
        } else {
            // Starts out as success and is passed to noteFailedWrite whatever the login returned.
            Core::OperationReturn answer("ATTR_VALUE_STATUS_SUCCESS");
            result = refreshed(controller, encryptionLogin(controller, encryptionValue(entry, ENCRYPTION_USER),
                                                           encryptionValue(entry, ENCRYPTION_PASSWORD), *reporter,
                                                           &answer));
            noteFailedWrite(answer);
        }
    }
    // The recovery question, unless the set-up gave it.
    if (!marks.recovery) {
        // A failed login stops here, before any setting is sent.
        if (!result)
            return false;
        const bool question = encryptionCommand(entry, RECOVERY_QUESTION) != nullptr;
        const bool answer = encryptionCommand(entry, RECOVERY_ANSWER) != nullptr;
        // Unequal means exactly one of the two was given. With neither, the step is left out and
        // the method goes on.
        if (question != answer) {
            reporter->error(3068, ", both the recovery question and answer must be supplied.");
            return false;
        }
        if (question)
            result = refreshed(controller,
                               setEncryptionRecoveryParams(controller, encryptionValue(entry, RECOVERY_QUESTION),
                                                           encryptionValue(entry, RECOVERY_ANSWER), *reporter));
    }
    // The passwords.
    if (result) {
        // Left out after a set-up, which takes this keyword's value itself along with the mode. A
        // failure here does not keep the user password below from being tried, but the check after
        // both ends the method.
        if (encryptionCommand(entry, CRYPTO_PASSWORD_SET) != nullptr && !marks.setUp)
            result = refreshed(controller, setEncryptionPassword(controller, ROLE_CRYPTO,
                                                                 encryptionValue(entry, CRYPTO_PASSWORD_SET), *reporter));
        if (encryptionCommand(entry, USER_PASSWORD_SET) != nullptr) {
            if (!refreshed(controller, setEncryptionPassword(controller, ROLE_USER,
                                                             encryptionValue(entry, USER_PASSWORD_SET), *reporter)))
                return false;
        }
    }
    if (!result)
        return false;
    // The single changes, in order. A gated one runs only while nothing has
    // failed; an ungated one runs whatever the flag.
    const auto step = [&](int id, bool gated, bool notAfterSetUp, const auto& change) {
        // The keyword's presence decides, not its value: one with empty text still runs its
        // change.
        if (encryptionCommand(entry, id) == nullptr || (gated && !result) || (notAfterSetUp && marks.setUp))
            return;
        result = refreshed(controller, change(encryptionValue(entry, id)));
    };
    // The mode, plaintext and master key changes are not repeated after a set-up, because the
    // set-up call takes those same values.
    step(ENCRYPTION_ENABLE, true, true, [&](const std::string& value) {
        return setEncryptionMode(controller, value, "", "", "", "", *reporter);
    });
    step(ALLOW_PLAINTEXT, false, true, [&](const std::string& value) {
        return setEncryptionMode(controller, "", "", value, "", "", *reporter);
    });
    // The boot password is no part of the set-up, so it runs after one too. It comes before its
    // mode, and the mode is gated, so a password that fails keeps the mode from being changed.
    step(CONTROLLER_PASSWORD, false, false,
         [&](const std::string& value) { return setEncryptionBootPassword(controller, value, *reporter); });
    step(CONTROLLER_PASSWORD_MODE, true, false,
         [&](const std::string& value) { return setEncryptionBootPasswordState(controller, value, *reporter); });
    step(MASTER_KEY, true, true, [&](const std::string& value) { return setEncryptionKek(controller, value, *reporter); });
    step(FIRMWARE_LOCK, true, false,
         [&](const std::string& value) { return setEncryptionFirmwareLock(controller, value, *reporter); });
    // Rekeying is left out when the script's action is exactly CONFIGURE; with no command set it
    // is allowed. The keyword's value is not used, only its presence.
    const bool configureRun = commands != nullptr && std::string(commands->getAction().c_str()) == "CONFIGURE";
    if (!configureRun)
        step(REKEY_CONTROLLER, true, false, [&](const std::string&) { return rekeyEncryption(controller, *reporter); });
    return result;
}
