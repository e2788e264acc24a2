#include "core/operation/filter.h"

#include "core/device/device.h"

namespace Core {

namespace {
const char* const kReason = "ATTR_NAME_UNAVAILABLE_REASON";
const char* const kUnknown = "ATTR_VALUE_UNAVAILABLE_REASON_UNKNOWN";
} // namespace

FilterReturn::FilterReturn() : m_available(true) {}

FilterReturn::FilterReturn(const char* reason) : m_available(false)
{
    AddAttribute(AttributePair(kReason, AttributeValue(reason != nullptr && *reason != 0 ? reason : kUnknown)));
}

FilterReturn::FilterReturn(const FilterReturn& other)
    : AttributePublisher(), AttributeSource(other), m_available(other.m_available)
{
}

FilterReturn& FilterReturn::operator=(const FilterReturn& other)
{
    if (this != &other) {
        AttributeSource::operator=(other);
        m_available = other.m_available;
    }
    return *this;
}

FilterReturn::~FilterReturn() {}

bool FilterReturn::IsAvailable() const { return m_available; }

void FilterReturn::SetAvailable(bool available)
{
    m_available = available;
    if (available) {
        RemoveAttribute(kReason);
    } else {
        PublishAttribute(*this, AttributePair(kReason, AttributeValue(kUnknown)));
    }
}

void FilterReturn::SetUnavailableReason(const Common::string& reason)
{
    m_available = false;
    // An unavailable answer always names one reason.
    PublishAttributeAlways(*this, AttributePair(kReason, AttributeValue(reason.empty() ? Common::string(kUnknown) : reason)));
}

Filter::Filter() {}

Filter::~Filter() {}

FilterReturn Filter::Apply(Common::shared_ptr<Device> device)
{
    return pApplyImpl(device);
}

FilterReturn NullFilter::pApplyImpl(Common::shared_ptr<Device>)
{
    return FilterReturn();
}

FilterReturn ApplyFilter(const Common::shared_ptr<Filter>& filter, Common::shared_ptr<Device> device)
{
    if (!filter) {
        return FilterReturn(kUnknown);
    }
    return filter->Apply(device);
}

} // namespace Core
