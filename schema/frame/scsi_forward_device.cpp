/*
 * Passes SCSI calls from a device to its parent's adapter, finding the parent anew on each call so
 * that no pointer to it is stored in between.
 */
#include "schema/frame/scsi_forward_device.h"

#include "common/shared_ptr.h"
#include "core/device/device.h"

namespace {

// The parent's SCSI adapter, held through a counted reference for one call.
class ParentScsi {
public:
    explicit ParentScsi(SCSIDevice* self) : m_adapter(nullptr)
    {
        Core::Device* device = dynamic_cast<Core::Device*>(self);
        if (device == nullptr || !device->HasParent()) {
            return;
        }
        m_parent = device->GetParent();
        // Valid only as long as m_parent holds the device, so the holder must outlive the
        // forwarded call.
        m_adapter = dynamic_cast<SCSIDevice*>(m_parent.get());
    }
    SCSIDevice* get() const { return m_adapter; }

private:
    Common::shared_ptr<Core::Device> m_parent;
    SCSIDevice* m_adapter;
};

} // namespace

SCSIForwardDevice::~SCSIForwardDevice() {}

bool SCSIForwardDevice::sendScsi(ScsiCommandRequest& request)
{
    // A parent that forwards as well repeats this step, so the request climbs until an adapter
    // handles it or the chain ends in false.
    ParentScsi parent(this);
    return parent.get() != nullptr && parent.get()->sendScsi(request);
}

std::uint32_t SCSIForwardDevice::getMaxTransferLength()
{
    ParentScsi parent(this);
    return parent.get() != nullptr ? parent.get()->getMaxTransferLength() : 0;
}

bool SCSIForwardDevice::rescan()
{
    ParentScsi parent(this);
    return parent.get() != nullptr && parent.get()->rescan();
}
