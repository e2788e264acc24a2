#pragma once

#include <cstdint>

#include "command/scsi/scsi_command.h"

// The SCSI adapter of a device below a storage system: every call goes to the
// parent device's SCSI adapter; without a parent, or a parent without one,
// the answer is false or 0. The object must also be a Core::Device.
class SCSIForwardDevice : public SCSIDevice {
public:
    ~SCSIForwardDevice() override;

    bool sendScsi(ScsiCommandRequest& request) override;
    std::uint32_t getMaxTransferLength() override;
    bool rescan() override;
};
