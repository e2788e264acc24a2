/*
 * Decides whether an operation is available on a device by looking at the array controllers of its
 * storage domain, or of the tree below the device itself. Most filters first turn the device into
 * its domain, search that tree for controllers and judge them by their attributes. The status, HBA
 * mode, SSP2 and SAS answers go through Core::AskOnce, keyed by a question name and a device
 * pointer, with the search and the test in a callable. The host mode filter works its answer out
 * directly, and the encryption lock test is laid over the answer of the status filter.
 */
#include "schema/filters/controller_filters.h"

#include <cctype>
#include <cstdlib>
#include <string>

#include "core/device/device_cast.h"
#include "core/device/device_finder.h"
#include "core/device/device_lock.h"
#include "schema/controller/array_controller.h"

namespace {

const char* const kType = "ATTR_NAME_TYPE";
const char* const kControllerType = "ATTR_VALUE_TYPE_ARRAY_CONTROLLER";
const char* const kNotYetDiscovered = "ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_NOT_YET_DISCOVERED";

// An empty device comes back as an empty domain without a lookup. The searches below accept an
// empty node and find no controller in it.
Common::shared_ptr<Core::Device> DomainOf(Common::shared_ptr<Core::Device> device)
{
    return device ? Core::KeptStorageSystem(device) : device;
}

} // namespace

// An empty node skips the finder and leaves the list empty, which the domain questions below
// report as not yet discovered.
Core::DeviceList ArrayControllersAtOrBelow(Common::shared_ptr<Core::Device> node)
{
    Core::DeviceList controllers;
    if (node) {
        Core::DeviceFinder finder(node);
        finder.AddAttribute(Core::AttributePair(kType, Core::AttributeValue(kControllerType)));
        finder.FindAll(controllers, 2);
    }
    return controllers;
}

// Depth first: a node is tested before its children and the first match ends the whole walk. Of
// two controllers in one domain, the one in the earlier child's subtree is returned.
Common::shared_ptr<Core::Device> FirstArrayControllerAtOrBelow(Common::shared_ptr<Core::Device> node)
{
    // The walk of a finder down by type, without making one: nearly every
    // filter asks this of a domain that is the controller itself or holds it
    // first. A device no longer alive ends the walk below it.
    if (!node || !node->IsAlive()) {
        return Common::shared_ptr<Core::Device>();
    }
    // This test comes before the lock, so a node that is itself a controller is returned without
    // being locked.
    if (node->HasAttributeValue(kType, kControllerType)) {
        return node;
    }
    // Held for the whole loop, the recursion included, so locks nest from parent to child along
    // the path being walked.
    Core::DeviceMutexLock lock(*node);
    for (Core::DeviceList::iterator it = node->ChildrenBegin(); it != node->ChildrenEnd(); ++it) {
        Common::shared_ptr<Core::Device> found = FirstArrayControllerAtOrBelow(*it);
        if (found) {
            return found;
        }
    }
    return Common::shared_ptr<Core::Device>();
}

// Finds the end of the number by hand and gives strtod that slice alone, so the other forms strtod
// knows (hex, inf, nan) are not taken. "0x10" gives 0 because the scan stops at the x, and "
// 2.15-3" gives 2.15.
float LeadingDecimalNumber(const Common::string& text)
{
    const std::string s(text.c_str());
    std::size_t i = 0;
    // The cast matters: isspace and isdigit are undefined for negative values, which a plain char
    // above 127 can be.
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) {
        ++i;
    }
    const std::size_t start = i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        ++i;
    }
    // Digits before and after the point share this count, so ".5" and "5." are both numbers, while
    // "+" or "." alone ends as 0.
    std::size_t digits = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
        ++i;
        ++digits;
    }
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
            ++i;
            ++digits;
        }
    }
    if (digits == 0) {
        return 0.0f;
    }
    // An exponent counts only when digits follow it.
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        // The index j runs ahead while i stays at the end of the mantissa, so "3e+x" falls back to
        // 3 and "3e2x" moves i on and gives 300.
        std::size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) {
            ++j;
        }
        if (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) {
            while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) {
                ++j;
            }
            i = j;
        }
    }
    const double value = std::strtod(s.substr(start, i - start).c_str(), nullptr);
    // The narrowing makes the text "2.15" equal to the literal 2.15f. Kept as a double it would be
    // slightly smaller than 2.15f, and a test for at least 2.15f would refuse exactly that
    // version.
    return static_cast<float>(value);
}

