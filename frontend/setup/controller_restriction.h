#pragma once

// Limits the library's controller discovery to the array-controller
// families this program supports, and sets the root's capability masks and
// a controller's spare mode.

#include <cstddef>
#include <string>

#include "common/shared_ptr.h"
#include "core/device/device.h"
#include "core/operation/operation_return.h"

struct KeywordEntry;

// The supported families' controller names, in the order they are handed
// to the library.
extern const char* const ALLOWED_CONTROLLER_NAMES[];
extern const std::size_t ALLOWED_CONTROLLER_NAME_COUNT;

// Performs the allowed-controller write on the root with the fixed list; a
// root without the operation stays unrestricted, and the result is not
// examined.
void restrictControllerDiscovery(Common::shared_ptr<Core::Device> root);

// The root's capability masks: each sends its one enabling value when the
// root offers the mask write; the outcome is not reported.
void setScriptingCapabilityMask(Common::shared_ptr<Core::Device> root);
void setOfflineCapabilityMask(Common::shared_ptr<Core::Device> root);

// Sends the command's spare mode to the controller, then re-enumerates the
// controller whatever the outcome. True when the write ran and succeeded;
// otherwise `detail` says why, for the caller to report, and `outcome`
// holds the write's answer when given.
bool setSpareMode(Common::shared_ptr<Core::Device> controller, const KeywordEntry& command, std::string& detail,
                  Core::OperationReturn* outcome = nullptr);
