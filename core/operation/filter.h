#pragma once

#include <cstdint>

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

// While the write operations of a tree are refreshed, the filters of every
// device ask the same few questions of the controllers of their domain. Within
// such a scope an answer is kept until anything a device search can see
// changes (the tree generation), and all are let go when the outermost scope
// ends. Scopes nest; outside any, every question is worked out afresh.
class FilterAnswerScope {
public:
    FilterAnswerScope();
    ~FilterAnswerScope();
    FilterAnswerScope(const FilterAnswerScope&) = delete;
    FilterAnswerScope& operator=(const FilterAnswerScope&) = delete;
};

namespace FilterAnswers {
// The tree generation to keep an answer for, or 0 outside a scope.
std::uint64_t Begin();
bool Recall(const void* question, const Device* subject, FilterReturn& answer);
void Keep(const void* question, const Device* subject, std::uint64_t generation, const FilterReturn& answer);
bool RecallDevice(const void* question, const Device* subject, Common::shared_ptr<Device>& found);
void KeepDevice(const void* question, const Device* subject, std::uint64_t generation,
                const Common::shared_ptr<Device>& found);
} // namespace FilterAnswers

// The storage domain of a device (FindStorageSystem), kept as the answers
// below are: every filter of every device asks it, often more than once.
Common::shared_ptr<Device> KeptStorageSystem(const Common::shared_ptr<Device>& device);

// The answer of `ask()` to `question` about `subject`, kept within a
// FilterAnswerScope. Only for questions whose answer follows from what was
// last read of the devices and from the shape of the tree: a refresh of write
// operations reads nothing and changes neither, and any change of public
// attributes or shape lets every kept answer go. `question` is a static text
// of the asking code, told apart by its address.
template <class Ask>
FilterReturn AskOnce(const void* question, const Device* subject, Ask ask)
{
    const std::uint64_t generation = FilterAnswers::Begin();
    if (generation == 0) {
        return ask();
    }
    FilterReturn answer;
    if (FilterAnswers::Recall(question, subject, answer)) {
        return answer;
    }
    answer = ask();
    FilterAnswers::Keep(question, subject, generation, answer);
    return answer;
}

} // namespace Core
