#pragma once

// The SSD caching array of a controller: an array of unassigned solid-state
// drives that later holds the cache logical drives of its data logical
// drives. The array itself is made by the create-array visit; this adds its
// availability, the drives it offers, and the process-wide SSD-cache limits
// the caching operations share.

#include <cstdint>

#include "common/shared_ptr.h"
#include "core/device/device.h"
#include "core/operation/capability.h"
#include "core/operation/filter.h"
#include "operations/filters/configuration_filters.h"
#include "operations/write/create/create_array.h"

// Senses the SSD-cache limits of the device's array controller into the
// process-wide table. A failed sense keeps the table as it was.
void LoadSSDCacheLimits(Common::shared_ptr<Core::Device> device);
// Refills the list of cache algorithms whose limits count: hashing only, as
// no capability switch this library knows widens it.
void ResetCacheAlgorithmList();
// The largest data logical drive, in blocks, that the listed algorithms can
// cache with at least 64 cache lines; 0 when none can.
std::uint64_t MaxCacheableVolumeBlocks();

// The controller can take a caching array.
class WriteCreateCachingArrayFilter : public FilterCreateArray {
protected:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override;
};

namespace Operations {

// "OPERATION_WRITE_CREATE_CACHING_ARRAY": one ATTR_NAME_UNIQUE_ID argument
// per solid-state drive of the new caching array.
class WriteCreateCachingArray : public WriteCreateArray {
public:
    using WriteCreateArray::Visit;
    WriteCreateCachingArray();
    Common::shared_ptr<Core::Capability> GetCapability(Common::shared_ptr<Core::Device> device) override;
    Common::string GetName() const override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

} // namespace Operations
