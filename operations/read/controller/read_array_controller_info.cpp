/*
 * Runs the controller read: it resets the status, derives the firmware family and display name,
 * then sends an identify command and hands its answer to the individual passes. One result object
 * is carried through the commands, and once it fails the remaining sense commands are not sent.
 * Checks that find a problem publish a not-OK state along the way, so the reset has to come first.
 * The second enumeration phase takes a short path that only recounts. Registration is attached
 * while static objects are constructed.
 */
#include "operations/read/controller/read_array_controller_info.h"

#include <new>

#include "command/bmic/controller_commands.h"
#include "core/device/device_finder.h"
#include "core/operation/operation_registration.h"
#include "core/operation/operation_registry.h"
#include "core/operation/registration.h"
#include "operations/read/controller/controller_read_passes.h"
#include "operations/write/controller/bus_rescan.h"
#include "schema/catalogue/controller_catalogue.h"
#include "schema/command/command_sender.h"

namespace Operations {

namespace {

const char* const kLocation = "ATTR_NAME_LOCATION";
const char* const kState = "ATTR_NAME_CONTROLLER_STATE";
const char* const kFamilyPrefix = "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_";

// Marks the read unavailable for a controller whose state says it is not present. A null device,
// or one in another state, keeps the default verdict.
class ReadArrayControllerInfoFilter : public Core::Filter {
private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override
    {
        Core::FilterReturn verdict;
        if (device && device->HasAttributeValue(kState, "ATTR_VALUE_CONTROLLER_STATE_CONTROLLER_NOT_PRESENT")) {
            verdict.SetAvailable(false);
            verdict.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_APPLICABLE");
        }
        return verdict;
    }
};

bool IsName(Schema::ArrayController& controller, const char* code)
{
    return controller.HasAttributeValue("ATTR_NAME_CONTROLLER_NAME", Common::string("ATTR_VALUE_CONTROLLER_NAME_") + code);
}

// Steps 9.6 to 9.9: the sense commands after the identity pass, each only
// while the result still succeeds.
void ReadSenseCommands(Schema::ArrayController& controller, const AnswerView& identify, const Common::string& family,
                       Core::OperationReturn& result)
{
    if (result.Succeeded()) {
        SenseControllerCommand<SenseSubsystemInformationTrait> subsystem;
        if (SendCommandAndPublishStatus(subsystem, controller, &result) && result.Succeeded()) {
            ReadSubsystemInformation(controller, AnswerView(subsystem.getBuffer()));
        }
    }
    if (controller.HasAttributeValue(kLocation, "ATTR_VALUE_LOCATION_REMOTE") && result.Succeeded()) {
        SenseControllerCommand<SenseRedundantParameterTrait> redundancy;
        if (SendCommandAndPublishStatus(redundancy, controller, &result) && result.Succeeded()) {
            ReadRedundancyStatus(controller, AnswerView(redundancy.getBuffer()));
        }
    }
    if (result.Succeeded()) {
        SenseControllerCommand<SenseControllerCacheConfigStatusTrait> cache(0);
        if (SendCommandAndPublishStatus(cache, controller, &result) && result.Succeeded()) {
            ReadCacheStatus(controller, AnswerView(cache.getBuffer()), identify);
        }
    }
    // A remote controller, or one without a location, ends here: the parameter, surface and MNP
    // commands go only to local ones.
    if (!controller.HasAttributeValue(kLocation, "ATTR_VALUE_LOCATION_LOCAL")) {
        return;
    }
    if (result.Succeeded()) {
        SenseControllerCommand<SenseControllerParametersTrait> parameters;
        if (SendCommandAndPublishStatus(parameters, controller, &result) && result.Succeeded()) {
            ReadControllerParameters(controller, identify, AnswerView(parameters.getBuffer()), Common::string());
        }
    }
    if (result.Succeeded()) {
        SenseControllerCommand<SenseSurfaceStatusTrait> surface;
        if (SendCommandAndPublishStatus(surface, controller, &result) && result.Succeeded()) {
            ReadSurfaceAnalysisSettings(controller, identify, AnswerView(surface.getBuffer()));
        }
    }
    if (result.Succeeded() && family != Common::string(kFamilyPrefix) + "KVT_GILDRAN") {
        SenseControllerCommand<SenseMNPStatusTrait> mnp;
        if (SendCommandAndPublishStatus(mnp, controller, &result) && result.Succeeded()) {
            ReadMnpDelay(controller, identify, AnswerView(mnp.getBuffer()));
        }
    }
}

} // namespace

ReadArrayControllerInfo::ReadArrayControllerInfo()
    : Core::DeviceOperation(FLAG_DISCOVER_READ | FLAG_ASSOCIATE | FLAG_SECOND_READ)
{
}

Common::string ReadArrayControllerInfo::GetName() const
{
    return "OPERATION_READ_ARRAY_CONTROLLER_INFO";
}

std::int32_t ReadArrayControllerInfo::GetKind() const
{
    return KIND_READ;
}

Common::shared_ptr<Core::Filter> ReadArrayControllerInfo::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new ReadArrayControllerInfoFilter());
}

// Offers RAID capabilities only when the storage system found for the device is itself an array
// controller. Otherwise, and for a null device, the caller gets an empty capability and not a null
// pointer.
Common::shared_ptr<Core::Capability> ReadArrayControllerInfo::GetCapability(Common::shared_ptr<Core::Device> device)
{
    Common::shared_ptr<Core::Device> domain = device ? FindStorageSystem(device) : Common::shared_ptr<Core::Device>();
    if (domain && domain->HasAttributeValue("ATTR_NAME_TYPE", "ATTR_VALUE_TYPE_ARRAY_CONTROLLER")) {
        return BuildControllerRaidCapabilities(device);
    }
    return Common::shared_ptr<Core::Capability>(new Core::Capability());
}

