#pragma once

// How BMIC commands reach a controller, and the controller's limits.

#include <cstdint>
#include <mutex>
#include <typeinfo>

#include "common/map.h"
#include "driver/api/dexmo_api.h"

struct BmicCommandRequest;

namespace Core {
class Device;
}

class BMICDevice {
public:
    virtual std::uint8_t getTarget() = 0;
    virtual std::uint16_t getMaxLogicalDrives() = 0;
    virtual std::uint16_t getMaxPhysicalDrives() = 0;
    virtual bool sendBmic(BmicCommandRequest& request) = 0;
    // 0 when no size is known for that command byte.
    virtual std::uint32_t getTransferSize(std::uint8_t command) = 0;
    virtual void setTransferSize(std::uint8_t command, std::uint32_t size) = 0;
    virtual ~BMICDevice() {}
};

// The adapter over the controller's driver-interface handle.
class ConcreteBMICDevice : public BMICDevice {
public:
    ConcreteBMICDevice(DexmoHandle handle, std::uint8_t target, std::uint16_t maxLogicalDrives,
                       std::uint16_t maxPhysicalDrives);
    ~ConcreteBMICDevice() override;

    DexmoHandle getHandle() const { return m_handle; }
    void setHandle(DexmoHandle handle) { m_handle = handle; }

    std::uint8_t getTarget() override { return m_target; }
    std::uint16_t getMaxLogicalDrives() override { return m_maxLogicalDrives; }
    std::uint16_t getMaxPhysicalDrives() override { return m_maxPhysicalDrives; }
    bool sendBmic(BmicCommandRequest& request) override;
    std::uint32_t getTransferSize(std::uint8_t command) override;
    void setTransferSize(std::uint8_t command, std::uint32_t size) override;

private:
    DexmoHandle m_handle;
    std::uint8_t m_target;
    std::uint16_t m_maxLogicalDrives;
    std::uint16_t m_maxPhysicalDrives;
    Common::map<unsigned char, unsigned int> m_transferSizes;
};

// The adapter of a device below a controller: every call goes to the parent
// device, and so up to the first ancestor with a ConcreteBMICDevice. The
// object must also be a Core::Device.
class BMICForwardDevice : public BMICDevice {
public:
    ~BMICForwardDevice() override;

    std::uint8_t getTarget() override;
    std::uint16_t getMaxLogicalDrives() override;
    std::uint16_t getMaxPhysicalDrives() override;
    bool sendBmic(BmicCommandRequest& request) override;
    std::uint32_t getTransferSize(std::uint8_t command) override;
    void setTransferSize(std::uint8_t command, std::uint32_t size) override;

    // This object as a Core::Device, and the BMIC face of a parent.
    Core::Device* selfDevice();
    BMICDevice* adapterOf(Core::Device* parent);

private:
    // Every command of a drive or array passes here, and the two casts cost
    // more than the rest of the forwarding. A cast gives the same answer for
    // the same dynamic type at the same address, so each is kept with both.
    // A copy starts with none kept.
    struct CastMemo {
        CastMemo() {}
        CastMemo(const CastMemo&) {}
        CastMemo& operator=(const CastMemo&) { return *this; }

        std::mutex mutex;
        const std::type_info* selfType = nullptr;
        Core::Device* self = nullptr;
        const Core::Device* parent = nullptr;
        const std::type_info* parentType = nullptr;
        BMICDevice* adapter = nullptr;
    };
    CastMemo m_casts;
};

// The process-wide command-timing switch, set when the structure dictionary
// is built.
bool IsCommandTimingEnabled();
