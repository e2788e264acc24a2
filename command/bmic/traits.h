/*
 * Describes commands purely as types: the traits have no data members, only a typedef and
 * compile-time constants, so code can take a trait as a template argument and read its values
 * without a run-time table. BmicTrait does the work, finding the offset of the length field in the
 * catalogue and stopping the build if it is absent or does not fit. The derived structs add
 * nothing but a distinct name. That name matters, because a command byte may belong to several
 * traits and a structure may travel with several commands.
 */
#pragma once

// The BMIC command vocabulary: one trait per command, naming its command
// byte, the structure that travels with it, its default transfer size and
// whether the answer tells the structure's real size (dwTotalStructureLength).

#include <cstdint>

#include "command/bmic/structures.h"

template <std::uint8_t Byte, class S, std::uint32_t DefaultSize, bool LearnsSize>
struct BmicTrait {
    // Lets generic code declare the right block from the trait alone. When LearnsSize is true, S
    // must also have a structureName that the catalogue knows.
    typedef S Structure;
    static constexpr std::uint8_t command = Byte;
    // Given separately from S: nothing here compares it with sizeof(S), so a changed catalogue
    // size does not move it.
    static constexpr std::uint32_t defaultSize = DefaultSize;
    static constexpr bool learnsSize = LearnsSize;
    // Offset of the 32-bit total length in the answer; only for LearnsSize.
    static constexpr std::uint32_t sizeFieldOffset =
        LearnsSize ? BmicLayout::FieldOffset(S::structureName, "dwTotalStructureLength") : 0;
    // The order of the two tests matters. A missing field gives kNoField, and adding 4 to that
    // wraps to 3, which would pass the size comparison by itself. The 4 is the width of the 32-bit
    // length field, so an offset of 508 still fits a 512-byte structure and 509 does not.
    static_assert(!LearnsSize || (sizeFieldOffset != BmicLayout::kNoField && sizeFieldOffset + 4 <= sizeof(S)),
                  "size field inside the structure");
};

