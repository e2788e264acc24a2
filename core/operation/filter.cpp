/*
 * Answers whether something is available on a device, and keeps such answers for the length of a
 * FilterAnswerScope. Filter::Apply hands the device to the derived filter, and the FilterReturn
 * that comes back is either available or names a reason. Kept answers are per thread and belong to
 * one tree generation. The order of calls is Begin, then a recall, then on a miss the work itself
 * and a keep with the generation Begin gave; AskOnce and KeptStorageSystem both follow it.
 */
#include "core/operation/filter.h"

#include <functional>
#include <unordered_map>

#include "core/device/device.h"
#include "core/device/device_finder.h"
#include "core/device/tree_generation.h"

namespace Core {

namespace {
const char* const kReason = "ATTR_NAME_UNAVAILABLE_REASON";
const char* const kUnknown = "ATTR_VALUE_UNAVAILABLE_REASON_UNKNOWN";
} // namespace

FilterReturn::FilterReturn() : m_available(true) {}

FilterReturn::FilterReturn(const char* reason) : m_available(false)
{
    // A null or empty reason becomes the unknown one, so the answer never starts out unavailable
    // with an empty reason.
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
        // The reason has to go with the change, or the answer would be available and still name
        // why it is not.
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

namespace {

// Both pointers are compared by address and neither is owned. Equal question texts at two
// addresses are two different questions.
struct AnswerKey {
    const void* question;
    const Device* subject;
    bool operator==(const AnswerKey& other) const { return question == other.question && subject == other.subject; }
};

struct AnswerKeyHash {
    std::size_t operator()(const AnswerKey& key) const
    {
        const std::size_t a = std::hash<const void*>()(key.question);
        const std::size_t b = std::hash<const void*>()(key.subject);
        // The shifted copies of `a` make the result depend on which hash is which; a plain a ^ b
        // would come out the same with the two swapped.
        return a ^ (b + 0x9e3779b97f4a7c15ull + (a << 6) + (a >> 2));
    }
};

// Per thread: a refresh runs on one thread, and its answers are no other's.
struct KeptAnswers {
    // Open scopes on this thread; at 0 nothing is kept.
    unsigned depth = 0;
    // The tree generation both maps belong to, or 0 until Begin first runs in an outermost scope.
    std::uint64_t generation = 0;
    std::unordered_map<AnswerKey, FilterReturn, AnswerKeyHash> answers;
    // Devices found: held no longer than the scope or the tree generation they were found in.
    std::unordered_map<AnswerKey, Common::shared_ptr<Device>, AnswerKeyHash> devices;
};

void LetGo(KeptAnswers& kept)
{
    kept.answers.clear();
    kept.devices.clear();
}

const char kStorageSystem[] = "storage system";

thread_local KeptAnswers t_kept;

} // namespace

FilterAnswerScope::FilterAnswerScope() { ++t_kept.depth; }

// Ending an inner scope takes the depth from 2 to 1 and keeps everything; only the step to 0
// clears. Setting the generation back to 0 also stops a later keep that still carries a generation
// from the ended scope.
FilterAnswerScope::~FilterAnswerScope()
{
    if (--t_kept.depth == 0) {
        LetGo(t_kept);
        t_kept.generation = 0;
    }
}

namespace FilterAnswers {

// Has to run before a recall, because the recalls compare no generations and rely on this call to
// drop old entries. With answers kept at generation 7 and the tree now at 8, both maps are cleared
// and 8 is noted and returned.
std::uint64_t Begin()
{
    if (t_kept.depth == 0) {
        return 0;
    }
    const std::uint64_t generation = TreeGeneration();
    if (generation != t_kept.generation) {
        LetGo(t_kept);
        t_kept.generation = generation;
    }
    return generation;
}

bool Recall(const void* question, const Device* subject, FilterReturn& answer)
{
    const auto found = t_kept.answers.find(AnswerKey{question, subject});
    if (found == t_kept.answers.end()) {
        return false;
    }
    answer = found->second;
    return true;
}

// If Begin gave 7 and the work moved the tree to 8, the answer is dropped and the next asker works
// it out again.
void Keep(const void* question, const Device* subject, std::uint64_t generation, const FilterReturn& answer)
{
    // Something changed while the answer was worked out: it may be of neither state.
    if (t_kept.depth == 0 || TreeGeneration() != generation || t_kept.generation != generation) {
        return;
    }
    // An entry already there is left as it is, so if the work itself kept an answer under the same
    // key, that one stands.
    t_kept.answers.emplace(AnswerKey{question, subject}, answer);
}

// True with a null `found` means the search was made and found nothing, so a caller must go by the
// result and not by the pointer.
bool RecallDevice(const void* question, const Device* subject, Common::shared_ptr<Device>& found)
{
    const auto kept = t_kept.devices.find(AnswerKey{question, subject});
    if (kept == t_kept.devices.end()) {
        return false;
    }
    found = kept->second;
    return true;
}

void KeepDevice(const void* question, const Device* subject, std::uint64_t generation,
                const Common::shared_ptr<Device>& found)
{
    if (t_kept.depth == 0 || TreeGeneration() != generation || t_kept.generation != generation) {
        return;
    }
    t_kept.devices.emplace(AnswerKey{question, subject}, found);
}

} // namespace FilterAnswers

Common::shared_ptr<Device> KeptStorageSystem(const Common::shared_ptr<Device>& device)
{
    // Taken before the search, so that KeepDevice can tell whether the tree changed during it. A
    // null device is never used as a key; it goes straight to the search, as does a call outside
    // any scope.
    const std::uint64_t generation = FilterAnswers::Begin();
    if (generation == 0 || !device) {
        return FindStorageSystem(device);
    }
    Common::shared_ptr<Device> found;
    if (FilterAnswers::RecallDevice(kStorageSystem, device.get(), found)) {
        return found;
    }
    found = FindStorageSystem(device);
    FilterAnswers::KeepDevice(kStorageSystem, device.get(), generation, found);
    return found;
}

} // namespace Core
