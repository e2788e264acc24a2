#pragma once

// SCSI adapters of devices the controller reaches for the library: a device
// behind the controller addressed by its 8-byte LUN address, and a storage
// enclosure reached through the controller's 0xC5 wrapper.

#include <array>
#include <cstdint>

#include "command/bmic/bmic_device.h"
#include "command/scsi/scsi_command.h"
#include "common/pair.h"

typedef std::array<std::uint8_t, 8> PassThroughAddress;
typedef Common::pair<DexmoHandle, PassThroughAddress> PassThroughTarget;

class ConcretePassThruDevice : public SCSIDevice {
public:
    // A device that cannot be reached.
    ConcretePassThruDevice();
    explicit ConcretePassThruDevice(const PassThroughTarget& target) : m_target(target) {}
    ~ConcretePassThruDevice() override {}

    const PassThroughTarget& getAddress() const { return m_target; }

    bool sendScsi(ScsiCommandRequest& request) override;
    std::uint32_t getMaxTransferLength() override { return 0; }
    bool rescan() override { return false; }

private:
    PassThroughTarget m_target;
};

// Sub-code of a pass-through or wrapped request: no controller-function form.
std::uint32_t PassThroughSubCode(std::int32_t direction);

class ConcreteC5PassThroughDevice : public BMICDevice, public SCSIDevice {
public:
    ConcreteC5PassThroughDevice(DexmoHandle controller, std::uint8_t target)
        : m_handle(controller), m_target(target) {}
    ~ConcreteC5PassThroughDevice() override {}

    // The BMIC side reaches nothing.
    std::uint8_t getTarget() override { return 0; }
    std::uint16_t getMaxLogicalDrives() override { return 0; }
    std::uint16_t getMaxPhysicalDrives() override { return 0; }
    bool sendBmic(BmicCommandRequest&) override { return false; }
    std::uint32_t getTransferSize(std::uint8_t) override { return 0; }
    void setTransferSize(std::uint8_t, std::uint32_t) override {}

    bool sendScsi(ScsiCommandRequest& request) override;
    std::uint32_t getMaxTransferLength() override { return 0; }
    bool rescan() override { return false; }

private:
    DexmoHandle m_handle;
    std::uint8_t m_target;
};
