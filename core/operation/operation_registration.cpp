#include "core/operation/operation_registration.h"

#include "core/operation/registration.h"

#include "core/device/dexmo_hub_source.h"

#include <vector>

namespace {

// One run-once flag per group: set on entry, never cleared.
bool g_discoveryRegistered = false;
bool g_writeRegistered = false;
bool g_firmwareRegistered = false;
bool g_cacheRegistered = false;
bool g_presentationRegistered = false;

const int kGroupCount = 5;

typedef std::vector<RegistrationRows> AttachedRows;

// Made on first use, so modules may attach from their own static
// initialisers whatever the order in which those run.
AttachedRows& Attached(RegistrationGroup group)
{
    static AttachedRows attached[kGroupCount];
    return attached[group];
}

// How many attaches were refused; the set-up fails when any was.
int& RefusedCount()
{
    static int refused = 0;
    return refused;
}

bool* GroupFlag(RegistrationGroup group)
{
    switch (group) {
    case REGISTRATION_GROUP_DISCOVERY: return &g_discoveryRegistered;
    case REGISTRATION_GROUP_WRITE: return &g_writeRegistered;
    case REGISTRATION_GROUP_FIRMWARE: return &g_firmwareRegistered;
    case REGISTRATION_GROUP_CACHE: return &g_cacheRegistered;
    case REGISTRATION_GROUP_PRESENTATION: return &g_presentationRegistered;
    }
    return nullptr;
}

void RunAttachedRows(RegistrationGroup group)
{
    // The rows attached so far, by index: rows attached while the group
    // runs are entered by the attach itself, the group having run.
    const AttachedRows& attached = Attached(group);
    const std::size_t count = attached.size();
    for (std::size_t i = 0; i < count; ++i) {
        attached[i]();
    }
}

// Sets the flag and answers whether the group had run before.
bool RanBefore(bool& flag)
{
    if (flag) {
        return true;
    }
    flag = true;
    return false;
}

} // namespace

void RegisterDiscoveryOperations()
{
    if (RanBefore(g_discoveryRegistered)) {
        return;
    }
    RegisterEventSourceCreator("EVENT_SOURCE_DEXMO_HUB", new EventSourceCreator<EventSourceDexmoHub>());
    RunAttachedRows(REGISTRATION_GROUP_DISCOVERY);
}

void RegisterWriteOperations()
{
    if (RanBefore(g_writeRegistered)) {
        return;
    }
    RunAttachedRows(REGISTRATION_GROUP_WRITE);
}

void RegisterFirmwareOperations()
{
    if (RanBefore(g_firmwareRegistered)) {
        return;
    }
    RunAttachedRows(REGISTRATION_GROUP_FIRMWARE);
}

void RegisterCacheOperations()
{
    if (RanBefore(g_cacheRegistered)) {
        return;
    }
    RunAttachedRows(REGISTRATION_GROUP_CACHE);
}

void RegisterPresentationOperations()
{
    if (RanBefore(g_presentationRegistered)) {
        return;
    }
    RunAttachedRows(REGISTRATION_GROUP_PRESENTATION);
}

bool AttachRegistrationRows(RegistrationGroup group, RegistrationRows rows)
{
    bool* ran = GroupFlag(group);
    if (ran == nullptr || rows == nullptr) {
        ++RefusedCount();
        return false;
    }
    AttachedRows& attached = Attached(group);
    for (RegistrationRows held : attached) {
        if (held == rows) {
            return true;
        }
    }
    attached.push_back(rows);
    if (*ran) {
        rows();
    }
    return true;
}

int RefusedRegistrationRows() { return RefusedCount(); }

bool DiscoveryOperationsRegistered() { return g_discoveryRegistered; }
bool WriteOperationsRegistered() { return g_writeRegistered; }
bool FirmwareOperationsRegistered() { return g_firmwareRegistered; }
bool CacheOperationsRegistered() { return g_cacheRegistered; }
bool PresentationOperationsRegistered() { return g_presentationRegistered; }
