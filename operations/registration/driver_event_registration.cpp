#include "operations/registration/driver_event_registration.h"

#include "command/cache/command_cache.h"
#include "core/device/dexmo_hub_source.h"
#include "core/operation/operation_registration.h"

namespace Operations {

namespace {

// A null handle addresses the driver interface's root.
std::uint32_t WriteToDriverRoot(std::uint32_t code, void* buffer, std::uint32_t* size)
{
    return UncachedWrite(nullptr, code, 0, buffer, size);
}

} // namespace

void RegisterDriverEventWrite() { Core::SetDriverRootWrite(&WriteToDriverRoot); }

namespace {

struct AttachDriverEventWrite {
    AttachDriverEventWrite() { AttachRegistrationRows(REGISTRATION_GROUP_DISCOVERY, &RegisterDriverEventWrite); }
};

const AttachDriverEventWrite g_attach;

} // namespace

} // namespace Operations

// Named on the link line of every program that links the operations.
extern "C" {
extern const int zrn_driver_event_registration_anchor;
const int zrn_driver_event_registration_anchor = 1;
}
