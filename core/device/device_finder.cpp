#include "core/device/device_finder.h"

#include "core/device/device.h"
#include "core/device/device_lock.h"
#include "core/device/reenumeration_lock.h"
#include "core/device/tree_generation.h"
#include "core/operation/filter.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <typeinfo>
#include <unordered_map>

namespace Core {

namespace {

std::atomic<std::uint64_t> g_treeGeneration(1);
std::atomic<std::uint64_t> g_typeGeneration(1);

// The answers of the searches by attributes from a device, kept within one
// enumeration walk while the tree is as it was when they were found. Each
// holds its start device, so no other device can take its address while the
// answer is kept; all are let go at once when anything changes or the walk
// ends, so no device outlives the moment it would have gone without them.
struct RememberedSearch {
    Common::shared_ptr<Device> start;
    DeviceList found;
};

typedef std::unordered_map<std::string, RememberedSearch> Searches;

struct SearchMemory {
    std::mutex mutex;
    std::uint64_t generation = 0;
    std::uint64_t walk = 0;
    Searches searches;
};

// Searches by type alone are kept apart, by the type generation: they hold
// while a read publishes the other attributes of the devices it reads.
enum Kind { kByAttributes, kByType };

struct KeptSearches {
    SearchMemory memory;
    std::atomic<bool> kept{false};
};

// Never destroyed: searches may run while statics go.
KeptSearches& Kept(Kind kind)
{
    static KeptSearches* kept = new KeptSearches[2];
    return kept[kind];
}

std::uint64_t GenerationOf(Kind kind)
{
    return kind == kByType ? TypeGeneration() : TreeGeneration();
}

typedef Common::list<Common::pair<Common::string, Common::string>> CriteriaTexts;

// The start device's address, the kind of answer and the criteria.
std::string MemoryKey(const Common::shared_ptr<Device>& start, const CriteriaTexts& criteria, char kind)
{
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(start.get());
    // Its length first, so that it is built in one allocation.
    std::size_t length = sizeof address + 1;
    for (CriteriaTexts::const_iterator it = criteria.begin(); it != criteria.end(); ++it) {
        length += it->first.length() + it->second.length() + 2;
    }
    std::string key;
    key.reserve(length);
    key.append(reinterpret_cast<const char*>(&address), sizeof address);
    key += kind;
    for (CriteriaTexts::const_iterator it = criteria.begin(); it != criteria.end(); ++it) {
        key.append(it->first.c_str(), it->first.length() + 1);
        key.append(it->second.c_str(), it->second.length() + 1);
    }
    return key;
}

bool Recall(Kind kind, const std::string& key, std::uint64_t generation, DeviceList& out)
{
    SearchMemory& memory = Kept(kind).memory;
    std::lock_guard<std::mutex> hold(memory.mutex);
    if (memory.generation != generation || memory.walk != CurrentWalkMark() || memory.walk == 0) {
        return false;
    }
    Searches::iterator kept = memory.searches.find(key);
    if (kept == memory.searches.end()) {
        return false;
    }
    for (DeviceList::iterator it = kept->second.found.begin(); it != kept->second.found.end(); ++it) {
        out.push_back(*it);
    }
    return true;
}

// Kept only when nothing changed while the walk ran.
void Remember(Kind kind, const std::string& key, std::uint64_t generation, const Common::shared_ptr<Device>& start,
              const DeviceList& found)
{
    const std::uint64_t walk = CurrentWalkMark();
    if (walk == 0) {
        return;  // outside a walk nothing says when the answer would be let go
    }
    Searches stale;  // let go after the lock, as ForgetSearches does
    KeptSearches& kept = Kept(kind);
    SearchMemory& memory = kept.memory;
    std::lock_guard<std::mutex> hold(memory.mutex);
    if (GenerationOf(kind) != generation) {
        return;
    }
    if (memory.generation != generation || memory.walk != walk) {
        stale.swap(memory.searches);
        memory.generation = generation;
        memory.walk = walk;
    }
    kept.kept.store(true);
    RememberedSearch& search = memory.searches[key];
    search.start = start;
    search.found = found;
}

// Lets every kept answer go. The devices they hold may go with them, and a
// device going tells of a change again, so they are let go outside the lock.
void ForgetSearches(Kind kind)
{
    KeptSearches& kept = Kept(kind);
    if (!kept.kept.exchange(false)) {
        return;
    }
    Searches gone;
    {
        std::lock_guard<std::mutex> hold(kept.memory.mutex);
        gone.swap(kept.memory.searches);
    }
}

// A search whose every criterion is the type.
Kind KindOf(const CriteriaTexts& criteria)
{
    for (CriteriaTexts::const_iterator it = criteria.begin(); it != criteria.end(); ++it) {
        if (!(it->first == "ATTR_NAME_TYPE")) {
            return kByAttributes;
        }
    }
    return criteria.empty() ? kByAttributes : kByType;
}

} // namespace

std::uint64_t TreeGeneration() { return g_treeGeneration.load(std::memory_order_acquire); }

void TreeChanged()
{
    g_treeGeneration.fetch_add(1, std::memory_order_acq_rel);
    g_typeGeneration.fetch_add(1, std::memory_order_acq_rel);
    ForgetSearches(kByAttributes);
    ForgetSearches(kByType);
}

std::uint64_t TypeGeneration() { return g_typeGeneration.load(std::memory_order_acquire); }

void AttributeBesidesTypeChanged()
{
    g_treeGeneration.fetch_add(1, std::memory_order_acq_rel);
    ForgetSearches(kByAttributes);
}

bool IsTypeName(const char* name)
{
    // Up to its first NUL, as a look-up by a plain name compares.
    return std::strcmp(name, "ATTR_NAME_TYPE") == 0;
}

DeviceFinder::DeviceFinder(Common::shared_ptr<Device> start) : m_start(start) {}

DeviceFinder::~DeviceFinder()
{
    m_filters.clear();
    m_attributeTexts.clear();
    m_associations.clear();
    m_operations.clear();
    m_attributes.clear();
}

void DeviceFinder::AddAttribute(const AttributePair& criterion)
{
    m_attributes.insert(criterion);
    m_attributeTexts.clear();
    for (AttributeMap::iterator it = m_attributes.begin(); it != m_attributes.end(); ++it) {
        m_attributeTexts.push_back(Common::pair<Common::string, Common::string>(it->first, it->second.AsString()));
    }
}

void DeviceFinder::AddOperation(const Common::string& operationName)
{
    m_operations.push_back(operationName);
}

bool DeviceFinder::AttributesOnly() const
{
    return m_operations.empty() && m_filters.empty() && m_associations.empty();
}

bool DeviceFinder::Matches(const Common::shared_ptr<Device>& device)
{
    if (!device) {
        return false;
    }
    for (Common::list<Common::pair<Common::string, Common::string>>::iterator it = m_attributeTexts.begin();
         it != m_attributeTexts.end(); ++it) {
        if (!device->HasAttributeValue(it->first, it->second)) {
            return false;
        }
    }
    if (AttributesOnly()) {
        return true;
    }
    std::size_t held = 0;
    for (Common::list<Common::string>::iterator it = m_operations.begin(); it != m_operations.end(); ++it) {
        if (device->HasOperation(*it)) {
            ++held;
        }
    }
    if (held != m_operations.size()) {
        return false;
    }
    held = 0;
    for (Common::list<Common::shared_ptr<Filter>>::iterator it = m_filters.begin(); it != m_filters.end(); ++it) {
        if (ApplyFilter(*it, device).IsAvailable()) {
            ++held;
        }
    }
    if (held != m_filters.size()) {
        return false;
    }
    held = 0;
    for (Common::list<Common::string>::iterator it = m_associations.begin(); it != m_associations.end(); ++it) {
        if (device->HasAssociation(*it)) {
            ++held;
        }
    }
    return held == m_associations.size();
}

Common::shared_ptr<Device> DeviceFinder::FindFrom(const Common::shared_ptr<Device>& device, int direction)
{
    if (!device || !device->IsAlive()) {
        return Common::shared_ptr<Device>();
    }
    if (Matches(device)) {
        return device;
    }
    if (direction == 1) {
        if (device->HasParent()) {
            return FindFrom(device->GetParent(), direction);
        }
    } else if (direction == 2) {
        if (AttributesOnly()) {
            // Attribute tests change no device: the children are walked in place.
            DeviceMutexLock lock(*device);
            for (DeviceList::iterator it = device->ChildrenBegin(); it != device->ChildrenEnd(); ++it) {
                Common::shared_ptr<Device> found = FindFrom(*it, direction);
                if (found) {
                    return found;
                }
            }
            return Common::shared_ptr<Device>();
        }
        DeviceList children;
        for (DeviceList::iterator it = device->ChildrenBegin(); it != device->ChildrenEnd(); ++it) {
            children.push_back(*it);
        }
        for (DeviceList::iterator it = children.begin(); it != children.end(); ++it) {
            Common::shared_ptr<Device> found = FindFrom(*it, direction);
            if (found) {
                return found;
            }
        }
    }
    return Common::shared_ptr<Device>();
}

Common::shared_ptr<Device> DeviceFinder::Find(int direction)
{
    // A search up or down by attributes alone, by this class's own walk.
    const bool rememberable = (direction == 1 || direction == 2) && m_start && m_operations.empty() &&
                              m_filters.empty() && m_associations.empty() && typeid(*this) == typeid(DeviceFinder);
    if (!rememberable) {
        return FindFrom(m_start, direction);
    }
    const std::string key = MemoryKey(m_start, m_attributeTexts, direction == 1 ? 'U' : 'D');
    const Kind kind = KindOf(m_attributeTexts);
    const std::uint64_t generation = GenerationOf(kind);
    DeviceList found;
    if (!Recall(kind, key, generation, found)) {
        Common::shared_ptr<Device> first = FindFrom(m_start, direction);
        if (first) {
            found.push_back(first);
        }
        Remember(kind, key, generation, m_start, found);
    }
    return found.empty() ? Common::shared_ptr<Device>() : *found.begin();
}

void DeviceFinder::FindAll(DeviceList& out, int direction)
{
    // A search of the subtree by attributes alone is answered again from
    // memory until the tree changes; every filter of every device asks the
    // same few of them at each refresh.
    const bool rememberable = direction == 2 && m_start && m_operations.empty() && m_filters.empty() &&
                              m_associations.empty() && typeid(*this) == typeid(DeviceFinder);
    if (!rememberable) {
        Collect(m_start, out, direction);
        return;
    }
    const std::string key = MemoryKey(m_start, m_attributeTexts, 'A');
    const Kind kind = KindOf(m_attributeTexts);
    const std::uint64_t generation = GenerationOf(kind);
    if (Recall(kind, key, generation, out)) {
        return;
    }
    DeviceList found;
    Collect(m_start, found, direction);
    for (DeviceList::iterator it = found.begin(); it != found.end(); ++it) {
        out.push_back(*it);
    }
    Remember(kind, key, generation, m_start, found);
}

void DeviceFinder::CollectFrom(const Common::shared_ptr<Device>& device, DeviceList& out, int direction)
{
    if (Matches(device)) {
        out.push_back(device);
    }
    if (direction == 1) {
        if (device->HasParent()) {
            Collect(device->GetParent(), out, direction);
        }
    } else if (direction == 2) {
        if (AttributesOnly()) {
            DeviceMutexLock lock(*device);
            for (DeviceList::iterator it = device->ChildrenBegin(); it != device->ChildrenEnd(); ++it) {
                Collect(*it, out, direction);
            }
            return;
        }
        DeviceList children;
        for (DeviceList::iterator it = device->ChildrenBegin(); it != device->ChildrenEnd(); ++it) {
            children.push_back(*it);
        }
        for (DeviceList::iterator it = children.begin(); it != children.end(); ++it) {
            Collect(*it, out, direction);
        }
    }
}

void DeviceFinder::Collect(const Common::shared_ptr<Device>& device, DeviceList& out, int direction)
{
    if (!device || !device->IsAlive()) {
        return;
    }
    CollectFrom(device, out, direction);
}

DeletedDeviceFinder::DeletedDeviceFinder(Common::shared_ptr<Device> start) : DeviceFinder(start) {}

void DeletedDeviceFinder::Collect(const Common::shared_ptr<Device>& device, DeviceList& out, int direction)
{
    if (!device) {
        return;
    }
    CollectFrom(device, out, direction);
}

} // namespace Core

