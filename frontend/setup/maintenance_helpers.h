#pragma once

// Array and logical-drive maintenance asked for by a script: split-mirror
// actions, I/O-bypass acceleration, joining two arrays and renumbering a
// logical drive. Each runs one named write with fixed arguments and turns a
// refusal or a failure into one entry of the reporter; on true the caller
// re-enumerates the controller.

#include <string>

#include "common/shared_ptr.h"
#include "core/device/device.h"
#include "core/operation/operation_return.h"

class ErrorReporter;
struct KeywordEntry;

// "SPLITWITHBACKUP" creates the backup from the defaults the operation
// offers; any other action text manages an existing one.
bool manageSplitMirrorBackup(Common::shared_ptr<Core::Device> array, const std::string& action,
                             ErrorReporter& reporter);

// Both always answer true: their problems are warnings.
bool setAccelerationFromCommand(Common::shared_ptr<Core::Device> array, const KeywordEntry& command,
                                ErrorReporter& reporter);
bool setAcceleration(Common::shared_ptr<Core::Device> array, std::string mode, ErrorReporter& reporter);

// Only while running offline.
bool joinArray(Common::shared_ptr<Core::Device> array, Common::shared_ptr<Core::Device> target,
               ErrorReporter& reporter);

// The new number is one-based, as the script writes it. `answer`, when
// given, receives the write's result.
bool renumberLogicalDrive(Common::shared_ptr<Core::Device> controller, Common::shared_ptr<Core::Device> logicalDrive,
                          const std::string& newNumber, ErrorReporter& reporter, Core::OperationReturn* answer = nullptr);
