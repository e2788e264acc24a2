// Every static object of the driver-interface core lives in this one unit, in
// this order, so the mutexes are built first and destroyed last: objects
// released during exit still lock them (harmlessly once destroyed).

#include "driver/api/driver_statics.h"

#include "driver/api/kernel_mutex.h"

namespace {
KernelMutex g_registryMutex;
KernelMutex g_rootMutex;
KernelMutex g_chainMutex;
KernelMutex g_executorReferenceMutex;
KernelMutex g_deviceReferenceMutex;
KernelMutex g_timeServiceReferenceMutex;

std::set<const void*> g_handleRegistry;
ChainRef g_operatingSystemReference;
}  // namespace

KernelMutex& registryMutex() { return g_registryMutex; }
KernelMutex& rootMutex() { return g_rootMutex; }
KernelMutex& chainMutex() { return g_chainMutex; }
KernelMutex& executorReferenceMutex() { return g_executorReferenceMutex; }
KernelMutex& deviceReferenceMutex() { return g_deviceReferenceMutex; }
KernelMutex& timeServiceReferenceMutex() { return g_timeServiceReferenceMutex; }

std::set<const void*>& handleRegistry() { return g_handleRegistry; }
ChainRef& operatingSystemReference() { return g_operatingSystemReference; }
