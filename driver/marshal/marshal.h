#pragma once

// Every call that may reach hardware is copied into its own heap argument
// (with private copies of the buffers the caller's structure points to) and
// run through the operating-system layer's executor: on the calling thread,
// or on a worker under a time-out from 1 to 999 seconds. Results are copied
// back only when the run finished; after a time-out the caller's structure and
// buffers are never touched again.

#include <cstdint>

#include "common/shared_ptr.h"
#include "driver/api/dexmo_types.h"
#include "driver/marshal/device_ref.h"

namespace OperatingSystem {
class AsynExecutor;
}

template <class T>
DexmoStatus marshalRead(const DeviceRef& device, std::uint32_t subCode, T* info);

DexmoStatus marshalBmicRequest(const DeviceRef& device, std::uint32_t subCode, _DEXMO_BMIC_REQUEST* request);
DexmoStatus marshalScsiRequest(const DeviceRef& device, std::uint32_t subCode, _DEXMO_SCSI_REQUEST* request);
DexmoStatus marshalPassthruRequest(const DeviceRef& device, std::uint32_t subCode, _DEXMO_PASSTHRU_REQUEST* request);
DexmoStatus marshalCsmiRequest(const DeviceRef& device, std::uint32_t subCode, _DEXMO_CSMI_REQUEST* request);
DexmoStatus marshalRegisterNewDisk(const DeviceRef& device, std::uint32_t subCode, _DEXMO_REG_NEW_DISK* info);
DexmoStatus marshalDeregisterNewDisk(const DeviceRef& device, std::uint32_t subCode, _DEXMO_DEREG_NEW_DISK* info);
DexmoStatus marshalOpen(const DeviceRef& device);
DexmoStatus marshalClose(const DeviceRef& device);

// Child enumeration of a device held by `device` (ManageableDevice::marshalDiscover
// is the same call for a device without a counted holder).
DexmoStatus marshalDiscover(const DeviceRef& device, std::uint32_t classId, ManageableDeviceList& children);

// Time-out of every call whose structure has no time-out field of its own.
void setDefaultRequestTimeout(std::int32_t seconds);
std::int32_t defaultRequestTimeout();

// A new executor from the operating-system layer for one call (empty when
// there is none), and its release; both change its count under the
// executor-reference mutex.
Common::shared_ptr<OperatingSystem::AsynExecutor> acquireExecutor();
void releaseExecutor(Common::shared_ptr<OperatingSystem::AsynExecutor>& holder);
