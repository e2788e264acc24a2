/*
 * Defines families of commands whose members differ mainly in a number, which ends up in the
 * request parameter. The encryption classes take it as a template argument, the SSD cache classes
 * pass it to a shared base, and the statistics classes hold two selector bytes. In these families
 * issue() writes m_parameter immediately before calling the base's issue(), so what is sent is
 * settled at that moment and not at construction. GetLoggedInDevices stands apart: it derives from
 * BmicCommand directly and manages its own buffer.
 */
#pragma once

// Commands built on the templates that add their own parameter rules:
// encryption sub-commands, SSD cache sub-functions, drive statistics
// selectors and the logged-in device list.

#include <cstdint>

#include "command/bmic/controller_commands.h"

// ---- Encryption (command byte 0x1E; the parameter carries the sub-command) -----

template <class Base, class Trait, std::uint32_t N>
class SenseEncryptionClass : public Base {
public:
    // The parameter given here does not select the sub-command: issue() overwrites it with N. The
    // addressing byte is passed on to the base.
    explicit SenseEncryptionClass(std::uint32_t parameter = 0, std::uint8_t addressingByte = 0)
        : Base(parameter, addressingByte, 0)
    {
    }
    bool issue(BMICDevice& device, BmicCommandRequest& request) override
    {
        // Base depends on a template argument, so the member is found only through this->; the
        // bare name would not be looked up in the base class.
        this->m_parameter = N;
        return Base::issue(device, request);
    }
};

template <class Trait, std::uint32_t SubCommand>
class SetEncryptionClass : public SetControllerCommand<Trait> {
public:
    // Names from a dependent base are not visible here, so the type is taken from the trait again
    // for use in the constructor.
    typedef typename Trait::Structure Structure;

    explicit SetEncryptionClass(const Common::copy_ptr<Structure>& data, std::uint8_t addressingByte = 0)
        : SetControllerCommand<Trait>(SubCommand, addressingByte, data)
    {
    }
    bool issue(BMICDevice& device, BmicCommandRequest& request) override
    {
        // Set again although the constructor already passed it, so the number sent is SubCommand
        // even if m_parameter was changed in between.
        this->m_parameter = SubCommand;
        return SetControllerCommand<Trait>::issue(device, request);
    }
};

// Takes the trait once and uses it twice, so the base command and the Trait argument cannot
// disagree.
#define ZRN_SENSE_ENCRYPTION(TRAIT, N) SenseEncryptionClass<SenseControllerCommand<TRAIT>, TRAIT, N>

typedef ZRN_SENSE_ENCRYPTION(SenseEncryptionLocalKEKCacheAttributesTrait, 1) SenseEncryptionLocalKEKCacheAttributes;
typedef ZRN_SENSE_ENCRYPTION(SenseEncryptionRoleAttributesTrait, 2) SenseEncryptionRoleAttributes;
// Uses the same trait as the set command with sub-command 0x15 below.
typedef ZRN_SENSE_ENCRYPTION(SetEncryptionRecoveryParamsTrait, 3) SenseEncryptionRecoveryParams;
typedef ZRN_SENSE_ENCRYPTION(SenseEncryptionBootPasswordStatusTrait, 6) SenseEncryptionBootPasswordStatus;
typedef ZRN_SENSE_ENCRYPTION(SenseEncryptionIKEKStatusTrait, 7) SenseEncryptionIKEKStatus;
typedef ZRN_SENSE_ENCRYPTION(SenseEncryptionBootStatusTrait, 8) SenseEncryptionBootStatus;
typedef ZRN_SENSE_ENCRYPTION(SenseEncryptionPasswordStatusTrait, 9) SenseEncryptionPasswordStatus;
// The value 10 also appears below as 0x0A for a set command with another meaning, so a number
// identifies a sub-command only within its own group.
typedef ZRN_SENSE_ENCRYPTION(SenseEncryptionKeyManagerStatusTrait, 10) SenseEncryptionKeyManagerStatus;

#undef ZRN_SENSE_ENCRYPTION

// Defines a real class and not an alias, so each name can be forward declared. The constructor is
// repeated because base constructors are not inherited by themselves. The expansion ends without a
// semicolon, which each use supplies.
#define ZRN_SET_ENCRYPTION(NAME, TRAIT, N)                                             \
    class NAME : public SetEncryptionClass<TRAIT, N> {                                 \
    public:                                                                            \
        explicit NAME(const Common::copy_ptr<TRAIT::Structure>& data, std::uint8_t addressingByte = 0) \
            : SetEncryptionClass<TRAIT, N>(data, addressingByte)                       \
        {                                                                              \
        }                                                                              \
    }

