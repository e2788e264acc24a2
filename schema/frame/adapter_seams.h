#pragma once

// Stand-ins for the SCSI, pass-through and ATA adapters of the command layer,
// which are not built yet. Each keeps what its adapter will be built on (the
// driver-interface handle, the pass-through target address), so a device
// class carries the same data and a later switch only renames the base.
// They send nothing.

#include <cstdint>

#include "driver/api/dexmo_api.h"

namespace Schema {

// The SCSI face of a device.
class ScsiSeam {
public:
    virtual ~ScsiSeam();
    // 0: no limit.
    virtual std::uint32_t getMaxTransferLength() = 0;
    virtual bool rescan() = 0;
};

// A SCSI face bound to the device's own driver-interface handle.
class ScsiHandleSeam : public ScsiSeam {
public:
    explicit ScsiHandleSeam(DexmoHandle handle = nullptr) : m_scsiHandle(handle) {}
    ~ScsiHandleSeam() override;

    DexmoHandle getScsiHandle() const { return m_scsiHandle; }
    void setScsiHandle(DexmoHandle handle) { m_scsiHandle = handle; }

    std::uint32_t getMaxTransferLength() override;
    // The bus rescan answers success whatever the driver says.
    bool rescan() override;

private:
    DexmoHandle m_scsiHandle;
};

// A SCSI face that reaches a device behind a controller: the controller's
// handle and the device's 8-byte pass-through target address.
class PassThruSeam : public ScsiSeam {
public:
    PassThruSeam();
    PassThruSeam(DexmoHandle handle, const std::uint8_t address[8]);
    ~PassThruSeam() override;

    DexmoHandle getPassThruHandle() const { return m_passThruHandle; }
    const std::uint8_t* getPassThruAddress() const { return m_address; }
    // The address as one little-endian 64-bit value.
    std::uint64_t getPassThruAddressValue() const;

    std::uint32_t getMaxTransferLength() override;
    // A device reached by pass-through has no bus of its own to rescan.
    bool rescan() override;

private:
    DexmoHandle m_passThruHandle;
    std::uint8_t m_address[8];
};

// The ATA face of a device without BMIC.
class DXHandleSeam {
public:
    explicit DXHandleSeam(DexmoHandle handle = nullptr) : m_dxHandle(handle) {}
    virtual ~DXHandleSeam();

    DexmoHandle getDXHandle() const { return m_dxHandle; }

private:
    DexmoHandle m_dxHandle;
};

// A SCSI face that answers through the parent device's SCSI face; without a
// parent, or a parent without one, it answers 0 or false. The object must
// also be a Core::Device.
class ScsiForwardSeam : public ScsiSeam {
public:
    ~ScsiForwardSeam() override;

    std::uint32_t getMaxTransferLength() override;
    bool rescan() override;
};

} // namespace Schema
