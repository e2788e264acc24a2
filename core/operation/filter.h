#pragma once

#include "common/allocator.h"
#include "common/list.h"
#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/attribute_source.h"
#include "core/device/device.h"

namespace Core {

class Device;

// The answer of an availability filter: available, or not with exactly one
// ATTR_NAME_UNAVAILABLE_REASON.
class FilterReturn : public AttributePublisher, public AttributeSource {
public:
    FilterReturn();
    explicit FilterReturn(const char* reason);
    FilterReturn(const FilterReturn& other);
    FilterReturn& operator=(const FilterReturn& other);
    ~FilterReturn() override;

    bool IsAvailable() const;
    void SetAvailable(bool available);
    void SetUnavailableReason(const Common::string& reason);

private:
    bool m_available;
};

// Base of every availability filter. Filter objects come from the small-object
// pool, so a new-expression may yield no object when the pool is full.
class Filter : public Common::GlobalStaticAllocator {
public:
    Filter();
    virtual ~Filter();

    FilterReturn Apply(Common::shared_ptr<Device> device);

private:
    virtual FilterReturn pApplyImpl(Common::shared_ptr<Device> device) = 0;

    Common::list<Common::shared_ptr<Filter>> m_filters;
};

// Always available.
class NullFilter : public Filter {
private:
    FilterReturn pApplyImpl(Common::shared_ptr<Device> device) override;
};

// Applies a filter that may be missing: a filter the pool could not supply
// is never applied, and its answer is unavailable for an unknown reason.
FilterReturn ApplyFilter(const Common::shared_ptr<Filter>& filter, Common::shared_ptr<Device> device);

} // namespace Core