ZRN_SET_ENCRYPTION(SetControllerEncryptionIKEK, SetEncryptionIKEKTrait, 0x0A);
ZRN_SET_ENCRYPTION(SetControllerEncryptionServerName, SetEncryptionServerNameTrait, 0x0B);
ZRN_SET_ENCRYPTION(SetControllerEncryptionPassword, SetEncryptionPasswordTrait, 0x0C);
ZRN_SET_ENCRYPTION(SetControllerEncryptionMode, SetEncryptionModeTrait, 0x0D);
ZRN_SET_ENCRYPTION(SetControllerEncryptionLocalKEKCache, SetEncryptionLocalKEKCacheTrait, 0x0E);
ZRN_SET_ENCRYPTION(SetControllerEncryptionRekey, SetEncryptionRekeyTrait, 0x10);
ZRN_SET_ENCRYPTION(SetControllerEncryptionLockFirmware, SetEncryptionLockFirmwareTrait, 0x11);
ZRN_SET_ENCRYPTION(SetControllerEncryptionReturnToFactory, SetEncryptionReturnToFactoryTrait, 0x12);
ZRN_SET_ENCRYPTION(SetControllerEncryptionLocalKEK, SetEncryptionLocalKEKTrait, 0x13);
ZRN_SET_ENCRYPTION(SetControllerEncryptionVerifyPassword, VerifyEncryptionPasswordTrait, 0x14);
ZRN_SET_ENCRYPTION(SetControllerEncryptionRecoveryParams, SetEncryptionRecoveryParamsTrait, 0x15);
ZRN_SET_ENCRYPTION(SetControllerEncryptionRecoveryCheck, SetEncryptionRecoveryTrait, 0x16);
ZRN_SET_ENCRYPTION(SetControllerEncryptionForeignLocalKeyImport, SetEncryptionForeignLocalKeyTrait, 0x17);
ZRN_SET_ENCRYPTION(SetControllerEncryptionRescanKeys, SetEncryptionRescanKeysTrait, 0x18);
// This command and the remove, suspend and resume ones below share one trait and so take the same
// payload type; only the sub-command tells them apart.
ZRN_SET_ENCRYPTION(SetControllerEncryptionSetBootPassword, SetEncryptionBootPasswordTrait, 0x19);
ZRN_SET_ENCRYPTION(SetControllerEncryptionUnlockVolumes, SetEncryptionUnlockVolumesTrait, 0x1A);
ZRN_SET_ENCRYPTION(SetControllerEncryptionBootPasswordRemove, SetEncryptionBootPasswordTrait, 0x1B);
ZRN_SET_ENCRYPTION(SetControllerEncryptionBootPasswordSuspend, SetEncryptionBootPasswordTrait, 0x1C);
ZRN_SET_ENCRYPTION(SetControllerEncryptionBootPasswordResume, SetEncryptionBootPasswordTrait, 0x1D);
ZRN_SET_ENCRYPTION(SetControllerEncryptionRoleServices, SetEncryptionRoleServicesTrait, 0x20);
ZRN_SET_ENCRYPTION(SetControllerEncryptionRoleServicesReset, SetEncryptionRoleServicesResetTrait, 0x21);

#undef ZRN_SET_ENCRYPTION

// ---- SSD cache configuration (parameter: sub-function << 16 | LUN; unit low byte 1) ----

class SenseControllerCacheConfigStatusBase : public SenseControllerCommand<SenseSSDCacheLUNTrait> {
public:
    // Takes the LUN first and the sub-function second, the reverse of SetSSDCacheConfigBase. Both
    // are integers, so swapped arguments would still compile.
    SenseControllerCacheConfigStatusBase(std::uint16_t lun, std::uint32_t subFunction);
    bool issue(BMICDevice& device, BmicCommandRequest& request) override;

protected:
    // Both values are only stored at construction; issue() combines them into the parameter.
    std::uint16_t m_lun;
    std::uint32_t m_subFunction;
};

class SenseControllerCacheConfigStatistics : public SenseControllerCacheConfigStatusBase {
public:
    // Sub-function numbers are separate for sensing and setting: 1 reads statistics here, while
    // SetSSDCacheConfigCreate uses 1 as well.
    explicit SenseControllerCacheConfigStatistics(std::uint16_t lun) : SenseControllerCacheConfigStatusBase(lun, 1) {}
};

class SenseControllerCacheRamInfo : public SenseControllerCacheConfigStatusBase {
public:
    explicit SenseControllerCacheRamInfo(std::uint16_t lun) : SenseControllerCacheConfigStatusBase(lun, 3) {}
};

class SetSSDCacheConfigBase : public SetControllerCommand<SetSSDCacheLUNTrait> {
public:
    // The sub-function comes first here. The derived classes take the LUN first, except
    // SetSSDCacheDestroy, which keeps this order.
    SetSSDCacheConfigBase(std::uint32_t subFunction, std::uint16_t lun, const Common::copy_ptr<Structure>& data);
    bool issue(BMICDevice& device, BmicCommandRequest& request) override;

protected:
    std::uint32_t m_subFunction;
    std::uint16_t m_lun;
};

