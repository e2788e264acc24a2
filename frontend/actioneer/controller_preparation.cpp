/*
 * Runs the controller-level commands of one script block in a fixed order: clear configuration,
 * encryption, then HBA mode, firmware, spare activation and right PHYs. The return value tells
 * whether the run may go on. Only the encryption steps and the spare activation mode can make it
 * false; the other steps report their trouble and let the run continue. Two small readers stand
 * beside this: one recognises a Configure run, the other takes the access mode flags from a block
 * without writing them.
 */
#include "frontend/actioneer/actioneer.h"

#include <string>

#include "core/operation/device_operation.h"
#include "frontend/actioneer/step_helpers.h"
#include "frontend/capture/capture_controller.h"
#include "frontend/script/command_set.h"
#include "frontend/script/error_reporter.h"
#include "frontend/script/keyword_table.h"
#include "frontend/setup/controller_restriction.h"
#include "frontend/setup/operation_helpers.h"

using namespace ActioneerSteps;

namespace {

// These ids are looked up together with LEVEL_CONTROLLER. Those that controller_settings.cpp also
// lists, 13, 14 and 24, must keep the same numbers there.
enum : int {
    ID_FIRMWARE = 4,
    ID_HBA_MODE = 31,
    ID_CLEAR_CONFIGURATION = 23,
    ID_PREDICTIVE_SPARE_ACTIVATION = 24,
    ID_RIGHT_PHYS = 30,
    ID_SSP_STATE = 13,
    ID_PREFERRED_PATH_MODE = 14,
    ID_REKEY_CONTROLLER = 91,
};

const char* const CLEAR_FORCED = "ATTR_NAME_CLEAR_CONFIGURATION_FORCED";

} // namespace

// The match is exact and upper case. With no command set loaded it answers false, so the rekey
// warning stays silent.
bool CActioneer::isConfigureRun() const
{
    return commands != nullptr && std::string(commands->getAction().c_str()) == "CONFIGURE";
}

// False stops the run. The block is marked as reached and the rekey warning given before the early
// return, so neither depends on there being something to prepare.
bool CActioneer::prepareController(const CommandBlock& entry)
{
    ActioneerDevice controller = entry.controller != nullptr ? entry.controller->getDevice() : ActioneerDevice();
    markReached(entry);

    // 1. A Configure run never rekeys the controller.
    if (isConfigureRun() && findCommand(entry.commands, LEVEL_CONTROLLER, ID_REKEY_CONTROLLER) != nullptr &&
        reporter != nullptr)
        reporter->warning(4011, Common::string());

    // 2. Nothing to prepare.
    if (entry.commands.empty() || findCommand(entry.commands, LEVEL_CONTROLLER, CMD_CONTROLLER) == nullptr)
        return true;

    // 3. The result flag, and whether encryption was configured before the
    //    configuration is cleared.
    bool result = true;
    const bool configured = isEncryptionConfigured(controller);

    // 4. Clear configuration; its outcome is only reported.
    if (const KeywordEntry* clear = findCommand(entry.commands, LEVEL_CONTROLLER, ID_CLEAR_CONFIGURATION)) {
        clearConfiguration(controller, valueOf(clear));
        // Refreshes the device even after a failed clear; clearConfiguration itself does so only
        // on success.
        refresh(controller);
    }

    // 5.-6. Encryption: the return to factory mode and the first set-up.
    EncryptionMarks marks;
    // A failure here returns at once, so neither the encryption changes nor the controller
    // commands run. The same marks object goes on to changeEncryption, so the set-up has to come
    // first.
    if (!setUpEncryption(entry, controller, configured, marks))
        return false;

    // 7. Login, recovery parameters, passwords and the encryption changes.
    result = changeEncryption(entry, controller, marks);

    // 8. The controller commands.
    if (result) {
        // 8.1 HBA mode: only reported, never stops the run.
        if (const KeywordEntry* hbaMode = findCommand(entry.commands, LEVEL_CONTROLLER, ID_HBA_MODE)) {
            // Support is asked for first so that a controller without HBA mode gets a different
            // warning from one whose write failed.
            if (publicText(controller, "ATTR_NAME_HBA_MODE_SUPPORTED") == "ATTR_VALUE_HBA_MODE_SUPPORTED_TRUE") {
                std::string detail;
                if (executeWithAttribute(controller, "OPERATION_WRITE_SET_HBA_MODE", "ATTR_NAME_HBA_MODE",
                                         valueOf(hbaMode), hbaMode, detail))
                    refresh(controller);
                else if (reporter != nullptr)
                    reporter->warningAtLine(3001, hbaMode->line, common(". The HBAMODE command has failed. " + detail));
            } else if (reporter != nullptr) {
                reporter->warningAtLine(3001, hbaMode->line, ". The HBAMODE command is not supported.");
            }
        }

        // 8.2 The firmware flash; its outcome is only reported.
        if (const KeywordEntry* firmware = findCommand(entry.commands, LEVEL_CONTROLLER, ID_FIRMWARE))
            flashControllerFirmware(controller, std::string(firmware->text.c_str()));

        // 8.3 The spare activation mode. A refusal stops the run, so it is
        //    reported here with the reason the write gives.
        if (const KeywordEntry* spareMode =
                findCommand(entry.commands, LEVEL_CONTROLLER, ID_PREDICTIVE_SPARE_ACTIVATION)) {
            std::string detail;
            // Starts as success, so noteFailedWrite is handed a success when setSpareMode leaves
            // it untouched.
            Core::OperationReturn outcome("ATTR_VALUE_STATUS_SUCCESS");
            result = setSpareMode(controller, *spareMode, detail, &outcome);
            if (!result && reporter != nullptr)
                reporter->error(3002, common(detail));
            noteFailedWrite(outcome);
        } else {
            result = true;
        }

        // 8.4 Right PHYs: only reported, never stops the run.
        if (const KeywordEntry* rightPhys = findCommand(entry.commands, LEVEL_CONTROLLER, ID_RIGHT_PHYS)) {
            if (privateText(controller, "ATTR_NAME_ENABLE_DISABLE_RIGHT_PHYS_SUPPORTED") ==
                "ATTR_VALUE_ENABLE_DISABLE_RIGHT_PHYS_SUPPORTED_TRUE") {
                std::string detail;
                if (executeWithAttribute(controller, "OPERATION_WRITE_MANAGE_CONTROLLER_PARAMETERS",
                                         "ATTR_NAME_RIGHT_PHYS_ENABLED", valueOf(rightPhys), rightPhys, detail))
                    refresh(controller);
                else if (reporter != nullptr)
                    reporter->warningAtLine(3001, rightPhys->line, ". The RIGHTPHYS command has failed.");
            } else if (reporter != nullptr) {
                reporter->warningAtLine(3001, rightPhys->line, ". The RIGHTPHYS command is not supported.");
            }
        }
    }

    // 9.
    return result;
}