Core::OperationReturn ReadArrayControllerInfo::Visit(Schema::ArrayController& controller)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    Common::shared_ptr<Core::EnumerationContext> context = GetEnumerationContext();
    // Returns before the reset below, so the recount does not clear the status and state published
    // by the first phase.
    if (context && context->IsSecondPhase()) {
        ReadConfigurationCounts(controller);
        return result;
    }
    if (IsBusRescanEnabled()) {
        controller.rescan();
    }
    // Clears the outcome of an earlier read. This must stay ahead of the PublishNotOkState calls,
    // or it would wipe the states they set.
    PublishText(controller, "ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK");
    controller.RemoveAttribute(kState);

    const Common::string family = ControllerFirmwareFamily(controller.GetAttributeString("ATTR_NAME_CONTROLLER_NAME"));
    // BuildControllerRaidCapabilities reads this back to choose its stripe profile.
    PublishPrivateText(controller, "ATTR_NAME_CONTROLLER_FIRMWARE_FAMILY", family);
    PublishText(controller, "ATTR_NAME_MARKETING_NAME", GetControllerMarketingName(controller));

    const Common::string firmware = controller.GetAttributeString("ATTR_NAME_FIRMWARE_VERSION");
    if ((IsName(controller, "TILVEROK") || IsName(controller, "OSTRAVEN") || IsName(controller, "DEVORIK")) &&
        firmware == "2.04") {
        controller.PublishNotOkState("ATTR_VALUE_CONTROLLER_STATE_MORVATHE_204_FIRMWARE_NEEDS_UPGRADE");
    } else if (IsName(controller, "GENERIC")) {
        controller.PublishNotOkState("ATTR_VALUE_CONTROLLER_STATE_CONTROLLER_NOT_RECOGNIZED");
    }

    // For an unknown family no command is sent from here and the result stays a success.
    if (family != Common::string(kFamilyPrefix) + "UNKNOWN") {
        SenseControllerCommand<IdentifyControllerTrait> identifyCommand(0);
        if (SendCommandAndPublishStatus(identifyCommand, controller, &result) && result.Succeeded()) {
            // The view copies no bytes, so identifyCommand has to stay in scope for as long as the
            // passes use identify.
            const AnswerView identify(identifyCommand.getBuffer());
            if (IsName(controller, "QUENDRIL")) {
                // Removed first because it is published again only when bit 0 is clear; without
                // this a lockout from an earlier read would remain after the bit was set.
                controller.RemoveAttribute("ATTR_NAME_ENCRYPTION_CONFIG_LOCKOUT");
                if ((identify.DWord(282) & 1u) == 0) {
                    PublishText(controller, "ATTR_NAME_ENCRYPTION_CONFIG_LOCKOUT", "ATTR_VALUE_ENCRYPTION_CONFIG_LOCKOUT_TRUE");
                }
            }
            // Bit 8 of the little-endian dword at 268 is bit 0 of byte 269. The state is
            // published, but the steps below still run.
            if ((identify.DWord(268) & (1u << 8)) != 0) {
                controller.PublishNotOkState("ATTR_VALUE_CONTROLLER_STATE_UNSUPPORTED_ZMR_MODE");
            }
            ReadDisabledConfigStatus(controller, identify);
            // A false return skips the identity pass and every sense command, while the access-id
            // check after the block still runs.
            if (CheckConfigModuleVersion(controller, ConfiguredLogicalDriveCount(identify))) {
                PublishIdentifyControllerAttributes(controller, identify);
                ReadSenseCommands(controller, identify, family, result);
            }
            CheckHbaAccessIds(controller);
        }
    }
    // Tested last, so that a failure left in the result by the identify command or by a sense
    // command ends in the same communication-error state.
    if (!result.Succeeded()) {
        controller.PublishNotOkState("ATTR_VALUE_CONTROLLER_STATE_CONTROLLER_COMMUNICATION_ERROR");
    }
    return result;
}

void RegisterControllerReadOperationClasses()
{
    static bool registered = false;
    if (registered) {
        return;
    }
    registered = true;
    RegisterOperationRegistry("ATTR_VALUE_TYPE_ARRAY_CONTROLLER", &DeviceOperationRegistry<Schema::ArrayController>::List());
    // With nothrow, a failed allocation gives null and the operation is left unregistered instead
    // of an exception leaving this function.
    DeviceOperationCreatorBase* creator = new (std::nothrow) DeviceOperationCreator<ReadArrayControllerInfo>();
    if (creator != nullptr) {
        RegisterOperationCreator("ATTR_VALUE_TYPE_ARRAY_CONTROLLER", creator);
    }
}

namespace {

struct AttachControllerReads {
    AttachControllerReads() { AttachRegistrationRows(REGISTRATION_GROUP_DISCOVERY, &RegisterControllerReadOperationClasses); }
};

// Its constructor runs during static initialization, which attaches the registration function
// without an explicit call.
const AttachControllerReads g_attach;

} // namespace

} // namespace Operations

// Named on a program's link line (like the operations library's own anchor)
// to keep this object, and with it the attachment above, in a static link
// that references nothing else of it.
extern "C" {
// A const at namespace scope has internal linkage by default; this earlier extern declaration
// gives the definition external linkage, so the linker can find the name.
extern const int zrn_controller_reads_registration_anchor;
const int zrn_controller_reads_registration_anchor = 1;
}