// With LearnsSize false, sizeFieldOffset is 0 and means nothing; test learnsSize before using it,
// since 0 could also be a real offset.
struct IdentifyLogicalDriveTrait : BmicTrait<0x10, _IDENTIFY_LOGICAL_DRIVE, 512, false> {};
// The last argument, true, makes the build depend on the catalogue: IDENTIFY_CONTROLLER must have
// a dwTotalStructureLength field there, as must the structure of any other trait that passes true.
struct IdentifyControllerTrait : BmicTrait<0x11, _IDENTIFY_CONTROLLER, 512, true> {};
struct SenseLogicalDriveStatusTrait : BmicTrait<0x12, _LOGICAL_DRIVE_STATUS, 1536, true> {};
struct IdentifyPhysicalDriveTrait : BmicTrait<0x15, _PHYSICAL_DRIVE_STATUS, 2048, false> {};
// Setting and sensing share one structure here and differ only in the command byte, 0x16 against
// 0x17, so a change to the catalogue entry affects both directions.
struct SetMaintenanceTrait : BmicTrait<0x16, _MAINTENANCE_OPERATION, 512, true> {};
struct SenseMaintenanceTrait : BmicTrait<0x17, _MAINTENANCE_OPERATION, 512, true> {};
// From here to SetEncryptionRoleServicesResetTrait the command byte is 0x1E throughout. The byte
// therefore cannot lead back to a trait or a layout, and a trait holds no further value that tells
// these commands apart in a request: code that sends one must supply that itself.
struct SenseEncryptionLocalKEKCacheAttributesTrait : BmicTrait<0x1E, _ENCRYPTION_LOCAL_KEK_CACHE_ATTRIBUTES, 512, false> {};
struct SenseEncryptionRoleAttributesTrait : BmicTrait<0x1E, _ENCRYPTION_ROLE_ATTRIBUTES, 512, false> {};
struct SetEncryptionRecoveryParamsTrait : BmicTrait<0x1E, _ENCRYPTION_PASSWORD_RECOVERY_PARAMS, 512, false> {};
struct SenseEncryptionBootPasswordStatusTrait : BmicTrait<0x1E, _ENCRYPTION_BOOT_PASSWORD_STATUS, 512, false> {};
struct SenseEncryptionIKEKStatusTrait : BmicTrait<0x1E, _ENCRYPTION_IKEK_STATUS, 512, false> {};
struct SenseEncryptionBootStatusTrait : BmicTrait<0x1E, _ENCRYPTION_BOOT_STATUS, 512, false> {};
struct SenseEncryptionPasswordStatusTrait : BmicTrait<0x1E, _ENCRYPTION_PASSWORD_STATUS, 512, false> {};
struct SenseEncryptionKeyManagerStatusTrait : BmicTrait<0x1E, _ENCRYPTION_KEY_MANAGER_STATUS, 512, false> {};
struct SetEncryptionIKEKTrait : BmicTrait<0x1E, _ENCRYPTION_IKEK, 512, false> {};
struct SetEncryptionServerNameTrait : BmicTrait<0x1E, _ENCRYPTION_SERVER_NAME, 512, false> {};
struct SetEncryptionPasswordTrait : BmicTrait<0x1E, _ENCRYPTION_PASSWORD, 512, false> {};
struct SetEncryptionModeTrait : BmicTrait<0x1E, _ENCRYPTION_SET_MODE, 512, false> {};
struct SetEncryptionLocalKEKCacheTrait : BmicTrait<0x1E, _ENCRYPTION_LOCAL_KEK_CACHE, 512, false> {};
struct SetEncryptionRekeyTrait : BmicTrait<0x1E, _ENCRYPTION_REKEY, 512, false> {};
struct SetEncryptionLockFirmwareTrait : BmicTrait<0x1E, _ENCRYPTION_LOCK_FIRMWARE, 512, false> {};
struct SetEncryptionReturnToFactoryTrait : BmicTrait<0x1E, _ENCRYPTION_RETURN_TO_FACTORY, 512, false> {};
struct SetEncryptionLocalKEKTrait : BmicTrait<0x1E, _ENCRYPTION_LOCAL_KEK, 512, false> {};
struct VerifyEncryptionPasswordTrait : BmicTrait<0x1E, _ENCRYPTION_VERIFY_PASSWORD, 512, false> {};
struct SetEncryptionRecoveryTrait : BmicTrait<0x1E, _ENCRYPTION_PASSWORD_RECOVERY_PARAMS_CHECK, 512, false> {};
struct SetEncryptionForeignLocalKeyTrait : BmicTrait<0x1E, _ENCRYPTION_FOREIGN_LOCAL_KEY_IMPORT, 512, false> {};
struct SetEncryptionRescanKeysTrait : BmicTrait<0x1E, _ENCRYPTION_RESCAN_KEYS, 512, false> {};
struct SetEncryptionBootPasswordTrait : BmicTrait<0x1E, _ENCRYPTION_BOOT_PASSWORD, 512, false> {};
// The one trait of the 0x1E group whose default transfer is not 512 bytes, so code for the group
// should read defaultSize and not assume a common size.
struct SetEncryptionUnlockVolumesTrait : BmicTrait<0x1E, _ENCRYPTION_UNLOCK_VOLUMES, 4096, false> {};
struct SetEncryptionRoleServicesTrait : BmicTrait<0x1E, _ENCRYPTION_ROLE_SERVICES, 512, false> {};
struct SetEncryptionRoleServicesResetTrait : BmicTrait<0x1E, _ENCRYPTION_ROLE_SERVICES_RESET, 512, false> {};
// Shares its structure and default size with WriteLogicalDriveTrait; only the byte, 0x20 against
// 0x30, separates a read from a write.
struct ReadLogicalDriveTrait : BmicTrait<0x20, _READ_WRITE_BUFFER, 512, false> {};
// Default sizes need not be multiples of 512: this one is 156, and 802 and 4 appear further down.
struct SenseDeferredUpdateStatusTrait : BmicTrait<0x27, _SENSE_DEFERRED_UPDATE_STATUS, 156, false> {};
struct WriteLogicalDriveTrait : BmicTrait<0x30, _READ_WRITE_BUFFER, 512, false> {};
// A raw block states its size twice, as the block's length and as the default transfer. Nothing
// checks that they agree, so change both together; a larger default would run past the block.
struct SoftResetControllerTrait : BmicTrait<0x40, BmicRawBlock<512>, 512, false> {};
struct NVRAMPassThroughTrait : BmicTrait<0x46, _NVRAM_PASS_THROUGH_PAYLOAD, 256, false> {};
// _LOGICAL_DRIVE_CONFIG travels with five commands: 0x50, 0x51, 0x54, 0x55 and 0x5E. Each learns
// its size, so removing the length field from that catalogue entry breaks the build for all five.
struct SenseLogicalDriveConfigurationTrait : BmicTrait<0x50, _LOGICAL_DRIVE_CONFIG, 512, true> {};
struct SetLogicalDriveConfigurationTrait : BmicTrait<0x51, _LOGICAL_DRIVE_CONFIG, 512, true> {};
struct BypassVolumeStateTrait : BmicTrait<0x52, BmicRawBlock<512>, 512, false> {};
struct ChangeLogicalDriveConfigurationTrait : BmicTrait<0x54, _LOGICAL_DRIVE_CONFIG, 512, true> {};
struct SenseOriginalLogicalDriveConfigurationTrait : BmicTrait<0x55, _LOGICAL_DRIVE_CONFIG, 512, true> {};
struct ReorderLogicalDriveTrait : BmicTrait<0x56, _REORDER_LOGICAL_DRIVES, 512, true> {};
struct LabelLogicalDriveTrait : BmicTrait<0x57, _LABEL_LOGICAL_DRIVE, 512, false> {};
struct SenseExpansionAbilityTrait : BmicTrait<0x59, _SENSE_EXPANSION_ABILITY, 512, true> {};
struct MirrorDrivePairInfoTrait : BmicTrait<0x5D, _MIRROR_DRIVE_PAIR_INFO, 1024, true> {};
struct JoinSplitLogicalDriveTrait : BmicTrait<0x5E, _LOGICAL_DRIVE_CONFIG, 512, true> {};
// This trait and the next share byte 0x60 but not the structure, the default size or the learning
// of the size, so none of these can be derived from the byte.
struct SetSurfaceAnalysisDelayTrait : BmicTrait<0x60, _SURFACE_DELAY, 512, false> {};
struct SetSurfaceStatusTrait : BmicTrait<0x60, _SURFACE_STATUS, 1536, true> {};
struct SetMNPDelayTrait : BmicTrait<0x62, _MNP_DELAY, 512, false> {};
struct SetControllerParametersTrait : BmicTrait<0x63, _CONTROLLER_PARAMETERS, 512, false> {};
struct SenseControllerParametersTrait : BmicTrait<0x64, _CONTROLLER_PARAMETERS, 512, false> {};
struct SenseBusParametersTrait : BmicTrait<0x65, _SENSE_BUS_PARAMETERS, 1024, true> {};
struct SenseSubsystemInformationTrait : BmicTrait<0x66, _SUBSYSTEM_PARAMETERS, 1600, true> {};
struct SenseExternalBoxParametersTrait : BmicTrait<0x67, _EXTERNAL_BOX_PARAMETERS, 512, false> {};
// Byte 0x6C also has two forms: a raw block of 32768 bytes here and a catalogue structure with a
// 49152-byte default below. A Structure object of this trait takes the full 32 KB, which counts
// when it is placed on the stack.
struct FlashDriveFennoltTrait : BmicTrait<0x6C, BmicRawBlock<32768>, 32768, false> {};
struct FlashFBWCTrait : BmicTrait<0x6C, _FLASH_FBWC_PAYLOAD, 49152, false> {};
struct ClearControllerConfigTrait : BmicTrait<0x6E, _CLEAR_CONTROLLER_CONFIG, 512, false> {};
// Uses the same structure and default as SetSurfaceStatusTrait, though under 0x70 instead of 0x60.
struct SenseSurfaceStatusTrait : BmicTrait<0x70, _SURFACE_STATUS, 1536, true> {};
struct SenseMNPStatusTrait : BmicTrait<0x72, _MNP_STATUS, 512, false> {};
struct SetRedundantParameterTrait : BmicTrait<0x81, _REDUNDANT_CONTROLLER_PARAMETERS, 512, true> {};
struct SenseRedundantParameterTrait : BmicTrait<0x82, _REDUNDANT_CONTROLLER_PARAMETERS, 512, true> {};
struct DisableOtherControllerTrait : BmicTrait<0x89, BmicRawBlock<512>, 512, false> {};
struct PassThroughSpecialInquiryTrait : BmicTrait<0x92, _PASS_THROUGH_SPECIAL_INQUIRY, 802, false> {};
struct PauseBackgroundActivityTrait : BmicTrait<0x98, BmicRawBlock<512>, 512, false> {};
struct ResumeBackgroundActivityTrait : BmicTrait<0x99, BmicRawBlock<512>, 512, false> {};
// This trait and the next pass identical template arguments and so have the same base class. Only
// the separate derived structs keep them apart; typedefs would make them one type, and a
// specialisation for one would then apply to both.
struct SenseMNPStatisticsTrait : BmicTrait<0xA0, _SENSE_MNP_STATISTICS, 512, false> {};
struct ResetMNPStatisticsTrait : BmicTrait<0xA0, _SENSE_MNP_STATISTICS, 512, false> {};
// Bytes 0xC0 and 0xC1 each serve two structures. The cache status form learns its size from the
// answer, while the LU_CACHE form does not.
struct SetControllerCacheConfigStatusTrait : BmicTrait<0xC0, _CACHE_CONFIG_STATUS, 512, true> {};
struct SetSSDCacheLUNTrait : BmicTrait<0xC0, _LU_CACHE_CREATE, 512, false> {};
struct SenseControllerCacheConfigStatusTrait : BmicTrait<0xC1, _CACHE_CONFIG_STATUS, 512, true> {};
struct SenseSSDCacheLUNTrait : BmicTrait<0xC1, _LU_CACHE_SENSE, 512, false> {};
struct FlushDisableCacheTrait : BmicTrait<0xC2, _FLUSH_DISABLE_CACHE, 512, false> {};
struct CollectBufferTrait : BmicTrait<0xD2, _COLLECT_BUFFER_PAYLOAD, 16384, false> {};
struct FreeCollectedBufferTrait : BmicTrait<0xD3, BmicRawBlock<512>, 512, false> {};
struct LockManagementTrait : BmicTrait<0xD4, _LOCK_MANAGEMENT_BUFFER, 4, false> {};
struct WriteServerNameTrait : BmicTrait<0xD6, BmicRawBlock<2048>, 2048, false> {};
struct ReadServerNameTrait : BmicTrait<0xD7, BmicRawBlock<2048>, 2048, false> {};
struct AcceptMediaExchangeTrait : BmicTrait<0xE0, BmicRawBlock<512>, 512, false> {};
// The erase command and its progress query share _ERASE_STATE, and both need its length field.
struct EraseDriveTrait : BmicTrait<0xE4, _ERASE_STATE, 512, true> {};
struct SenseDriveEraseProgressTrait : BmicTrait<0xE5, _ERASE_STATE, 512, true> {};
struct SetMNPStatisticsTrait : BmicTrait<0xF3, BmicRawBlock<512>, 512, false> {};
struct FlashControllerFirmwareTrait : BmicTrait<0xF7, BmicRawBlock<512>, 512, false> {};
struct InjectFaultTrait : BmicTrait<0xFA, _INJECT_FAULT, 512, false> {};
struct ToggleActiveRomTrait : BmicTrait<0xFC, BmicRawBlock<512>, 512, false> {};
