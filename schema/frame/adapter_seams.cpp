/*
 * Gives the SCSI seams their answers on transfer length and rescan. The handle and pass-through
 * seams return constants, while the forwarding seam looks up its parent device on each call and
 * passes on what the parent's SCSI face says.
 */
#include "schema/frame/adapter_seams.h"

#include <cstring>

#include "common/shared_ptr.h"
#include "core/device/device.h"

namespace Schema {

ScsiSeam::~ScsiSeam() {}

ScsiHandleSeam::~ScsiHandleSeam() {}

std::uint32_t ScsiHandleSeam::getMaxTransferLength() { return 0; }

bool ScsiHandleSeam::rescan() { return true; }

PassThruSeam::PassThruSeam() : m_passThruHandle(nullptr)
{
    std::memset(m_address, 0, sizeof(m_address));
}

PassThruSeam::PassThruSeam(DexmoHandle handle, const std::uint8_t address[8]) : m_passThruHandle(handle)
{
    std::memset(m_address, 0, sizeof(m_address));
    // A null address leaves all eight bytes zero; otherwise the caller must supply eight readable
    // bytes.
    if (address != nullptr) {
        std::memcpy(m_address, address, sizeof(m_address));
    }
}

PassThruSeam::~PassThruSeam() {}

std::uint64_t PassThruSeam::getPassThruAddressValue() const
{
    std::uint64_t value = 0;
    // Runs from the last byte down so that byte 0 ends up lowest: 01 02 followed by zeros gives
    // 0x0201.
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | m_address[i];
    }
    return value;
}

std::uint32_t PassThruSeam::getMaxTransferLength() { return 0; }

bool PassThruSeam::rescan() { return false; }

DXHandleSeam::~DXHandleSeam() {}

namespace {

// The parent's SCSI face, held through a counted reference for one call.
class ParentScsi {
public:
    explicit ParentScsi(ScsiSeam* self) : m_face(nullptr)
    {
        Core::Device* device = dynamic_cast<Core::Device*>(self);
        if (device == nullptr || !device->HasParent()) {
            return;
        }
        m_parent = device->GetParent();
        // Points into the object m_parent owns, so it is valid only while this holder lives.
        m_face = dynamic_cast<ScsiSeam*>(m_parent.get());
    }
    ScsiSeam* get() const { return m_face; }

private:
    Common::shared_ptr<Core::Device> m_parent;
    ScsiSeam* m_face;
};

} // namespace

ScsiForwardSeam::~ScsiForwardSeam() {}

std::uint32_t ScsiForwardSeam::getMaxTransferLength()
{
    ParentScsi parent(this);
    return parent.get() != nullptr ? parent.get()->getMaxTransferLength() : 0;
}

bool ScsiForwardSeam::rescan()
{
    ParentScsi parent(this);
    return parent.get() != nullptr && parent.get()->rescan();
}

} // namespace Schema