// Returns true on every path, so a failed clear shows only in the reporter. A value other than
// "YES" or the forced name, or a null device, does nothing and says nothing.
bool CActioneer::clearConfiguration(ActioneerDevice device, const std::string& value)
{
    if ((value != "YES" && value != CLEAR_FORCED) || !device)
        return true;
    const Common::string name("OPERATION_WRITE_CLEAR_CONFIGURATION");
    if (device->HasOperation(name)) {
        Common::shared_ptr<Core::DeviceOperation> operation = device->GetOperation(name);
        if (operation) {
            // The forced form names the argument the operation knows; "YES"
            // names one it does not, and so clears unforced.
            operation->AddArgument(Core::DeviceOperation::ACTION_ABSOLUTE_SET, common(value),
                                   Core::AttributeValue(common(value)));
            const Core::OperationReturn outcome = device->PerformOperation(operation);
            if (outcome.Succeeded()) {
                refresh(device);
                return true;
            }
            if (reporter != nullptr)
                reporter->error(3002, common(". Clear Configuration Failed" +
                                             operationFailureText(".  ", ".", ".", outcome)));
            return true;
        }
    }
    // Reached when the operation is not offered or could not be fetched; from here on there is
    // only the reason to report.
    if (reporter == nullptr)
        return true;
    if (device->IsOperationUnavailable(name)) {
        const std::string reason = unavailableReasonValue(device, standard(name));
        // A controller without a configuration has nothing to clear, so this reason passes without
        // a message. Drives in use get their own error, and any other reason falls through to the
        // general one below.
        if (reason == "ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_NOT_CONFIGURED")
            return true;
        if (reason == "ATTR_VALUE_UNAVAILABLE_REASON_NOT_ALL_LOGICAL_DRIVES_DELETEABLE") {
            reporter->error(3036, ", one or more logical drives are in use by the Operating System.");
            return true;
        }
    }
    reporter->error(3001, ", Unable to clear the configuration.");
    return true;
}

// Only reads the block and always returns true. The two tests lean opposite ways: SSP counts as
// enabled only on the exact enabled value, while the path mode counts as implicit on anything but
// the explicit value.
bool CActioneer::readAccessModeFlags(const CommandBlock& entry, bool& sspEnabled, bool& implicitPathMode)
{
    sspEnabled = valueOf(findCommand(entry.commands, LEVEL_CONTROLLER, ID_SSP_STATE)) == "ATTR_VALUE_SSP_STATE_ENABLED";
    implicitPathMode = valueOf(findCommand(entry.commands, LEVEL_CONTROLLER, ID_PREFERRED_PATH_MODE)) !=
                       "ATTR_VALUE_ASYMMETRICAL_ACTIVE_ACTIVE_SUBMODE_EXPLICIT";
    return true;
}
