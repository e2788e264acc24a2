#pragma once

// The control codes the back ends send by value: the SCSI port's bus rescan
// and inquiry data, which the stand-in does not name, and the health
// driver's, which no header names. In the product build each is checked
// against the code the platform's own CTL_CODE builds from its parts.

#include "platform/win32_api.h"

namespace OperatingSystem {

constexpr DWORD kRescanBus = 0x0004101Cu;
constexpr DWORD kGetInquiryData = 0x0004100Cu;

// The health driver "\\.\VrxHlth": a disk-type device whose functions take
// buffered requests from any caller.
constexpr DWORD kHealthSlotOfPciFunction = 0x000721F8u;
constexpr DWORD kReadRomVariable = 0x00072210u;
constexpr DWORD kWriteRomVariable = 0x00072214u;

#ifdef ZRN_PLATFORM_API
static_assert(kRescanBus == IOCTL_SCSI_RESCAN_BUS, "IOCTL_SCSI_RESCAN_BUS");
static_assert(kRescanBus == CTL_CODE(IOCTL_SCSI_BASE, 0x0407, METHOD_BUFFERED, FILE_ANY_ACCESS), "rescan bus");
static_assert(kGetInquiryData == IOCTL_SCSI_GET_INQUIRY_DATA, "IOCTL_SCSI_GET_INQUIRY_DATA");
static_assert(kGetInquiryData == CTL_CODE(IOCTL_SCSI_BASE, 0x0403, METHOD_BUFFERED, FILE_ANY_ACCESS), "inquiry data");
static_assert(kHealthSlotOfPciFunction == CTL_CODE(FILE_DEVICE_DISK, 0x087E, METHOD_BUFFERED, FILE_ANY_ACCESS),
              "health driver: slot of a PCI function");
static_assert(kReadRomVariable == CTL_CODE(FILE_DEVICE_DISK, 0x0884, METHOD_BUFFERED, FILE_ANY_ACCESS),
              "health driver: read a ROM variable");
static_assert(kWriteRomVariable == CTL_CODE(FILE_DEVICE_DISK, 0x0885, METHOD_BUFFERED, FILE_ANY_ACCESS),
              "health driver: write a ROM variable");
#endif

}  // namespace OperatingSystem