namespace {

// The questions below are about the domain alone: every device of it has the same answer.
const char kDomainControllersStatus[] = "controllers status";
const char kDomainHBAMode[] = "hba mode";
const char kDomainSSP2[] = "ssp2";
// Asked with the device itself as the key, not with its domain.
const char kSASFeatures[] = "sas features";

// Every controller of the domain has to pass, and the first one that fails sets the reason and
// ends the loop. When none fails, the result goes back as it was constructed.
Core::FilterReturn DomainControllersStatus(const Common::shared_ptr<Core::Device>& domain)
{
    Core::FilterReturn result;
    Core::DeviceList controllers = ArrayControllersAtOrBelow(domain);
    if (controllers.empty()) {
        result.SetUnavailableReason(kNotYetDiscovered);
        return result;
    }
    for (Core::DeviceList::iterator it = controllers.begin(); it != controllers.end(); ++it) {
        Core::Device& controller = **it;
        const bool ok = controller.HasAttributeValue("ATTR_NAME_STATUS", "ATTR_VALUE_STATUS_OK");
        const bool absent = controller.HasAttributeValue("ATTR_NAME_CONTROLLER_STATE",
                                                         "ATTR_VALUE_CONTROLLER_STATE_CONTROLLER_NOT_PRESENT");
        // A controller marked as not present is passed over: one OK and one absent controller set
        // no reason, while a single present controller that is not OK sets it for the whole
        // domain.
        if (!ok && !absent) {
            result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_STATUS_NOT_OK");
            break;
        }
    }
    return result;
}

// One controller in HBA mode is enough to refuse the whole domain, so the loop stops at the first.
// A domain without controllers gets the discovery reason instead.
Core::FilterReturn DomainHBAMode(const Common::shared_ptr<Core::Device>& domain)
{
    Core::FilterReturn result;
    Core::DeviceList controllers = ArrayControllersAtOrBelow(domain);
    if (controllers.empty()) {
        result.SetUnavailableReason(kNotYetDiscovered);
        return result;
    }
    for (Core::DeviceList::iterator it = controllers.begin(); it != controllers.end(); ++it) {
        if ((*it)->HasAttributeValue("ATTR_NAME_HBA_MODE_ENABLED", "ATTR_VALUE_HBA_MODE_ENABLED_TRUE")) {
            result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_IN_HBA_MODE");
            break;
        }
    }
    return result;
}

// Judges the domain by its first controller alone, matching that controller's name against a fixed
// list.
Core::FilterReturn DomainSSP2(const Common::shared_ptr<Core::Device>& domain)
{
    Core::FilterReturn result;
    Common::shared_ptr<Core::Device> controller = FirstArrayControllerAtOrBelow(domain);
    if (!controller) {
        result.SetUnavailableReason(kNotYetDiscovered);
        return result;
    }
    // A controller without a name is not refused: the result goes back as constructed, before the
    // not-supported reason is set.
    if (!controller->HasAttribute("ATTR_NAME_CONTROLLER_NAME")) {
        return result;
    }
    // The refusal is set first and lifted by a match below, so a name missing from the list keeps
    // this reason.
    result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_SSP_NOT_SUPPORTED");
    static const char* const supported[] = {"ATTR_VALUE_CONTROLLER_NAME_HESTRIM_CL", "ATTR_VALUE_CONTROLLER_NAME_BALDORIN",
                                            "ATTR_VALUE_CONTROLLER_NAME_HESTRIM_EL",
                                            "ATTR_VALUE_CONTROLLER_NAME_CHALVORN_SAS"};
    const Common::string name = controller->GetAttributeString("ATTR_NAME_CONTROLLER_NAME");
    for (const char* supportedName : supported) {
        if (name == supportedName) {
            result.SetAvailable(true);
            break;
        }
    }
    return result;
}

} // namespace

Core::FilterReturn FilterControllerStatusNoEncryptionLockoutCheck::pApplyImpl(Common::shared_ptr<Core::Device> device)
{
    // This local keeps the domain alive during the call, since AskOnce gets only a raw pointer as
    // key and the callable refers to the local. Devices of one domain give the same key and so ask
    // the same question.
    const Common::shared_ptr<Core::Device> domain = DomainOf(device);
    return Core::AskOnce(kDomainControllersStatus, domain.get(), [&domain] { return DomainControllersStatus(domain); });
}

