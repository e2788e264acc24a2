#pragma once

// Running named operations on devices with at most one argument, and
// turning their outcome into detail texts for the error reporter. The
// caller chooses the code it reports; only the two cache-setting checks
// report by themselves.

#include <string>
#include <vector>

#include "common/shared_ptr.h"
#include "core/device/device.h"
#include "core/operation/device_operation.h"
#include "core/operation/operation_return.h"

class ErrorReporter;
struct KeywordEntry;

// Runs the operation with the one argument (none when the value is empty).
// True when the device offered it and it succeeded; otherwise the detail
// names the failure reason, the refusal or the command. `command` may be
// null; `outcome`, when given, receives the result of the operation run.
bool executeWithAttribute(Common::shared_ptr<Core::Device> device, const std::string& operationName,
                          const std::string& attributeName, const std::string& value, const KeywordEntry* command,
                          std::string& detail, Core::OperationReturn* outcome = nullptr);

// prefix + reason text + suffix when the result carries a failure reason,
// else the fallback.
std::string operationFailureText(const std::string& prefix, const std::string& suffix, const std::string& fallback,
                                 const Core::OperationReturn& result);

// The failure reason as a clause to follow a detail: ", " and the reason's
// words, or the reason table's own sentence (". ..."); empty without a
// reason.
std::string failureReasonClause(const Core::OperationReturn& result);

// prefix + reason text + suffix when the device refused the operation, else
// the fallback.
std::string operationUnavailableText(const std::string& prefix, const std::string& suffix,
                                     const std::string& fallback, Common::shared_ptr<Core::Device> device,
                                     const Common::string& operationName);

// What the device answered to the command that failed, as the command
// sender published it in the result: " (controller status: <status>,
// low-level status <n>)" or the same with the SCSI command status, status,
// sense key, ASC and ASCQ (the status in words left out when it is the
// plain failure); empty when the result carries no such answer.
std::string deviceStatusText(const Core::OperationReturn& result);
// Whether the result carries such an answer: a command the device refused.
bool deviceRefused(const Core::OperationReturn& result);

// For a change written one logical drive at a time that a refusal stopped
// (ATTR_NAME_CHANGED_LOGICAL_DRIVES and ATTR_NAME_UNCHANGED_LOGICAL_DRIVES):
// ". Already changed: logical drive 1; not changed: logical drives 2, 3
// (refused at logical drive 2)." with the numbers as the script counts them;
// empty when the result names no logical drive.
std::string partialChangeText(const Core::OperationReturn& result);
// "logical drive 1" or "logical drives 1, 2".
std::string logicalDrivesText(const std::vector<std::string>& numbers);

// The raw ATTR_NAME_OPERATION_FAILURE_REASON value; empty when absent.
std::string failureReasonValue(const Core::OperationReturn& result);

// The raw ATTR_NAME_UNAVAILABLE_REASON of the device's refusal record for the
// operation; empty when the device does not refuse it.
std::string unavailableReasonValue(Common::shared_ptr<Core::Device> device, const std::string& operationName);

// True when the operation's capability for the device offers the value for
// the argument (exact text).
bool isArgumentValueOffered(Common::shared_ptr<Core::Device> device, Common::shared_ptr<Core::DeviceOperation> operation,
                            const Common::string& attributeName, const std::string& value);

// The accepted values of the argument, one per "\n\t" line, for a message
// about a rejected value; ends with "\n".
std::string describeArgumentValues(Common::shared_ptr<Core::Device> device,
                                   Common::shared_ptr<Core::DeviceOperation> operation,
                                   const std::string& attributeName);

// Checks a READCACHE (read true) or WRITECACHE percentage against the
// controller's ratio rules, reporting 3000 (with the script line, when there
// is one, and the values the controller offers) or 3001; answers the read share.
std::string validateCacheRatio(ErrorReporter& reporter, Common::shared_ptr<Core::Device> controller,
                               const std::string& value, bool read, std::int32_t line = 0);

// The split-read-cache value for a size in MB; reports 3000 and answers
// empty for a size that is not allowed.
std::string mapSplitReadCacheSize(ErrorReporter& reporter, Common::shared_ptr<Core::Device> controller,
                                  const std::string& value);
