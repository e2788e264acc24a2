#pragma once

// The driver-side objects behind an array controller: logical, physical and
// tape drives, and the operating-system disk extents of a logical drive. Each
// derives from the routing class its adapter binds (driver/chain/routing.h),
// so the typed handlers of the nodes above serve it by that exact class, and
// answers only what its own identity tells.

#include <cstdint>
#include <list>
#include <string>

#include "driver/chain/routing.h"

namespace Hardware {

class WindowsLogicalDrive : public DefaultLogicalDrive {
public:
    // Absent optional values (null) leave their fields zero.
    WindowsLogicalDrive(ContextRef context, ChainRef parent, std::int32_t number, const std::uint8_t* uniqueIdentifier,
                        std::uint8_t external, const std::uint8_t* productIdentification = nullptr,
                        const std::uint8_t* enclosureIdentifier = nullptr, const std::uint8_t* lun = nullptr);

    // "ldrive %d".
    DexmoStatus read(void* device, std::string& name) override;
    DexmoStatus read(void* device, _DEXMO_BMIC_INFO& info) override;
    // The cached address; the first read asks the typed handler above.
    DexmoStatus read(void* device, _DEXMO_SCSI_ADDRESSING_INFO& address) override;

    bool uniqueIdentifier(std::uint8_t (&out)[16]) const;
    bool productIdentification(std::uint8_t (&out)[16]) const;
    bool enclosureIdentifier(std::uint8_t (&out)[8]) const;
    std::int32_t number() const { return number_; }
    std::uint8_t external() const { return external_; }
    const std::uint8_t* lun() const { return lun_; }

private:
    std::int32_t number_;
    std::uint8_t external_;
    std::uint8_t uniqueIdentifier_[16];
    std::uint8_t productIdentification_[16];
    std::uint8_t enclosureIdentifier_[8];
    std::uint8_t lun_[8];
    std::uint8_t cachedAddress_[3];
};

class WindowsPhysicalDrive : public DefaultPhysicalDrive {
public:
    WindowsPhysicalDrive(std::int32_t number, ContextRef context, ChainRef parent);
    // "pdrive %d".
    DexmoStatus read(void* device, std::string& name) override;
    std::int32_t number() const { return number_; }

private:
    std::int32_t number_;
};

class WindowsTapeDrive : public DefaultTapeDrive {
public:
    WindowsTapeDrive(std::int32_t number, ContextRef context, ChainRef parent);
    // "tape %x".
    DexmoStatus read(void* device, std::string& name) override;
    std::int32_t number() const { return number_; }

private:
    std::int32_t number_;
};

class WindowsDiskExtent : public DefaultDiskExtent {
public:
    WindowsDiskExtent(ContextRef context, ChainRef parent, std::int32_t index, std::int64_t startOffset,
                      std::int64_t length);

    void addMountPath(const std::string& path) { mountPaths_.push_back(path); }

    // "extent %d".
    DexmoStatus read(void* device, std::string& name) override;
    // Index, start, length and as many mount paths as the record has slots for.
    DexmoStatus read(void* device, _DEXMO_DISK_EXTENT_INFO& info) override;

private:
    std::int32_t index_;
    std::int64_t startOffset_;
    std::int64_t length_;
    std::list<std::string> mountPaths_;
};

}  // namespace Hardware
