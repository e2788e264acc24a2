/*
 * Carries BMIC requests from commands to the driver. A ConcreteBMICDevice translates the request
 * into the driver's structure, submits it through CacheSubmitRequest and copies the statuses back.
 * A BMICForwardDevice has no handle: each forwarded call finds the parent device, casts it to
 * BMICDevice and repeats the call there, so a chain of forwarders climbs until a concrete adapter
 * answers or no usable parent is found. The casts are remembered in m_casts under its mutex.
 */
#include "command/bmic/bmic_device.h"

#include <cstring>

#include "command/bmic/bmic_command.h"
#include "command/cache/cache_entry.h"
#include "common/logger.h"
#include "common/shared_ptr.h"
#include "common/stopwatch.h"
#include "core/device/device.h"
#include "dictionary/structure_dictionary.h"

bool IsCommandTimingEnabled()
{
    return CommandTimingSwitch() != 0;
}

// ---- ConcreteBMICDevice ---------------------------------------------------------

ConcreteBMICDevice::ConcreteBMICDevice(DexmoHandle handle, std::uint8_t target, std::uint16_t maxLogicalDrives,
                                       std::uint16_t maxPhysicalDrives)
    : m_handle(handle), m_target(target), m_maxLogicalDrives(maxLogicalDrives), m_maxPhysicalDrives(maxPhysicalDrives)
{
}

ConcreteBMICDevice::~ConcreteBMICDevice() {}

std::uint32_t ConcreteBMICDevice::getTransferSize(std::uint8_t command)
{
    return m_transferSizes[command];
}

void ConcreteBMICDevice::setTransferSize(std::uint8_t command, std::uint32_t size)
{
    m_transferSizes[command] = size;
}

bool ConcreteBMICDevice::sendBmic(BmicCommandRequest& request)
{
    Common::Stopwatch stopwatch;
    stopwatch.start();

    _DEXMO_BMIC_REQUEST bmic;
    std::memset(&bmic, 0, sizeof bmic);
    bmic.command = request.command;
    bmic.blockField = request.block;
    bmic.unitNumber = request.unit;
    bmic.dataBuffer = request.data;
    bmic.dataLength = request.dataLength;
    bmic.timeout = static_cast<std::int32_t>(request.timeout);
    bmic.senseBuffer = request.sense;
    bmic.senseLength = request.senseLength;
    bmic.transferLength = request.transferLength;

    // Sub-codes are one above the request's direction values: read 0 becomes 1, write 1 becomes 2,
    // and anything else is sent as 3.
    std::uint32_t subCode = 3;
    if (request.direction == kBmicDirectionRead) {
        subCode = 1;
    } else if (request.direction == kBmicDirectionWrite) {
        subCode = 2;
    }

    std::uint32_t options = 0;
    if (request.bypassCache) {
        options |= kCacheOptionBypassCache;
    }
    if (request.doNotStore) {
        options |= kCacheOptionNoStore;
    }
    if (request.noCacheUpdate) {
        options |= kCacheOptionNoUpdate;
    }

    std::uint32_t size = sizeof bmic;
    const DexmoStatus result = CacheSubmitRequest(m_handle, DX_REQUEST_BMIC, subCode, options, &bmic, &size, nullptr, 0);

    bool sent = false;
    if (result == kDXSInfoNoErr) {
        request.scsiStatus = bmic.scsiStatus;
        // This replaces the offered length with the returned one, which is why
        // BmicCommand::execute limits it again before a retry.
        request.senseLength = bmic.senseLength;
        request.commandStatus = bmic.commandStatus;
        sent = bmic.scsiStatus == 0;
    } else {
        // Only driverResult changes on this path, and the success path does not clear it, so the
        // caller must zero it before each call.
        request.driverResult = result;
    }

    if (IsCommandTimingEnabled()) {
        Common::Logger::log("Opcode %d took %s seconds", static_cast<int>(request.command),
                            FloatToString(stopwatch.elapsedSeconds()).c_str());
    }
    return sent;
}

// ---- BMICForwardDevice -------------------------------------------------------------

namespace {

// The parent's adapter, held through a counted reference for one call.
class ParentAdapter {
public:
    explicit ParentAdapter(BMICForwardDevice* self) : m_adapter(nullptr)
    {
        Core::Device* device = self->selfDevice();
        if (device == nullptr) {
            return;
        }
        // The counted reference keeps the parent alive while m_adapter, a plain pointer into it,
        // is in use; the caller's local ParentAdapter spans the whole forwarded call.
        m_parent = device->GetParent();
        m_adapter = self->adapterOf(m_parent.get());
    }
    BMICDevice* get() const { return m_adapter; }

private:
    Common::shared_ptr<Core::Device> m_parent;
    BMICDevice* m_adapter;
};

}  // namespace

BMICForwardDevice::~BMICForwardDevice() {}

Core::Device* BMICForwardDevice::selfDevice()
{
    const std::type_info* type = &typeid(*this);
    std::lock_guard<std::mutex> hold(m_casts.mutex);
    // During construction typeid gives only the type built so far, so an answer kept then is
    // dropped once the object is complete. A null cast result is remembered as well.
    if (m_casts.selfType != type) {
        m_casts.self = dynamic_cast<Core::Device*>(this);
        m_casts.selfType = type;
    }
    return m_casts.self;
}

BMICDevice* BMICForwardDevice::adapterOf(Core::Device* parent)
{
    // Applying typeid to a dereferenced null pointer would throw std::bad_typeid, so an absent
    // parent has to leave first.
    if (parent == nullptr) {
        return nullptr;
    }
    const std::type_info* type = &typeid(*parent);
    std::lock_guard<std::mutex> hold(m_casts.mutex);
    // Both must match, since a device of another type may later occupy a freed parent's address.
    // The kept parent pointer is only compared, never dereferenced.
    if (m_casts.parent != parent || m_casts.parentType != type) {
        m_casts.adapter = dynamic_cast<BMICDevice*>(parent);
        m_casts.parent = parent;
        m_casts.parentType = type;
    }
    return m_casts.adapter;
}

std::uint8_t BMICForwardDevice::getTarget()
{
    ParentAdapter parent(this);
    // A result of 0 also stands for no adapter above, so callers can't tell that from a real
    // target 0.
    return parent.get() != nullptr ? parent.get()->getTarget() : 0;
}

std::uint16_t BMICForwardDevice::getMaxLogicalDrives()
{
    ParentAdapter parent(this);
    return parent.get() != nullptr ? parent.get()->getMaxLogicalDrives() : 0;
}

std::uint16_t BMICForwardDevice::getMaxPhysicalDrives()
{
    ParentAdapter parent(this);
    return parent.get() != nullptr ? parent.get()->getMaxPhysicalDrives() : 0;
}

bool BMICForwardDevice::sendBmic(BmicCommandRequest& request)
{
    ParentAdapter parent(this);
    // Without an adapter the request is left untouched: driverResult stays as the caller set it,
    // and the false result is the only sign of failure.
    return parent.get() != nullptr ? parent.get()->sendBmic(request) : false;
}

std::uint32_t BMICForwardDevice::getTransferSize(std::uint8_t command)
{
    ParentAdapter parent(this);
    return parent.get() != nullptr ? parent.get()->getTransferSize(command) : 0;
}

void BMICForwardDevice::setTransferSize(std::uint8_t command, std::uint32_t size)
{
    ParentAdapter parent(this);
    // With no adapter above, the size is dropped and the caller gets no sign of it.
    if (parent.get() != nullptr) {
        parent.get()->setTransferSize(command, size);
    }
}
