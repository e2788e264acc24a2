#pragma once

// Shared availability filters that test whether the controller a write
// touches is in a fit state: no caching volumes on it, a healthy cache, no
// configuration writes waiting in the command cache's virtual state, and no
// encryption lock.

#include "common/shared_ptr.h"
#include "core/device/device.h"
#include "core/operation/filter.h"

// The device's array controller has no cache arrays or cache logical drives.
// A device without an array controller passes.
class FilterIsNotCaching : public Core::Filter {
private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override;
};

// Every present controller of the storage domain has a cache that is OK or
// not configured, and not disabled. No domain, or no controller in it, is
// refused as not yet discovered.
class FilterCacheStatus : public Core::Filter {
private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override;
};

// The command cache holds no unsaved writes for the storage domain.
class FilterIsVirtualStateCacheEmpty : public Core::Filter {
private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override;
};

// The device does not report that encryption locked the controller.
class FilterEncryptionCheckControllerLockout : public Core::Filter {
private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override;
};