// Uses the same domain key as the status filter. The question name is what keeps the two answers
// apart, so each question needs a name of its own.
Core::FilterReturn FilterControllerStatusHBAMode::pApplyImpl(Common::shared_ptr<Core::Device> device)
{
    const Common::shared_ptr<Core::Device> domain = DomainOf(device);
    return Core::AskOnce(kDomainHBAMode, domain.get(), [&domain] { return DomainHBAMode(domain); });
}

// Two separate tests: the walk picks a device by its type attribute, then the cast checks its C++
// class. A device that has the controller type but another class counts as having no ports.
bool FirstControllerUsesPorts(const Common::shared_ptr<Core::Device>& node)
{
    // Keeps the controller alive while the raw pointer taken from it is in use.
    const Common::shared_ptr<Core::Device> controller = FirstArrayControllerAtOrBelow(node);
    const Schema::ArrayController* arrayController = Core::DeviceCast<Schema::ArrayController>(controller.get());
    return arrayController != nullptr && arrayController->UsesPorts();
}

// Searches from the device itself, not from its domain. A device that lies below a controller and
// has none beneath it is therefore refused.
Core::FilterReturn FilterSASControllerFeatures::pApplyImpl(Common::shared_ptr<Core::Device> device)
{
    // The ports are the controller's as last read: no read runs while answers are kept.
    return Core::AskOnce(kSASFeatures, device.get(), [&device] {
        Core::FilterReturn result;
        if (!FirstControllerUsesPorts(device)) {
            result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_SAS_FEATURES_NOT_SUPPORTED");
        }
        return result;
    });
}

Core::FilterReturn FilterIsHostModeController::pApplyImpl(Common::shared_ptr<Core::Device> device)
{
    // Starts out refused, so each early return below keeps this reason, a missing domain or
    // controller included.
    Core::FilterReturn result("ATTR_VALUE_UNAVAILABLE_REASON_HOST_MODES_NOT_SUPPORTED");
    Common::shared_ptr<Core::Device> domain = DomainOf(device);
    Common::shared_ptr<Core::Device> controller = FirstArrayControllerAtOrBelow(domain);
    if (!domain || !controller) {
        return result;
    }
    // All three attributes are required up front, the firmware version too, although two of the
    // three accepted cases below do not look at it.
    if (!domain->HasAttribute("ATTR_NAME_STORAGE_SYSTEM_NAME") || !controller->HasAttribute("ATTR_NAME_FIRMWARE_VERSION") ||
        !controller->HasAttribute("ATTR_NAME_CONTROLLER_NAME")) {
        return result;
    }
    const float version = LeadingDecimalNumber(controller->GetAttributeString("ATTR_NAME_FIRMWARE_VERSION"));
    const Common::string name = controller->GetAttributeString("ATTR_NAME_CONTROLLER_NAME");
    // The first two cases hold for any firmware; the third needs 2.15 or higher. Versions compare
    // as decimal numbers: "2.14" is refused, "2.15" is accepted, and "2.2" counts as higher than
    // "2.15".
    if (name == "ATTR_VALUE_CONTROLLER_NAME_CHALVORN_SAS" ||
        domain->HasAttributeValue("ATTR_NAME_STORAGE_SYSTEM_NAME", "ATTR_VALUE_STORAGE_SYSTEM_NAME_MIRKOSA") ||
        (name == "ATTR_VALUE_CONTROLLER_NAME_HESTRIM_EL" && version >= 2.15f)) {
        result.SetAvailable(true);
    }
    return result;
}

// The answer is kept per domain, and an empty device leads to the discovery reason through the
// empty domain.
Core::FilterReturn FilterIsSSP2Controller::pApplyImpl(Common::shared_ptr<Core::Device> device)
{
    const Common::shared_ptr<Core::Device> domain = DomainOf(device);
    return Core::AskOnce(kDomainSSP2, domain.get(), [&domain] { return DomainSSP2(domain); });
}

// The lock is read from the device passed in, not from the controllers of its domain, and only
// after the status check has passed. A reason set by the status check is therefore never replaced
// by the lock reason.
Core::FilterReturn FilterControllerStatus::pApplyImpl(Common::shared_ptr<Core::Device> device)
{
    FilterControllerStatusNoEncryptionLockoutCheck status;
    Core::FilterReturn result = status.Apply(device);
    if (result.IsAvailable() && device &&
        device->HasAttributeValue("ATTR_NAME_ENCRYPTION_CONTROLLER_LOCKED", "ATTR_VALUE_ENCRYPTION_CONTROLLER_LOCKED_TRUE")) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_CONTROLLER_LOCKED");
    }
    return result;
}
