/*
 * Runs encryption writes on a controller or logical drive and reports each refusal under the codes
 * the calling helper chose. Simple helpers go through run, which fetches the operation and then
 * performs it with the given arguments. Helpers that must check a length first call fetch and
 * perform themselves, so that a missing operation is reported before any complaint about the
 * values. The Codes passed along decide the error numbers and the wording around an unavailable
 * operation, and nothing is remembered between calls.
 */
#include "frontend/setup/encryption_helpers.h"

#include <utility>
#include <vector>

#include "core/operation/device_operation.h"
#include "core/operation/operation_return.h"
#include "frontend/script/error_reporter.h"
#include "frontend/setup/capability_queries.h"
#include "frontend/setup/operation_helpers.h"

namespace {

// Pairs of attribute name and value, sent in this order. The names are kept as bare pointers, so
// they must outlive the list; the string literals used here do.
typedef std::vector<std::pair<const char*, std::string>> Arguments;

// How one helper reports.
struct Codes {
    // `refusal` is used when the device does not offer the operation, `failure` when the write ran
    // and did not succeed. The three texts shape only the refusal's message.
    int failure;
    int refusal;
    const char* prefix;
    const char* suffix;
    const char* fallback;
};

// The failure code of 0 is a placeholder: commandCodes copies this row and fills in the helper's
// own number, while 3051 stays as the shared refusal code.
const Codes kCommandCodes = {0, 3051, ",", ".", "."};

Codes commandCodes(int failure)
{
    Codes codes = kCommandCodes;
    codes.failure = failure;
    return codes;
}

// The length is passed along with the pointer, unlike a conversion that relies on the terminating
// zero.
Common::string common(const std::string& text)
{
    return Common::string(text.c_str(), text.length());
}

// The device's operation when it offers it; the refusal reported otherwise.
// `offered` tells which case a null answer is.
Common::shared_ptr<Core::DeviceOperation> fetch(EncryptionDevice device, const char* name, const Codes& codes,
                                                ErrorReporter& reporter, bool& offered)
{
    // The device is tested before it is asked, so a null device counts as one that does not offer
    // the operation and is reported the same way.
    offered = device && device->HasOperation(name);
    if (!offered) {
        reporter.error(codes.refusal, common(operationUnavailableText(codes.prefix, codes.suffix, codes.fallback,
                                                                      device, Common::string(name))));
        return Common::shared_ptr<Core::DeviceOperation>();
    }
    return device->GetOperation(name);
}

// A refusal of the controller's names its answer; `answer`, when given,
// receives the result either way.
bool perform(EncryptionDevice device, Common::shared_ptr<Core::DeviceOperation> operation, const Arguments& arguments,
             const Codes& codes, ErrorReporter& reporter, Core::OperationReturn* answer = nullptr)
{
    // The arguments are added to the fetched operation itself, so they have to be in place before
    // PerformOperation; each is an absolute set of one attribute.
    for (const auto& argument : arguments) {
        operation->AddArgument(Core::DeviceOperation::ACTION_ABSOLUTE_SET, argument.first,
                               Core::AttributeValue(common(argument.second)));
    }
    const Core::OperationReturn result = device->PerformOperation(operation);
    // The result is copied out before success is examined, so the caller also has it when this
    // returns true.
    if (answer != nullptr) {
        *answer = result;
    }
    if (result.Succeeded()) {
        return true;
    }
    // Joins the general failure text with the device's status text, both taken from the result.
    // The argument values are not part of the message.
    reporter.error(codes.failure, common(operationFailureText("", "", "", result) + deviceStatusText(result)));
    return false;
}

// The common pattern: offered, fetched, run with the arguments.
bool run(EncryptionDevice device, const char* name, const Arguments& arguments, const Codes& codes,
         ErrorReporter& reporter, Core::OperationReturn* answer = nullptr)
{
    bool offered = false;
    Common::shared_ptr<Core::DeviceOperation> operation = fetch(device, name, codes, reporter, offered);
    // Without an operation the && stops here, so perform is not called and `answer` keeps whatever
    // the caller had put in it.
    return operation && perform(device, operation, arguments, codes, reporter, answer);
}

// The detail of a rejected secret names its kind, never its text.
void reportInvalid(ErrorReporter& reporter, int code, const char* kind)
{
    // The quotes are left empty on purpose: the kind "Password" gives `. Password "" is invalid.`
    // and the rejected text stays out of the log.
    reporter.error(code, common(std::string(". ") + kind + " \"" + "\" is invalid."));
}

// Both ends are included: 8 and 64 characters pass, 7 and 65 do not. This bound is fixed here,
// whereas password lengths are checked against the controller's own limits.
bool masterKeyNameLength(std::size_t length)
{
    return length >= 8 && length <= 64;
}

} // namespace

