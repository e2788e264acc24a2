#pragma once

// Shared availability filters of the writes that change an existing array:
// its logical drives are neither failed nor locked by encryption, the array
// is fit for a transformation, and the controller can split and re-join
// mirrors.

#include "common/shared_ptr.h"
#include "core/device/device.h"
#include "core/operation/filter.h"

// No failed logical drive, and none in a locking encryption status, at or
// below the device.
class FilterArrayLDStatus : public Core::Filter {
private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override;
};

// The array at or above the device is not transforming, its logical drives
// are not busy with encryption work, the device is configured, and every
// controller of the storage domain has a transformation cache. A device with
// no array at or above it is refused for an unknown reason.
class FilterTransformationCapable : public Core::Filter {
private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override;
};

// The storage domain's controller supports splitting and re-joining mirrors,
// online or in offline mode.
class FilterSplitMirrorSupported : public Core::Filter {
private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override;
};

// The controller is usable, the device can transform now and the cache is
// usable: the steps every write that transforms an array takes.
Core::FilterReturn FilterTransformableNow(const Common::shared_ptr<Core::Device>& device);

// The steps the filters of the array-changing writes share: a data array
// that is saved (holds a logical drive; otherwise unavailable with
// `unsavedReason`, or with no reason when it is null) on a controller that
// caches on no SSDs, and FilterTransformableNow.
Core::FilterReturn FilterSavedArrayTransformable(const Common::shared_ptr<Core::Device>& device,
                                                 const char* unsavedReason);
