/*
 * Gives callers the codes, flags and two 64-bit records that describe a raw SCSI or ATA command,
 * and stops the build if padding or pointer width moves a field.
 */
#pragma once

// The operating system's SCSI and ATA pass-through-direct records and their
// control codes, as a disk device answers them (64-bit layouts), and the
// control code of the SCSI miniport requests.

#include <cstddef>
#include <cstdint>

#include "emulation/win32/win32.h"

// Packed as device type << 16, access << 14, function << 2 and method: here 4, 3, 0x402 and 0 give
// 0x4D008.
constexpr DWORD IOCTL_SCSI_MINIPORT = 0x4D008;
constexpr DWORD IOCTL_SCSI_PASS_THROUGH_DIRECT = 0x4D014;
constexpr DWORD IOCTL_ATA_PASS_THROUGH_DIRECT = 0x4D030;

constexpr BYTE SCSI_IOCTL_DATA_OUT = 0;
constexpr BYTE SCSI_IOCTL_DATA_IN = 1;
constexpr BYTE SCSI_IOCTL_DATA_UNSPECIFIED = 2;

constexpr WORD ATA_FLAGS_DRDY_REQUIRED = 0x01;
constexpr WORD ATA_FLAGS_DATA_IN = 0x02;
constexpr WORD ATA_FLAGS_DATA_OUT = 0x04;
constexpr WORD ATA_FLAGS_48BIT_COMMAND = 0x08;

struct SCSI_PASS_THROUGH_DIRECT {
    WORD Length;
    BYTE ScsiStatus;
    BYTE PathId;
    BYTE TargetId;
    BYTE Lun;
    BYTE CdbLength;
    BYTE SenseInfoLength;
    BYTE DataIn;
    DWORD DataTransferLength;
    DWORD TimeOutValue;
    PVOID DataBuffer;
    DWORD SenseInfoOffset;
    BYTE Cdb[16];
};
// DataIn ends at byte 9, so the DWORDs start at 12 and 16 and the pointer is aligned up to 24; Cdb
// ends at 52 and tail padding makes 56.
static_assert(sizeof(SCSI_PASS_THROUGH_DIRECT) == 56, "SCSI pass-through layout");
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, DataBuffer) == 24, "SCSI pass-through layout");

struct ATA_PASS_THROUGH_DIRECT {
    WORD Length;
    WORD AtaFlags;
    BYTE PathId;
    BYTE TargetId;
    BYTE Lun;
    BYTE ReservedAsUchar;
    DWORD DataTransferLength;
    DWORD TimeOutValue;
    DWORD ReservedAsUlong;
    PVOID DataBuffer;
    BYTE PreviousTaskFile[8];
    BYTE CurrentTaskFile[8];
};
static_assert(sizeof(ATA_PASS_THROUGH_DIRECT) == 48, "ATA pass-through layout");
static_assert(offsetof(ATA_PASS_THROUGH_DIRECT, DataBuffer) == 24, "ATA pass-through layout");
