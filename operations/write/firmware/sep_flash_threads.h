#pragma once

// One flash object per enclosure processor: it downloads the image with
// WRITE BUFFER through the processor's own pass-through face, on a thread
// of its own or on the run's. Everything it reads was handed to it before it
// started (the processor, its key, unique id and identity, the shared image),
// so a flash thread copies no pointer or text the run's thread holds; it
// writes only its own result, which the run reads after the join.

#include <cstdint>

#include "common/shared_ptr.h"
#include "common/string.h"
#include "common/thread.h"
#include "core/device/attribute_source.h"
#include "core/device/device.h"
#include "core/operation/operation_return.h"
#include "operations/write/firmware/sep_flash_tables.h"
#include "schema/enclosure/enclosure_devices.h"

namespace Operations {

class SEPFlashThreadable : public Common::Synchronization::Threadable, public Core::AttributePublisher {
public:
    // `image` stays the caller's and must outlive the object.
    SEPFlashThreadable(Common::shared_ptr<Core::Device> device, const Common::string& flashKey,
                       const std::uint8_t* image, std::uint32_t imageLength, bool viaArrayController);
    ~SEPFlashThreadable() override;

    void operator()() override {}
    virtual void ResetDevice() {}
    virtual void Rediscover() {}
    Core::OperationReturn GetResult() const { return result; }

protected:
    void PublishUniqueId();
    void Publish(const char* name, const Common::string& value);

    Core::OperationReturn result;
    Common::shared_ptr<Core::Device> device;
    Schema::SEP* sep;
    Common::string flashKey;
    Common::string uniqueId;
    const std::uint8_t* image;
    std::uint32_t imageLength;
    bool viaArrayController;
};

class Mode7SEPFlashThreadable : public SEPFlashThreadable {
public:
    Mode7SEPFlashThreadable(Common::shared_ptr<Core::Device> device, const Common::string& flashKey,
                            const std::uint8_t* image, std::uint32_t imageLength, bool viaArrayController)
        : SEPFlashThreadable(device, flashKey, image, imageLength, viaArrayController)
    {
    }
    void operator()() override;
};

class ModeESEPFlashThreadable : public SEPFlashThreadable {
public:
    ModeESEPFlashThreadable(Common::shared_ptr<Core::Device> device, const Common::string& flashKey,
                            const std::uint8_t* image, std::uint32_t imageLength, std::uint32_t chunkSize,
                            bool viaArrayController)
        : SEPFlashThreadable(device, flashKey, image, imageLength, viaArrayController), chunkSize(chunkSize)
    {
    }
    void operator()() override;

private:
    std::uint32_t chunkSize;
};

class ModeEFSEPFlashThreadable : public SEPFlashThreadable {
public:
    // Captures the processor's identity, to find it again after its reset.
    ModeEFSEPFlashThreadable(Common::shared_ptr<Core::Device> device, const Common::string& flashKey,
                             const std::uint8_t* image, std::uint32_t imageLength, bool viaArrayController);
    ~ModeEFSEPFlashThreadable() override;

    void operator()() override;
    void ResetDevice() override;
    void Rediscover() override;

    // "port:box", from the active path's where the processor's own are missing.
    Common::string LocationText() const;

private:
    bool Matches(const unsigned char* identify) const;

    Common::shared_ptr<Core::Device> domain;
    Common::string wwid;
    float firmwareRevision;
    Common::string port;
    Common::string activePathPort;
    std::uint8_t box;
    std::uint8_t activePathBox;
};

// Whether a finished run goes on to the reset, wait and rediscovery.
bool ShouldResetAfterFlash(FlashProductTable& table, Common::string flashKey, Core::OperationReturn runResult);

// The WWID text with 8 added to its last byte (no carry), as sixteen digits.
Common::string ShiftedWwid(const Common::string& wwid);

} // namespace Operations
