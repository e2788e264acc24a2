/*
 * Holds three process-wide tables that link device types, operation names and creators by name.
 * Registering a creator makes one trial object to learn its operation name, records the pair of
 * type and name, and stores one creator per name. Enabling later needs the pair, the type's list
 * and the creator to be in the tables, and then appends a new object to that list. Entries are
 * only ever appended, so an index or entry address stays good.
 */
#include "core/operation/registration.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/operation/device_operation.h"

namespace {

// Counts the closing NUL, so the longest accepted name has 99 characters.
const std::size_t kNameSize = 100;
const std::uint32_t kTypeCapacity = 30;
const std::uint32_t kCreatorCapacity = 1000;
const std::uint32_t kPairCapacity = 1000;

struct TypeEntry {
    char name[kNameSize];
    // Not owned: the list must outlive every later EnableOperation call for this type.
    Core::OperationList* operations;
};

struct CreatorEntry {
    DeviceOperationCreatorBase* creator;
    // The name of the creator's operations, read once when it is stored.
    char operationName[kNameSize];
};

struct PairEntry {
    char typeName[kNameSize];
    char operationName[kNameSize];
};

TypeEntry g_types[kTypeCapacity];
std::uint32_t g_typeCount = 0;
CreatorEntry g_creators[kCreatorCapacity];
std::uint32_t g_creatorCount = 0;
PairEntry g_pairs[kPairCapacity];
std::uint32_t g_pairCount = 0;

// Creators the tables did not store still live for the whole process, as the
// stored ones do; they are kept here so that they stay reachable.
std::vector<DeviceOperationCreatorBase*>& UnusedCreators()
{
    // Never destroyed, like the tables themselves.
    static std::vector<DeviceOperationCreatorBase*>* creators = new std::vector<DeviceOperationCreatorBase*>();
    return *creators;
}

// One creator may be registered for several types, so both the stored table and the kept list are
// searched first; a creator is held in one place, once.
void KeepUnused(DeviceOperationCreatorBase* creator)
{
    if (creator == nullptr) {
        return;
    }
    for (std::uint32_t i = 0; i < g_creatorCount; ++i) {
        if (g_creators[i].creator == creator) {
            return;
        }
    }
    for (DeviceOperationCreatorBase* kept : UnusedCreators()) {
        if (kept == creator) {
            return;
        }
    }
    UnusedCreators().push_back(creator);
}

bool Fits(const Common::string& name)
{
    return name.length() < kNameSize;
}

// The copy has no bound of its own, so callers test Fits first. Clearing the target beforehand
// supplies the closing NUL.
void CopyName(char (&target)[kNameSize], const Common::string& name)
{
    std::memset(target, 0, kNameSize);
    std::memcpy(target, name.c_str(), name.length());
}

TypeEntry* FindType(const Common::string& typeName)
{
    for (std::uint32_t i = 0; i < g_typeCount; ++i) {
        if (typeName == g_types[i].name) {
            return &g_types[i];
        }
    }
    return nullptr;
}

bool HasPair(const Common::string& typeName, const Common::string& operationName)
{
    for (std::uint32_t i = 0; i < g_pairCount; ++i) {
        if (operationName == g_pairs[i].operationName && typeName == g_pairs[i].typeName) {
            return true;
        }
    }
    return false;
}

// The creator's operation name; false when it yields no object.
bool NameOf(DeviceOperationCreatorBase* creator, Common::string& name)
{
    if (creator == nullptr) {
        return false;
    }
    // This object serves only to read the name and is released on return; EnableOperation makes
    // its own.
    Common::shared_ptr<Core::DeviceOperation> operation = creator->Create();
    if (!operation) {
        return false;
    }
    name = operation->Name();
    return true;
}

} // namespace

bool RegisterOperationRegistry(const Common::string& typeName, Core::OperationList* operations)
{
    // A known type answers true before the other checks, and the list given first stays in use.
    if (FindType(typeName) != nullptr) {
        return true;
    }
    if (!Fits(typeName) || g_typeCount >= kTypeCapacity || operations == nullptr) {
        return false;
    }
    CopyName(g_types[g_typeCount].name, typeName);
    g_types[g_typeCount].operations = operations;
    ++g_typeCount;
    return true;
}

bool AddTypeOperationPair(const Common::string& typeName, const Common::string& operationName)
{
    if (HasPair(typeName, operationName)) {
        return false;
    }
    if (!Fits(typeName) || !Fits(operationName) || g_pairCount >= kPairCapacity) {
        return false;
    }
    CopyName(g_pairs[g_pairCount].operationName, operationName);
    CopyName(g_pairs[g_pairCount].typeName, typeName);
    ++g_pairCount;
    return true;
}

bool RegisterOperationCreator(const Common::string& typeName, DeviceOperationCreatorBase* creator)
{
    Common::string name;
    if (!NameOf(creator, name)) {
        KeepUnused(creator);
        return false;
    }
    if (!AddTypeOperationPair(typeName, name)) {
        // Known already, or refused.
        KeepUnused(creator);
        // AddTypeOperationPair answers false both for a known pair and for a refused one. Looking
        // the pair up again separates them: found means true, not found means false.
        return HasPair(typeName, name);
    }
    // When a second type registers the same operation name, its pair is already recorded above and
    // the first creator serves both types.
    for (std::uint32_t i = 0; i < g_creatorCount; ++i) {
        if (name == g_creators[i].operationName) {
            KeepUnused(creator);
            return true;
        }
    }
    if (g_creatorCount >= kCreatorCapacity) {
        KeepUnused(creator);
        return false;
    }
    g_creators[g_creatorCount].creator = creator;
    CopyName(g_creators[g_creatorCount].operationName, name);
    ++g_creatorCount;
    return true;
}

void EnableOperation(const Common::string& typeName, const Common::string& operationName)
{
    if (!HasPair(typeName, operationName)) {
        return;
    }
    TypeEntry* type = FindType(typeName);
    if (type == nullptr) {
        return;
    }
    Core::OperationList& operations = *type->operations;
    // The list itself is the record of what is enabled, so a repeated call finds the name and adds
    // no second object. Empty pointers are passed over.
    for (Core::OperationList::iterator it = operations.begin(); it != operations.end(); ++it) {
        if (*it && (*it)->Name() == operationName) {
            return;
        }
    }
    for (std::uint32_t i = 0; i < g_creatorCount; ++i) {
        if (operationName == g_creators[i].operationName) {
            Common::shared_ptr<Core::DeviceOperation> operation = g_creators[i].creator->Create();
            if (operation) {
                operations.push_back(operation);
            }
            return;
        }
    }
}

std::uint32_t RegisteredTypeCount()
{
    return g_typeCount;
}

std::uint32_t RegisteredCreatorCount()
{
    return g_creatorCount;
}

std::uint32_t RegisteredPairCount()
{
    return g_pairCount;
}
