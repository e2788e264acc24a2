#pragma once

// The script's encryption actions: each runs one named encryption write on a
// controller (or logical drive) with the script's values as arguments and
// turns a refusal or a failure into one entry of the reporter under its own
// code, with the controller's answer when it refused the write. Passwords,
// answers and key names are passed on as arguments only: no message ever
// quotes them. Each answers true when the operation ran and succeeded; the
// caller then re-enumerates the controller.

#include <string>

#include "common/shared_ptr.h"
#include "core/device/device.h"
#include "core/operation/operation_return.h"

class ErrorReporter;

typedef Common::shared_ptr<Core::Device> EncryptionDevice;

// Where a helper takes `answer`, it receives the write's result: the
// caller's account of a write the controller refused.

bool encryptionLogin(EncryptionDevice controller, std::string role, std::string password, ErrorReporter& reporter,
                     Core::OperationReturn* answer = nullptr);
bool setEncryptionPassword(EncryptionDevice controller, std::string role, std::string password,
                           ErrorReporter& reporter);
bool setEncryptionRecoveryParams(EncryptionDevice controller, std::string question, std::string answer,
                                 ErrorReporter& reporter);
// Each value is passed only when not empty. Answers true also when the
// controller does not offer the mode change, so that the steps after it run.
bool setEncryptionMode(EncryptionDevice controller, std::string enable, std::string newPassword,
                       std::string mixedVolumes, std::string standalone, std::string masterKeyName,
                       ErrorReporter& reporter);
bool returnEncryptionToFactory(EncryptionDevice controller, std::string masterKeyName, ErrorReporter& reporter);
bool setEncryptionFirmwareLock(EncryptionDevice controller, std::string action, ErrorReporter& reporter);
bool setEncryptionKek(EncryptionDevice controller, std::string masterKeyName, ErrorReporter& reporter);
bool setEncryptionBootPassword(EncryptionDevice controller, std::string password, ErrorReporter& reporter);
// The remove action removes the boot password; the others suspend or resume it.
bool setEncryptionBootPasswordState(EncryptionDevice controller, std::string action, ErrorReporter& reporter);
bool rekeyEncryption(EncryptionDevice device, ErrorReporter& reporter, Core::OperationReturn* answer = nullptr);
bool cryptoEraseLogicalDrive(EncryptionDevice logicalDrive, ErrorReporter& reporter,
                             Core::OperationReturn* answer = nullptr);
bool encodeLogicalDrive(EncryptionDevice logicalDrive, std::string preserveData, ErrorReporter& reporter,
                        Core::OperationReturn* answer = nullptr);