Common::shared_ptr<Core::Device> FindStorageSystem(Common::shared_ptr<Core::Device> device)
{
    static const char* const types[] = {"ATTR_VALUE_TYPE_STORAGE_SYSTEM", "ATTR_VALUE_TYPE_ARRAY_CONTROLLER",
                                        "ATTR_VALUE_TYPE_HBA"};
    if (!device) {
        return Common::shared_ptr<Core::Device>();
    }
    // Every filter and every read of every device asks this. The answer
    // depends on the devices above, whether they are alive and their types
    // alone: it is kept at the device, as steps up, while the type
    // generation stays, which the other attributes a read publishes leave.
    const std::uint64_t generation = Core::TypeGeneration();
    std::uint32_t keptSteps = 0;
    bool keptFound = false;
    if (device->RecallDomain(generation, keptSteps, keptFound)) {
        if (!keptFound) {
            return Common::shared_ptr<Core::Device>();
        }
        Common::shared_ptr<Core::Device> at = device;
        for (std::uint32_t i = 0; i < keptSteps && at; ++i) {
            at = at->GetParent();
        }
        if (at) {
            return at;
        }
    }
    // One walk up by type, as a finder upwards would make it (a device no
    // longer alive ends it). The nearest device of each type is noted on the
    // way; the walk ends at the first storage system, which no other type
    // would outrank.
    Common::shared_ptr<Core::Device> nearest[3];
    std::uint32_t stepsTo[3] = {0, 0, 0};
    std::uint32_t steps = 0;
    for (Common::shared_ptr<Core::Device> at = device; at && at->IsAlive(); ++steps) {
        // The type looked up once for the three questions.
        const Core::AttributeValue* type = at->FindAttributeValue("ATTR_NAME_TYPE");
        for (std::size_t t = 0; t < 3 && type != nullptr; ++t) {
            if (!nearest[t] && type->EqualsText(types[t])) {
                nearest[t] = at;
                stepsTo[t] = steps;
            }
        }
        if (nearest[0] || !at->HasParent()) {
            break;
        }
        at = at->GetParent();
    }
    for (std::size_t t = 0; t < 3; ++t) {
        if (nearest[t]) {
            if (Core::TypeGeneration() == generation) {
                device->RememberDomain(generation, stepsTo[t], true);
            }
            return nearest[t];
        }
    }
    if (Core::TypeGeneration() == generation) {
        device->RememberDomain(generation, 0, false);
    }
    return Common::shared_ptr<Core::Device>();
}
