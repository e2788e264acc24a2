#include "core/operation/operation_registration.h"

#include "core/operation/registration.h"

namespace {

// One run-once flag per group: set on entry, never cleared.
bool g_discoveryRegistered = false;
bool g_writeRegistered = false;
bool g_firmwareRegistered = false;
bool g_cacheRegistered = false;
bool g_presentationRegistered = false;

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
    // Rows join as their operation classes land.
}

void RegisterWriteOperations()
{
    if (RanBefore(g_writeRegistered)) {
        return;
    }
    // Rows join as their operation classes land.
}

void RegisterFirmwareOperations()
{
    if (RanBefore(g_firmwareRegistered)) {
        return;
    }
    // Rows join as their operation classes land.
}

void RegisterCacheOperations()
{
    if (RanBefore(g_cacheRegistered)) {
        return;
    }
    // Rows join as their operation classes land.
}

void RegisterPresentationOperations()
{
    if (RanBefore(g_presentationRegistered)) {
        return;
    }
    // Rows join as their operation classes land.
}

bool DiscoveryOperationsRegistered() { return g_discoveryRegistered; }
bool WriteOperationsRegistered() { return g_writeRegistered; }
bool FirmwareOperationsRegistered() { return g_firmwareRegistered; }
bool CacheOperationsRegistered() { return g_cacheRegistered; }
bool PresentationOperationsRegistered() { return g_presentationRegistered; }