bool encryptionLogin(EncryptionDevice controller, std::string role, std::string password, ErrorReporter& reporter,
                     Core::OperationReturn* answer)
{
    // Login has separate numbers for a write that failed (3049) and an operation not offered
    // (3050).
    const Codes codes = {3049, 3050, "", "", "."};
    return run(controller, "OPERATION_WRITE_SET_ENCRYPTION_LOGIN",
               {{"ATTR_NAME_ENCRYPTION_MYROLE", role}, {"ATTR_NAME_CURRENT_PASSWORD", password}}, codes, reporter,
               answer);
}

bool setEncryptionPassword(EncryptionDevice controller, std::string role, std::string password,
                           ErrorReporter& reporter)
{
    // One number serves both cases, so only the message text tells a missing operation from a
    // failed write.
    const Codes codes = {3067, 3067, "", "", "."};
    return run(controller, "OPERATION_WRITE_SET_ENCRYPTION_PASSWORDS",
               {{"ATTR_NAME_ENCRYPTION_ROLE_TO_CHANGE", role}, {"ATTR_NAME_NEW_PASSWORD", password}}, codes, reporter);
}

bool setEncryptionRecoveryParams(EncryptionDevice controller, std::string question, std::string answer,
                                 ErrorReporter& reporter)
{
    const char* const name = "OPERATION_WRITE_SET_ENCRYPTION_RECOVERY_PARAMS";
    const char* const questionName = "ATTR_NAME_ENCRYPTION_RECOVERY_QUESTION";
    const char* const answerName = "ATTR_NAME_ENCRYPTION_RECOVERY_ANSWER";
    const Codes codes = {3068, 3068, "", "", "."};
    bool offered = false;
    // Fetched before the lengths are checked, so a controller without the operation is reported as
    // such and not as a wrong length.
    Common::shared_ptr<Core::DeviceOperation> operation = fetch(controller, name, codes, reporter, offered);
    if (!operation) {
        return false;
    }
    // The lengths the controller takes, said before anything is sent: the
    // operation's own refusal names no bound. Only lengths, never the texts.
    if (!isLengthWithinLimits(controller, name, questionName, static_cast<std::uint32_t>(question.length())) ||
        !isLengthWithinLimits(controller, name, answerName, static_cast<std::uint32_t>(answer.length()))) {
        // One message covers both texts and gives both ranges, so it reads the same whichever of
        // the two was out of bounds.
        reporter.error(3068, common(". The recovery question must have " + lengthLimitsText(controller, name, questionName) +
                                    " characters and the answer " + lengthLimitsText(controller, name, answerName) +
                                    "."));
        return false;
    }
    return perform(controller, operation, {{questionName, question}, {answerName, answer}}, codes, reporter);
}

bool setEncryptionMode(EncryptionDevice controller, std::string enable, std::string newPassword,
                       std::string mixedVolumes, std::string standalone, std::string masterKeyName,
                       ErrorReporter& reporter)
{
    const char* const name = "OPERATION_WRITE_SET_ENCRYPTION_MODE";
    bool offered = false;
    Common::shared_ptr<Core::DeviceOperation> operation = fetch(controller, name, commandCodes(3065), reporter, offered);
    if (!operation) {
        return true;  // the steps after it still run
    }
    // An empty name means that no key name is to be sent, so it passes here; setEncryptionKek,
    // which needs a name, rejects it.
    const bool keyValid = masterKeyName.empty() || masterKeyNameLength(masterKeyName.length());
    if (!keyValid) {
        // The return waits until the password has been checked too, so a script with both values
        // wrong gets both errors, 3104 and then 3103, in one run.
        reportInvalid(reporter, 3104, "Master Key name");
    }
    if (!newPassword.empty() &&
        !isLengthWithinLimits(controller, name, "ATTR_NAME_NEW_PASSWORD", static_cast<std::uint32_t>(newPassword.length()))) {
        reportInvalid(reporter, 3103, "Password");
        return false;
    }
    if (!keyValid) {
        return false;
    }
    Arguments arguments;
    // Points at the parameters instead of copying them; they live until the function returns. The
    // order of the rows is the order of the arguments.
    const std::pair<const char*, const std::string*> values[] = {
        {"ATTR_NAME_ENCRYPTION_ENABLED", &enable},
        {"ATTR_NAME_NEW_PASSWORD", &newPassword},
        {"ATTR_NAME_ENCRYPTION_MIXED_VOLUMES_ENABLED", &mixedVolumes},
        {"ATTR_NAME_ENCRYPTION_STANDALONE_MODE_ENABLED", &standalone},
        {"ATTR_NAME_KEK_NAME", &masterKeyName},
    };
    for (const auto& value : values) {
        // An empty value is left out instead of being sent as an empty setting, so a call with
        // only `enable` filled sends a single argument.
        if (!value.second->empty()) {
            arguments.push_back({value.first, *value.second});
        }
    }
    return perform(controller, operation, arguments, commandCodes(3065), reporter);
}

