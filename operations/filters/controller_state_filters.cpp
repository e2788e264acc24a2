/*
 * Answers whether the controller side of a device is fit for a write, by reading attributes and,
 * in one case, by querying the command cache. Each filter starts from an available result and sets
 * a reason only when a test fails, so a device that lacks the thing tested mostly passes. The
 * cache health check is the exception: it needs at least one controller in the storage domain and
 * an acceptable status on each one present. Its answer goes through AskOnce, keyed by the domain
 * rather than by the device asked about.
 */
#include "operations/filters/controller_state_filters.h"

#include <cstdint>

#include "command/bmic/bmic_device.h"
#include "command/cache/command_cache.h"
#include "common/convert.h"
#include "operations/common/operation_helpers.h"
#include "operations/filters/filter_support.h"
#include "schema/filters/controller_filters.h"

using FilterSupport::DomainOf;
using FilterSupport::Is;

namespace {

// An absent attribute counts as zero, so a controller that reports no cache counts is treated as
// having no cache volumes.
unsigned short CountOf(const Core::Device& controller, const char* name)
{
    unsigned short count = 0;
    if (controller.HasAttribute(name)) {
        StringToUInt16(count, controller.GetAttributeString(name));
    }
    return count;
}

} // namespace

Core::FilterReturn FilterIsNotCaching::pApplyImpl(Common::shared_ptr<Core::Device> device)
{
    Core::FilterReturn result;
    Common::shared_ptr<Core::Device> controller = FindArrayController(device);
    if (!controller) {
        return result;
    }
    // Either count alone refuses: 0 cache arrays with 1 cache logical drive is still a caching
    // controller.
    if (CountOf(*controller, "ATTR_NAME_CACHE_ARRAY_COUNT") != 0 ||
        CountOf(*controller, "ATTR_NAME_CACHE_LOGICAL_DRIVE_COUNT") != 0) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_UNSUPPORTED_CONTROLLER_HAS_CACHE_DRIVE");
    }
    return result;
}

namespace {

const char kDomainCacheStatus[] = "cache status";

Core::FilterReturn DomainCacheStatus(const Common::shared_ptr<Core::Device>& domain)
{
    Core::FilterReturn result;
    Core::DeviceList controllers = ArrayControllersAtOrBelow(domain);
    // Without this test an empty list would skip the loop and leave the result available.
    if (controllers.empty()) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_CONTROLLER_NOT_YET_DISCOVERED");
        return result;
    }
    for (Core::DeviceList::iterator it = controllers.begin(); it != controllers.end() && result.IsAvailable(); ++it) {
        // An absent controller's cache says nothing about the write, so it is passed over; a
        // domain whose controllers are all marked not present therefore passes.
        if (Is(*it, "ATTR_NAME_CONTROLLER_STATE", "ATTR_VALUE_CONTROLLER_STATE_CONTROLLER_NOT_PRESENT")) {
            continue;
        }
        // Is() is false for a missing attribute, so a controller that reports no cache status is
        // refused here, while a missing disabled flag below passes.
        if (!Is(*it, "ATTR_NAME_CACHE_STATUS", "ATTR_VALUE_CACHE_STATUS_OK") &&
            !Is(*it, "ATTR_NAME_CACHE_STATUS", "ATTR_VALUE_CACHE_STATUS_NOT_CONFIGURED")) {
            result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_CACHE_STATUS_NOT_OK");
        } else if (Is(*it, "ATTR_NAME_CACHE_DISABLED", "ATTR_VALUE_CACHE_DISABLED_TRUE")) {
            result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_CACHE_STATUS_NOT_OK");
        }
    }
    return result;
}

} // namespace

Core::FilterReturn FilterCacheStatus::pApplyImpl(Common::shared_ptr<Core::Device> device)
{
    const Common::shared_ptr<Core::Device> domain = DomainOf(device);
    // The lambda refers to the local domain, so it must run before this method returns.
    return Core::AskOnce(kDomainCacheStatus, domain.get(), [&domain] { return DomainCacheStatus(domain); });
}

Core::FilterReturn FilterIsVirtualStateCacheEmpty::pApplyImpl(Common::shared_ptr<Core::Device> device)
{
    Core::FilterReturn result;
    Common::shared_ptr<Core::Device> domain = DomainOf(device);
    // A missing domain, or one that is not a BMIC device, has no handle to query and passes.
    ConcreteBMICDevice* bmic = domain ? dynamic_cast<ConcreteBMICDevice*>(domain.get()) : nullptr;
    if (bmic == nullptr) {
        return result;
    }
    std::uint16_t present = 0;
    // Only a return of 0 makes the flag count; with any other return the filter stays available.
    if (CacheHasVirtualState(bmic->getHandle(), &present) == 0 && present != 0) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_VIRTUAL_STATE_HAS_UNSAVED_COMMANDS");
    }
    return result;
}

Core::FilterReturn FilterEncryptionCheckControllerLockout::pApplyImpl(Common::shared_ptr<Core::Device> device)
{
    Core::FilterReturn result;
    // Asks the given device itself and does not climb to its controller, so callers must pass the
    // device that carries the attribute.
    if (Is(device, "ATTR_NAME_ENCRYPTION_CONTROLLER_LOCKED", "ATTR_VALUE_ENCRYPTION_CONTROLLER_LOCKED_TRUE")) {
        result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ENCRYPTION_CONTROLLER_LOCKED");
    }
    return result;
}
