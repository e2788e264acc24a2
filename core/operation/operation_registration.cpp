#include "core/operation/operation_registration.h"

#include "core/operation/registration.h"

namespace {

// One run-once flag per group: set on entry, never cleared.
bool g_discoveryRegistered = false;
bool g_writeRegistered = false;
bool g_firmwareRegistered = false;
bool g_cacheRegistered = false;
bool g_presentationRegistered = false;

const int kGroupCount = 5;
const int kRowsPerGroup = 16;

struct AttachedRows {
    RegistrationRows rows[kRowsPerGroup];
    int count;
};

// Zero-initialised before any dynamic initialiser runs, so modules may
// attach from their own static initialisers.
AttachedRows g_attached[kGroupCount];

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
    const AttachedRows& attached = g_attached[group];
    for (int i = 0; i < attached.count; ++i) {
        attached.rows[i]();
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
        return false;
    }
    AttachedRows& attached = g_attached[group];
    for (int i = 0; i < attached.count; ++i) {
        if (attached.rows[i] == rows) {
            return false;
        }
    }
    if (attached.count >= kRowsPerGroup) {
        return false;
    }
    attached.rows[attached.count++] = rows;
    if (*ran) {
        rows();
    }
    return true;
}

bool DiscoveryOperationsRegistered() { return g_discoveryRegistered; }
bool WriteOperationsRegistered() { return g_writeRegistered; }
bool FirmwareOperationsRegistered() { return g_firmwareRegistered; }
bool CacheOperationsRegistered() { return g_cacheRegistered; }
bool PresentationOperationsRegistered() { return g_presentationRegistered; }