bool returnEncryptionToFactory(EncryptionDevice controller, std::string masterKeyName, ErrorReporter& reporter)
{
    // Failure and refusal differ here, and the prefix puts the script's command name into the
    // refusal's message.
    const Codes codes = {3052, 3051, ", command \"EncryptionClearConfig\", ", ".", "."};
    Arguments arguments;
    // The key name is optional and goes without a length check; leaving it out sends the write
    // with no arguments.
    if (!masterKeyName.empty()) {
        arguments.push_back({"ATTR_NAME_KEK_NAME", masterKeyName});
    }
    return run(controller, "OPERATION_WRITE_SET_ENCRYPTION_RETURN_TO_FACTORY_MODE", arguments, codes, reporter);
}

bool setEncryptionFirmwareLock(EncryptionDevice controller, std::string action, ErrorReporter& reporter)
{
    return run(controller, "OPERATION_WRITE_SET_ENCRYPTION_FIRMWARE_LOCK",
               {{"ATTR_NAME_ENCRYPTION_FWLOCK_ACTION", action}}, commandCodes(3053), reporter);
}

bool setEncryptionKek(EncryptionDevice controller, std::string masterKeyName, ErrorReporter& reporter)
{
    // Checked before the operation is looked up, so a bad name is reported even when the
    // controller does not offer the write.
    if (!masterKeyNameLength(masterKeyName.length())) {
        reportInvalid(reporter, 3104, "Master Key name");
        return false;
    }
    return run(controller, "OPERATION_WRITE_SET_ENCRYPTION_KEK",
               {{"ATTR_NAME_ENCRYPTION_KEK_MODE", "ATTR_VALUE_ENCRYPTION_KEK_MODE_LOCAL"},
                {"ATTR_NAME_KEK_NAME", masterKeyName}},
               commandCodes(3055), reporter);
}

bool setEncryptionBootPassword(EncryptionDevice controller, std::string password, ErrorReporter& reporter)
{
    const char* const name = "OPERATION_WRITE_SET_ENCRYPTION_BOOT_PASSWORD";
    bool offered = false;
    Common::shared_ptr<Core::DeviceOperation> operation = fetch(controller, name, commandCodes(3056), reporter, offered);
    if (!operation) {
        return false;
    }
    // An empty password is checked like any other, since this write always sends one;
    // setEncryptionMode skips the check when it is empty.
    if (!isLengthWithinLimits(controller, name, "ATTR_NAME_NEW_PASSWORD", static_cast<std::uint32_t>(password.length()))) {
        reportInvalid(reporter, 3103, "Controller password");
        return false;
    }
    return perform(controller, operation, {{"ATTR_NAME_NEW_PASSWORD", password}}, commandCodes(3056), reporter);
}

bool setEncryptionBootPasswordState(EncryptionDevice controller, std::string action, ErrorReporter& reporter)
{
    // Removal is an operation of its own and takes no argument, so the action text only selects
    // it. Any other action is passed on unchanged as the argument of the state write; both report
    // failures as 3057.
    if (action == "ATTR_VALUE_ENCRYPTION_BOOT_PASSWORD_ACTION_REMOVE") {
        return run(controller, "OPERATION_WRITE_SET_ENCRYPTION_BOOT_PASSWORD_REMOVE", {}, commandCodes(3057), reporter);
    }
    return run(controller, "OPERATION_WRITE_SET_ENCRYPTION_BOOT_PASSWORD_STATE",
               {{"ATTR_NAME_ENCRYPTION_BOOT_PASSWORD_ACTION", action}}, commandCodes(3057), reporter);
}

bool rekeyEncryption(EncryptionDevice device, ErrorReporter& reporter, Core::OperationReturn* answer)
{
    return run(device, "OPERATION_WRITE_SET_ENCRYPTION_REKEY", {}, commandCodes(3062), reporter, answer);
}

bool cryptoEraseLogicalDrive(EncryptionDevice logicalDrive, ErrorReporter& reporter, Core::OperationReturn* answer)
{
    // Words its refusal as the command codes do, but under 3064 instead of the shared 3051.
    const Codes codes = {3064, 3064, ",", ".", "."};
    return run(logicalDrive, "OPERATION_WRITE_SET_ENCRYPTION_CRYPTO_ERASE", {}, codes, reporter, answer);
}

bool encodeLogicalDrive(EncryptionDevice logicalDrive, std::string preserveData, ErrorReporter& reporter,
                        Core::OperationReturn* answer)
{
    return run(logicalDrive, "OPERATION_WRITE_SET_ENCRYPTION_ENCODE",
               {{"ATTR_NAME_ENCRYPTION_ENCODE_PRESERVE_DATA", preserveData}}, commandCodes(3063), reporter, answer);
}