class SetSSDCacheConfigCreate : public SetSSDCacheConfigBase {
public:
    // On LUN 4 the parameter becomes 0x00010004.
    SetSSDCacheConfigCreate(std::uint16_t lun, const Common::copy_ptr<Structure>& data)
        : SetSSDCacheConfigBase(1, lun, data)
    {
    }
};

class SetSSDCacheChangeParameters : public SetSSDCacheConfigBase {
public:
    SetSSDCacheChangeParameters(std::uint16_t lun, const Common::copy_ptr<Structure>& data)
        : SetSSDCacheConfigBase(5, lun, data)
    {
    }
};

// Sub-function 2 or 3, as the caller chooses.
class SetSSDCacheDestroy : public SetSSDCacheConfigBase {
public:
    // The number is used as given, so the caller must keep to the two values: 1 or 5 would select
    // the sub-functions of the classes above.
    SetSSDCacheDestroy(std::uint32_t subFunction, std::uint16_t lun, const Common::copy_ptr<Structure>& data)
        : SetSSDCacheConfigBase(subFunction, lun, data)
    {
    }
};

// ---- Drive statistics (parameter: drive byte << 24 | first << 16 | second << 8) ----

namespace BmicStatistics {

// Replaces the two middle bytes, clears the lowest one and keeps the drive byte. With 0x05000000,
// first 0 and second 2 the result is 0x05000200; applying it again with the same selectors changes
// nothing.
inline std::uint32_t Parameter(std::uint32_t parameter, std::uint8_t first, std::uint8_t second)
{
    return (parameter & 0xFF000000u) | (static_cast<std::uint32_t>(first) << 16) |
           (static_cast<std::uint32_t>(second) << 8);
}

}  // namespace BmicStatistics

class SenseMNPStatistics : public SensePhysicalDriveCommand<SenseMNPStatisticsTrait, 0> {
public:
    // The defaults give 0x000200 in the low three bytes of the parameter.
    explicit SenseMNPStatistics(std::uint16_t drive, std::uint8_t first = 0x00, std::uint8_t second = 0x02);
    bool issue(BMICDevice& device, BmicCommandRequest& request) override;

private:
    // Fixed at construction and merged into the parameter by issue(), which leaves them unchanged.
    std::uint8_t m_first;
    std::uint8_t m_second;
};

class ResetMNPStatistics : public SetPhysicalDriveCommand<ResetMNPStatisticsTrait, 0> {
public:
    // The default second selector differs from the other two statistics commands: 0x10 here,
    // against 0x02 for sensing and 0x08 for setting.
    ResetMNPStatistics(std::uint16_t drive, const Common::copy_ptr<Structure>& data, std::uint8_t first = 0x00,
                       std::uint8_t second = 0x10);
    bool issue(BMICDevice& device, BmicCommandRequest& request) override;

private:
    std::uint8_t m_first;
    std::uint8_t m_second;
};

class SetMNPStatistics : public SetPhysicalDriveCommand<SetMNPStatisticsTrait, 0> {
public:
    SetMNPStatistics(std::uint16_t drive, const Common::copy_ptr<Structure>& data, std::uint8_t first = 0x00,
                     std::uint8_t second = 0x08);
    bool issue(BMICDevice& device, BmicCommandRequest& request) override;

private:
    std::uint8_t m_first;
    std::uint8_t m_second;
};

// ---- Logged-in devices (0xD8): an 8-byte header with a big-endian count,
// then 16-byte entries ---------------------------------------------------------

class GetLoggedInDevices : public BmicCommand {
public:
    static constexpr std::uint8_t kCommand = 0xD8;
    static constexpr std::uint32_t kHeaderSize = 8;
    static constexpr std::uint32_t kEntrySize = 16;
    // Whole entries that fit in the 16-bit transfer length of the command block.
    static constexpr std::uint32_t kMaximumEntries = (0xFFFFu - kHeaderSize) / kEntrySize;

    // The selector becomes the top byte of the parameter: 2 gives 0x02000000.
    explicit GetLoggedInDevices(std::uint8_t selector);

    // Returns false as soon as one of the two reads fails. The list should be used only after a
    // true result, since the buffer may have been resized for a read that then failed.
    bool issue(BMICDevice& device, BmicCommandRequest& request) override;

    // Returns the member itself, header included, so the first entry starts at offset 8. A caller
    // can replace the buffer through this reference, which is why entryCount() checks the size
    // itself.
    Common::copy_ptr<unsigned char>& getBuffer() { return m_buffer; }
    // Entries the buffer really holds: the header's count, bounded by the
    // space the list was read into.
    std::uint32_t entryCount() const;

private:
    // Sent as the block field of the request, the same for both reads.
    std::uint32_t m_parameter;
    // Starts at a fixed size and is reallocated by issue() to fit the header and the counted
    // entries.
    Common::copy_ptr<unsigned char> m_buffer;
};
