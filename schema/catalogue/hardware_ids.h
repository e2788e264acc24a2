#pragma once

// The identification numbers and product ids of the supported hardware: the
// controller catalogue, the external storage systems and the enclosure
// modules. Constants only, so that the emulated machine (which links none of
// the library) builds its hardware from the same values the library
// recognises. Every number and text here is fictional.

#include <cstddef>
#include <cstdint>

namespace Schema {
namespace HardwareIds {

// PCI vendor identifiers. The maker's boards carry one of its three ids as
// subsystem vendor; two outside chip makers' parts are recognised by their
// own vendor and device id.
constexpr std::uint16_t MakerVendorId = 0x7A31;
constexpr std::uint16_t MakerSecondVendorId = 0x7A3E;
constexpr std::uint16_t PredecessorVendorId = 0x3A6C;
constexpr std::uint16_t ChipsetVendorId = 0x6B47;
constexpr std::uint16_t SasChipVendorId = 0x6B58;

// The number discovery publishes as ATTR_NAME_SUBSYSTEM_ID: vendor in the
// upper half, device or subsystem id in the lower half.
constexpr std::uint32_t PciIdentification(std::uint16_t vendorId, std::uint16_t deviceId)
{
    return (static_cast<std::uint32_t>(vendorId) << 16) | deviceId;
}

// SCSI inquiry product identifications of the external storage systems:
// 16 characters, blank padded, exactly as the systems report them.
constexpr const char ProductMirkosa10[] = "ZX MIRKOSA 10   ";
constexpr const char ProductBaldorin20[] = "ZX BALDORIN 20  ";
constexpr const char ProductDramolin30[] = "ZX DRAMOLIN 30  ";
constexpr const char ProductChalvornL1[] = "ZX CHALVORN L1  ";
constexpr const char ProductChalvornL1S[] = "ZX CHALVORN L1-S";
constexpr const char ProductChalvornL2[] = "ZX CHALVORN L2  ";
constexpr const char ProductChalvornL2S[] = "ZX CHALVORN L2-S";
constexpr const char ProductChalvornS1[] = "ZX CHALVORN S1  ";
constexpr const char ProductChalvornS2[] = "ZX CHALVORN S2  ";
constexpr const char ProductHestrimCl1[] = "ZX HESTRIM CL1  ";
constexpr const char ProductHestrimCl1D[] = "ZX HESTRIM CL1-D";
constexpr const char ProductHestrimCl2[] = "ZX HESTRIM CL2  ";
constexpr const char ProductHestrimCl2D[] = "ZX HESTRIM CL2-D";
constexpr const char ProductHestrimEl1[] = "ZX HESTRIM EL1  ";
constexpr const char ProductHestrimEl2[] = "ZX HESTRIM EL2  ";
constexpr const char ProductHestrimEl2D[] = "ZX HESTRIM EL2-D";

// One row of the controller identification table. A PCI row has a vendor
// id and no product id; a storage-system row has a product id and vendor 0.
struct ControllerIdRow {
    const char* family;     // ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_...
    const char* name;       // ATTR_VALUE_CONTROLLER_NAME_...
    std::uint16_t vendorId; // subsystem vendor (maker's boards) or vendor
    std::uint16_t deviceId; // subsystem id (maker's boards) or device id
    const char* productId;  // nullptr in a PCI row
};

#define ZRN_FAMILY(f) "ATTR_VALUE_CONTROLLER_FIRMWARE_FAMILY_" f
#define ZRN_NAME(n) "ATTR_VALUE_CONTROLLER_NAME_" n

// In the order the catalogue inserts them. One key is listed twice with
// the same name.
inline constexpr ControllerIdRow ControllerIdRows[] = {
    {ZRN_FAMILY("QUARZEL"), ZRN_NAME("QUARZEL"), ChipsetVendorId, 0x2A10, nullptr},
    {ZRN_FAMILY("QUARZEL"), ZRN_NAME("QUARZEL"), MakerVendorId, 0x5101, nullptr},
    {ZRN_FAMILY("QUARZEL"), ZRN_NAME("QUARZEL"), MakerVendorId, 0x5102, nullptr},
    {ZRN_FAMILY("QUARZEL"), ZRN_NAME("QUARZEL"), MakerVendorId, 0x5103, nullptr},
    {ZRN_FAMILY("QUARZEL"), ZRN_NAME("QUARZEL"), MakerVendorId, 0x5104, nullptr},
    {ZRN_FAMILY("QUARZEL"), ZRN_NAME("QUARZEL"), MakerVendorId, 0x5105, nullptr},
    {ZRN_FAMILY("QUARZEL"), ZRN_NAME("QUARZEL"), MakerVendorId, 0x5105, nullptr},

    {ZRN_FAMILY("QUORVEL"), ZRN_NAME("QUORVEL_LSI"), SasChipVendorId, 0x0A51, nullptr},
    {ZRN_FAMILY("QUORVEL"), ZRN_NAME("QUORVEL_LSI"), SasChipVendorId, 0x0A52, nullptr},
    {ZRN_FAMILY("QUORVEL"), ZRN_NAME("QUORVEL_LSI"), SasChipVendorId, 0x0A53, nullptr},
    {ZRN_FAMILY("QUORVEL"), ZRN_NAME("QUORVEL_LSI"), SasChipVendorId, 0x0A54, nullptr},
    {ZRN_FAMILY("QUORVEL"), ZRN_NAME("QUORVEL_LSI"), SasChipVendorId, 0x0A55, nullptr},
    {ZRN_FAMILY("QUORVEL"), ZRN_NAME("QUORVEL_LSI"), MakerVendorId, 0x5111, nullptr},
    {ZRN_FAMILY("QUORVEL"), ZRN_NAME("QUORVEL_LSI"), MakerVendorId, 0x5112, nullptr},
    {ZRN_FAMILY("QUORVEL"), ZRN_NAME("QUORVEL_AHCI"), MakerVendorId, 0x5121, nullptr},
    {ZRN_FAMILY("QUORVEL"), ZRN_NAME("QUORVEL_AHCI"), MakerVendorId, 0x5122, nullptr},
    {ZRN_FAMILY("QUORVEL"), ZRN_NAME("QUORVEL_AHCI"), MakerVendorId, 0x5123, nullptr},

    {ZRN_FAMILY("TASKELIN"), ZRN_NAME("VOSKEN"), MakerVendorId, 0x5201, nullptr},
    {ZRN_FAMILY("TASKELIN"), ZRN_NAME("VELDRIS"), MakerVendorId, 0x5202, nullptr},
    {ZRN_FAMILY("TASKELIN"), ZRN_NAME("BRASSELT"), MakerVendorId, 0x5203, nullptr},
    {ZRN_FAMILY("TASKELIN"), ZRN_NAME("SILVARQ"), MakerVendorId, 0x5204, nullptr},
    {ZRN_FAMILY("TASKELIN"), ZRN_NAME("NOSTRAV"), MakerVendorId, 0x5205, nullptr},
    {ZRN_FAMILY("TASKELIN"), ZRN_NAME("OBELTRA"), MakerVendorId, 0x5206, nullptr},
    {ZRN_FAMILY("TASKELIN"), ZRN_NAME("QUENDRIL"), MakerVendorId, 0x5207, nullptr},
    {ZRN_FAMILY("TASKELIN"), ZRN_NAME("ZENDARO"), MakerVendorId, 0x5208, nullptr},

    {ZRN_FAMILY("KIRTHOLM"), ZRN_NAME("JOSSEL"), MakerVendorId, 0x5301, nullptr},
    {ZRN_FAMILY("KIRTHOLM"), ZRN_NAME("QUILBRO"), MakerVendorId, 0x5302, nullptr},
    {ZRN_FAMILY("KIRTHOLM"), ZRN_NAME("ORVANTE"), MakerVendorId, 0x5303, nullptr},
    {ZRN_FAMILY("KIRTHOLM"), ZRN_NAME("FOSK"), MakerVendorId, 0x5304, nullptr},
    {ZRN_FAMILY("KIRTHOLM"), ZRN_NAME("NOLVISH"), MakerVendorId, 0x5305, nullptr},
    {ZRN_FAMILY("KIRTHOLM"), ZRN_NAME("TENDRIBA"), MakerVendorId, 0x5306, nullptr},
    {ZRN_FAMILY("KIRTHOLM"), ZRN_NAME("YORVA"), MakerVendorId, 0x5307, nullptr},
    {ZRN_FAMILY("KIRTHOLM"), ZRN_NAME("GORMISH"), MakerVendorId, 0x5308, nullptr},
    {ZRN_FAMILY("KIRTHOLM"), ZRN_NAME("TALVENE"), MakerVendorId, 0x5309, nullptr},
    {ZRN_FAMILY("KIRTHOLM"), ZRN_NAME("GORMISH"), MakerVendorId, 0x530A, nullptr},

    {ZRN_FAMILY("OPHELRA"), ZRN_NAME("WALMIRO"), MakerVendorId, 0x5401, nullptr},
    {ZRN_FAMILY("OPHELRA"), ZRN_NAME("VRENTIC"), MakerVendorId, 0x5402, nullptr},
    {ZRN_FAMILY("OPHELRA"), ZRN_NAME("FOLVANE"), MakerVendorId, 0x5403, nullptr},
    {ZRN_FAMILY("OPHELRA"), ZRN_NAME("LUMPRIX"), MakerVendorId, 0x5404, nullptr},
    {ZRN_FAMILY("OPHELRA"), ZRN_NAME("DORBISH"), MakerVendorId, 0x5405, nullptr},
    {ZRN_FAMILY("OPHELRA"), ZRN_NAME("PRELLIQ"), MakerVendorId, 0x5406, nullptr},
    {ZRN_FAMILY("OPHELRA"), ZRN_NAME("TORESKA"), MakerVendorId, 0x5407, nullptr},

    {ZRN_FAMILY("MORVATHE"), ZRN_NAME("BRISSEL"), MakerVendorId, 0x5501, nullptr},
    {ZRN_FAMILY("MORVATHE"), ZRN_NAME("ORNIVAX"), MakerVendorId, 0x5502, nullptr},
    {ZRN_FAMILY("MORVATHE"), ZRN_NAME("CRASLO"), MakerVendorId, 0x5503, nullptr},
    {ZRN_FAMILY("MORVATHE"), ZRN_NAME("OSTRAVEN"), MakerVendorId, 0x5504, nullptr},
    {ZRN_FAMILY("MORVATHE"), ZRN_NAME("TILVEROK"), MakerVendorId, 0x5505, nullptr},

    {ZRN_FAMILY("SAS"), ZRN_NAME("FARNOST"), MakerVendorId, 0x5601, nullptr},
    {ZRN_FAMILY("SAS"), ZRN_NAME("GOVRANT"), MakerVendorId, 0x5602, nullptr},

    {ZRN_FAMILY("MORVATHE"), ZRN_NAME("DEVORIK"), MakerVendorId, 0x5506, nullptr},

    {ZRN_FAMILY("WISPERAN"), ZRN_NAME("PLUMVEK"), MakerVendorId, 0x5701, nullptr},
    {ZRN_FAMILY("WISPERAN"), ZRN_NAME("ISKELD"), MakerVendorId, 0x5702, nullptr},

    {ZRN_FAMILY("QUARZEL"), ZRN_NAME("ICH10R_AHCI_SOFTWARE_RAID"), MakerVendorId, 0x5106, nullptr},

    {ZRN_FAMILY("PARALLEL_SCSI"), ZRN_NAME("WENBARIK"), PredecessorVendorId, 0x4001, nullptr},
    {ZRN_FAMILY("PARALLEL_SCSI"), ZRN_NAME("HALVORIQ"), PredecessorVendorId, 0x4002, nullptr},
    {ZRN_FAMILY("PARALLEL_SCSI"), ZRN_NAME("MUNDAVE"), PredecessorVendorId, 0x4003, nullptr},
    {ZRN_FAMILY("PARALLEL_SCSI"), ZRN_NAME("PELVORN"), PredecessorVendorId, 0x4004, nullptr},
    {ZRN_FAMILY("PARALLEL_SCSI"), ZRN_NAME("UMBRIKEL"), PredecessorVendorId, 0x4005, nullptr},
    {ZRN_FAMILY("PARALLEL_SCSI"), ZRN_NAME("MARDEK"), PredecessorVendorId, 0x4011, nullptr},
    {ZRN_FAMILY("PARALLEL_SCSI"), ZRN_NAME("MARDEK"), PredecessorVendorId, 0x4012, nullptr},
    {ZRN_FAMILY("PARALLEL_SCSI"), ZRN_NAME("MARDEK"), PredecessorVendorId, 0x4013, nullptr},
    {ZRN_FAMILY("PARALLEL_SCSI"), ZRN_NAME("MARDEK"), PredecessorVendorId, 0x4014, nullptr},
    {ZRN_FAMILY("PARALLEL_SCSI"), ZRN_NAME("MARDEK"), PredecessorVendorId, 0x4015, nullptr},
    {ZRN_FAMILY("PARALLEL_SCSI"), ZRN_NAME("MARDEK"), PredecessorVendorId, 0x4016, nullptr},
    {ZRN_FAMILY("PARALLEL_SCSI"), ZRN_NAME("BRAMOSK"), PredecessorVendorId, 0x4021, nullptr},
    {ZRN_FAMILY("PARALLEL_SCSI"), ZRN_NAME("TAVELLIN"), PredecessorVendorId, 0x4022, nullptr},
    {ZRN_FAMILY("PARALLEL_SCSI"), ZRN_NAME("TREVIK"), PredecessorVendorId, 0x4023, nullptr},
    {ZRN_FAMILY("PARALLEL_SCSI"), ZRN_NAME("SORNEVA"), PredecessorVendorId, 0x4024, nullptr},

    {ZRN_FAMILY("KVT"), ZRN_NAME("BALDORIN"), 0, 0, ProductBaldorin20},
    {ZRN_FAMILY("KVT"), ZRN_NAME("DRAMOLIN"), 0, 0, ProductDramolin30},
    {ZRN_FAMILY("KVT_GILDRAN"), ZRN_NAME("CHALVORN_SAS"), 0, 0, ProductChalvornL1},
    {ZRN_FAMILY("KVT_GILDRAN"), ZRN_NAME("CHALVORN_SAS"), 0, 0, ProductChalvornL2},
    {ZRN_FAMILY("KVT_GILDRAN"), ZRN_NAME("CHALVORN_SAS"), 0, 0, ProductChalvornS1},
    {ZRN_FAMILY("KVT"), ZRN_NAME("HESTRIM_CL"), 0, 0, ProductHestrimCl1},
    {ZRN_FAMILY("KVT"), ZRN_NAME("HESTRIM_CL"), 0, 0, ProductHestrimCl1D},
    {ZRN_FAMILY("KVT"), ZRN_NAME("HESTRIM_CL"), 0, 0, ProductHestrimCl2},
    {ZRN_FAMILY("KVT"), ZRN_NAME("HESTRIM_CL"), 0, 0, ProductHestrimCl2D},
    {ZRN_FAMILY("KVT"), ZRN_NAME("HESTRIM_EL"), 0, 0, ProductHestrimEl1},
    {ZRN_FAMILY("KVT"), ZRN_NAME("HESTRIM_EL"), 0, 0, ProductHestrimEl2},
    {ZRN_FAMILY("KVT"), ZRN_NAME("HESTRIM_EL"), 0, 0, ProductHestrimEl2D},
    {ZRN_FAMILY("KVT_GILDRAN"), ZRN_NAME("WOMBREL"), MakerSecondVendorId, 0x6001, nullptr},
    {ZRN_FAMILY("KVT_GILDRAN"), ZRN_NAME("WOMBREL"), MakerSecondVendorId, 0x6002, nullptr},
    {ZRN_FAMILY("KVT_GILDRAN"), ZRN_NAME("TORMANT_4I_4E"), MakerSecondVendorId, 0x6011, nullptr},
    {ZRN_FAMILY("KVT_GILDRAN"), ZRN_NAME("TORMANT_4I_4E_ENCRYPTING"), MakerSecondVendorId, 0x6012, nullptr},
    {ZRN_FAMILY("KVT_GILDRAN"), ZRN_NAME("PIXOREN"), MakerSecondVendorId, 0x6021, nullptr},
    {ZRN_FAMILY("KVT_GILDRAN"), ZRN_NAME("PIXOREN_ENCRYPTING"), MakerSecondVendorId, 0x6022, nullptr},
    {ZRN_FAMILY("KVT_GILDRAN"), ZRN_NAME("GRISMONT"), MakerSecondVendorId, 0x6031, nullptr},
    {ZRN_FAMILY("KVT_GILDRAN"), ZRN_NAME("TORMANT_8E"), MakerSecondVendorId, 0x6041, nullptr},
    {ZRN_FAMILY("KVT_GILDRAN"), ZRN_NAME("TORMANT_8E_ENCRYPTING"), MakerSecondVendorId, 0x6042, nullptr},

    {ZRN_FAMILY("KIRTHOLM"), ZRN_NAME("REBSIN"), MakerVendorId, 0x530B, nullptr},
    {ZRN_FAMILY("KIRTHOLM"), ZRN_NAME("KULDA"), MakerVendorId, 0x530C, nullptr},

    {ZRN_FAMILY("DENTRAVA"), ZRN_NAME("V318I"), MakerSecondVendorId, 0x7001, nullptr},
    {ZRN_FAMILY("DENTRAVA"), ZRN_NAME("V718M"), MakerSecondVendorId, 0x7002, nullptr},
    {ZRN_FAMILY("DENTRAVA"), ZRN_NAME("Q612I"), MakerSecondVendorId, 0x7003, nullptr},
    {ZRN_FAMILY("DENTRAVA"), ZRN_NAME("V518I"), MakerSecondVendorId, 0x7004, nullptr},
    {ZRN_FAMILY("DENTRAVA"), ZRN_NAME("V818I"), MakerSecondVendorId, 0x7005, nullptr},
    {ZRN_FAMILY("DENTRAVA"), ZRN_NAME("V518"), MakerSecondVendorId, 0x7006, nullptr},
    {ZRN_FAMILY("DENTRAVA"), ZRN_NAME("V519"), MakerSecondVendorId, 0x7007, nullptr},
    {ZRN_FAMILY("DENTRAVA"), ZRN_NAME("V316"), MakerSecondVendorId, 0x7008, nullptr},
    {ZRN_FAMILY("DENTRAVA"), ZRN_NAME("V819"), MakerSecondVendorId, 0x7009, nullptr},
    {ZRN_FAMILY("DENTRAVA"), ZRN_NAME("Q612"), MakerSecondVendorId, 0x700A, nullptr},
    {ZRN_FAMILY("DENTRAVA"), ZRN_NAME("Q613"), MakerSecondVendorId, 0x700B, nullptr},
    {ZRN_FAMILY("DENTRAVA"), ZRN_NAME("Q614"), MakerSecondVendorId, 0x700C, nullptr},

    {ZRN_FAMILY("VELTOSK"), ZRN_NAME("VELTOSK"), MakerSecondVendorId, 0x7101, nullptr},
};

#undef ZRN_FAMILY
#undef ZRN_NAME

constexpr std::size_t ControllerIdRowCount = sizeof(ControllerIdRows) / sizeof(ControllerIdRows[0]);

// The controller of the built-in emulated machine: a KIRTHOLM-family model
// that the front end lets discovery keep.
constexpr std::uint16_t DefaultEmulatedControllerVendorId = MakerVendorId;
constexpr std::uint16_t DefaultEmulatedControllerSubsystemId = 0x5303;
constexpr std::uint32_t DefaultEmulatedControllerId =
    PciIdentification(DefaultEmulatedControllerVendorId, DefaultEmulatedControllerSubsystemId);
constexpr const char DefaultEmulatedControllerName[] = "ATTR_VALUE_CONTROLLER_NAME_ORVANTE";

// Product identification to storage-system name, for the table that
// discovery of external storage systems consults.
struct StorageSystemProductRow {
    const char* productId;
    const char* systemName; // ATTR_VALUE_STORAGE_SYSTEM_NAME_...
};

inline constexpr StorageSystemProductRow StorageSystemProductRows[] = {
    {ProductMirkosa10, "ATTR_VALUE_STORAGE_SYSTEM_NAME_MIRKOSA"},
    {ProductBaldorin20, "ATTR_VALUE_STORAGE_SYSTEM_NAME_BALDORIN"},
    {ProductDramolin30, "ATTR_VALUE_STORAGE_SYSTEM_NAME_DRAMOLIN"},
    {ProductChalvornL1, "ATTR_VALUE_STORAGE_SYSTEM_NAME_CHALVORN_SAS_LFF"},
    {ProductChalvornL1S, "ATTR_VALUE_STORAGE_SYSTEM_NAME_CHALVORN_SAS_LFF"},
    {ProductChalvornL2, "ATTR_VALUE_STORAGE_SYSTEM_NAME_CHALVORN_SAS_LFF"},
    {ProductChalvornL2S, "ATTR_VALUE_STORAGE_SYSTEM_NAME_CHALVORN_SAS_LFF"},
    {ProductChalvornS1, "ATTR_VALUE_STORAGE_SYSTEM_NAME_CHALVORN_SAS_SFF"},
    {ProductChalvornS2, "ATTR_VALUE_STORAGE_SYSTEM_NAME_CHALVORN_SAS_SFF"},
    {ProductHestrimCl1, "ATTR_VALUE_STORAGE_SYSTEM_NAME_HESTRIM_CL"},
    {ProductHestrimCl1D, "ATTR_VALUE_STORAGE_SYSTEM_NAME_HESTRIM_CL"},
    {ProductHestrimCl2, "ATTR_VALUE_STORAGE_SYSTEM_NAME_HESTRIM_CL"},
    {ProductHestrimCl2D, "ATTR_VALUE_STORAGE_SYSTEM_NAME_HESTRIM_CL"},
    {ProductHestrimEl1, "ATTR_VALUE_STORAGE_SYSTEM_NAME_HESTRIM_EL"},
    {ProductHestrimEl2, "ATTR_VALUE_STORAGE_SYSTEM_NAME_HESTRIM_EL"},
    {ProductHestrimEl2D, "ATTR_VALUE_STORAGE_SYSTEM_NAME_HESTRIM_EL"},
};

constexpr std::size_t StorageSystemProductRowCount =
    sizeof(StorageSystemProductRows) / sizeof(StorageSystemProductRows[0]);

// Enclosure module families: the canonical product ids under which the
// enclosure firmware tables know a group of modules. Internal and external
// I/O modules of a storage system are recognised by their "IE " and "EE "
// prefixes as well as by the source ids below.
constexpr const char ModuleInternalIo[] = "IE ZX IOM 6G    ";
constexpr const char ModuleExternalIo[] = "EE ZX IOM 6G    ";
constexpr const char ModuleStorageServer[] = "ZX SRV MODULE   ";
constexpr const char ModuleStorageBlade[] = "ZX BLADESM"; // 10 characters, not padded
constexpr const char ModuleDiskEnclosureA[] = "ZX DISK ENCL A  ";
constexpr const char ModuleDiskEnclosureB[] = "ZX DISK ENCL B  ";

struct EnclosureModuleRow {
    const char* productId; // as the module reports it, 16 characters
    const char* familyId;  // one of the canonical ids above
};

// Compared in this order; the first exact match gives the family.
inline constexpr EnclosureModuleRow EnclosureModuleRows[] = {
    {"ZX EVAL IOM I1  ", ModuleInternalIo},
    {"ZX EVAL IOM I2  ", ModuleInternalIo},
    {"ZX EVAL IOM E1  ", ModuleExternalIo},
    {"ZX SRV MOD 1.01 ", ModuleStorageServer},
    {"ZX SRV MOD 1.02 ", ModuleStorageServer},
    {"ZX SRV MOD 1.03 ", ModuleStorageServer},
    {"ZX BLADE SM 100 ", ModuleStorageBlade},
    {"ZX BLADE SM 200 ", ModuleStorageBlade},
    {"ZX BLADE SM 300 ", ModuleStorageBlade},
    {"ZX DE-A 12 LFF  ", ModuleDiskEnclosureA},
    {"ZX DE-A 24 SFF  ", ModuleDiskEnclosureA},
    {"ZX DE-A 25 SFF  ", ModuleDiskEnclosureA},
    {"ZX DE-A 60 LFF  ", ModuleDiskEnclosureA},
    {"ZX DE-A 70 SFF  ", ModuleDiskEnclosureA},
    {"ZX DE-B 12 LFF  ", ModuleDiskEnclosureB},
    {"ZX DE-B 24 SFF  ", ModuleDiskEnclosureB},
};

constexpr std::size_t EnclosureModuleRowCount = sizeof(EnclosureModuleRows) / sizeof(EnclosureModuleRows[0]);

// How the processor of each enclosure product takes its firmware, by its
// flash key (the product id, or the family id above for the products that
// share firmware). Modes: 0x07 WRITE BUFFER mode 7; 0x0E mode 0x0E chunks;
// 0xEF mode 0x0E, then activation (mode 0x0F), reset and rediscovery.
struct FlashProductRow {
    const char* key;
    std::uint8_t flashMode;
    std::uint32_t chunkSize;
    std::uint32_t resetWaitMs;
    std::uint8_t waitAfterFailedFlash;
    std::uint8_t parallelLimit;
    float minimumRevision;  // 0: no minimum
};

constexpr const char FlashDenseD1[] = "ZX DENSE D1     ";
constexpr const char FlashDenseD2[] = "ZX DENSE D2     ";
constexpr const char FlashServerStorage[] = "ZX SRV STORAGE  ";
constexpr const char FlashBladePassThrough[] = "ZX BLADE PT 3G  ";
constexpr const char FlashBladeSwitch3G[] = "ZX BLADE SW 3G  ";
constexpr const char FlashBladeSwitch6G[] = "ZX BLADE SW 6G  ";
constexpr const char FlashStorageBlade12[] = "ZX BLADE SB12   ";
constexpr const char FlashDriveCage14[] = "ZX CAGE 14      ";
constexpr const char FlashDriveEnclosure11[] = "ZX DRIVE ENCL 11";

inline constexpr FlashProductRow FlashProductRows[] = {
    {"ZX RAID CTRL A1 ", 0x07, 0, 0, 0, 1, 1.0f},
    {"ZX CTRL EXP INT ", 0x0E, 4096, 0, 0, 1, 0.02f},
    {"ZX MODSTOR E1   ", 0xEF, 0, 135000, 0, 255, 1.2f},
    {"ZX MODSTOR E2   ", 0xEF, 0, 135000, 0, 255, 1.2f},
    {FlashStorageBlade12, 0xEF, 0, 135000, 1, 1, 0.02f},
    {"ZX BKPL 25 SFF  ", 0xEF, 0, 135000, 1, 1, 0.02f},
    {"ZX BKPL 2       ", 0xEF, 0, 255000, 1, 1, 0.02f},
    {FlashDriveCage14, 0xEF, 0, 135000, 1, 1, 0.02f},
    {"ZX SERVER S9    ", 0xEF, 0, 135000, 1, 1, 1.2f},
    {FlashBladePassThrough, 0xEF, 0, 135000, 0, 255, 0.02f},
    {FlashDriveEnclosure11, 0xEF, 0, 375000, 0, 255, 0.02f},
    {"ZX SAS EXP CARD ", 0x0E, 256, 0, 0, 255, 0.02f},
    {FlashBladeSwitch3G, 0x0E, 4096, 0, 0, 255, 0.02f},
    {FlashBladeSwitch6G, 0x0E, 4096, 0, 0, 255, 0.02f},
    {FlashDenseD1, 0xEF, 0, 135000, 0, 255, 0.02f},
    {FlashDenseD2, 0xEF, 0, 135000, 0, 255, 0.02f},
    {ModuleInternalIo, 0xEF, 0, 135000, 0, 255, 0.02f},
    {ModuleExternalIo, 0xEF, 0, 135000, 0, 255, 0.02f},
    {"ZX BKPL G9 A    ", 0xEF, 0, 135000, 1, 255, 0.02f},
    {"ZX BKPL G9 B    ", 0xEF, 0, 135000, 1, 255, 0.02f},
    {"ZX BKPL G9 C    ", 0xEF, 0, 135000, 1, 255, 0.02f},
    {"ZX BKPL G9 D    ", 0xEF, 0, 135000, 1, 255, 0.02f},
    {"ZX BKPL G9 E    ", 0xEF, 0, 135000, 1, 255, 0.02f},
    {"ZX BKPL G9 F    ", 0xEF, 0, 135000, 1, 255, 0.02f},
    {"ZX BKPL G9 G    ", 0xEF, 0, 135000, 1, 255, 0.02f},
    {ModuleStorageServer, 0xEF, 0, 135000, 0, 255, 0.02f},
    {ModuleStorageBlade, 0xEF, 0, 135000, 0, 255, 0.02f},
    {ModuleDiskEnclosureA, 0xEF, 0, 135000, 0, 255, 0.0f},
    {ModuleDiskEnclosureB, 0xEF, 0, 135000, 0, 255, 0.01f},
    {FlashServerStorage, 0xEF, 0, 135000, 0, 255, 0.01f},
};

constexpr std::size_t FlashProductRowCount = sizeof(FlashProductRows) / sizeof(FlashProductRows[0]);
static_assert(FlashProductRowCount == 30, "thirty flash products");

// The products whose mode 0x0E download goes as binary chunks; every other
// 0xEF product takes S-record text. One of them is a 0x0E row.
inline constexpr const char* SepBinaryDownloadProducts[] = {
    "ZX MODSTOR E1   ", "ZX MODSTOR E2   ", FlashStorageBlade12, "ZX BKPL 25 SFF  ", "ZX BKPL 2       ",
    FlashDriveCage14,   "ZX SERVER S9    ", FlashBladePassThrough, FlashDriveEnclosure11, FlashDenseD1,
    FlashDenseD2,       ModuleInternalIo,   ModuleExternalIo,   "ZX BKPL G9 A    ", "ZX BKPL G9 B    ",
    "ZX BKPL G9 C    ", "ZX BKPL G9 D    ", "ZX BKPL G9 E    ", "ZX SAS EXP CARD ",
};
static_assert(sizeof(SepBinaryDownloadProducts) / sizeof(SepBinaryDownloadProducts[0]) == 19, "19 products");

// Processors found again after their reset by their product id.
inline constexpr const char* SepProductIdentityProducts[] = {FlashStorageBlade12, FlashDriveCage14};

// The product whose processor's WWID differs by 8 in its last byte on either
// side of firmware revision 1.42.
constexpr const char SepShiftedWwidProduct[] = "ZX DRIVE ENCL 11";

// Dense enclosures (batches of 8 by default, a pause before the reset) and
// blade interconnects (flashed in device-number order).
inline constexpr const char* SepDenseEnclosureProducts[] = {FlashDenseD1, FlashDenseD2, ModuleStorageServer,
                                                            FlashServerStorage};
inline constexpr const char* SepBladeInterconnectProducts[] = {FlashBladePassThrough, FlashBladeSwitch3G,
                                                               FlashBladeSwitch6G};

// Disk enclosures whose processor tells the firmware versions of the
// enclosure's parts, by the processor's product id without its blanks: the
// first through READ BUFFER (buffer 0xD0), the second through RECEIVE
// DIAGNOSTIC RESULTS pages 1 and 7.
inline constexpr const char* SepComponentVersionProducts[] = {
    "ZX DE-V1 12 LFF",
    "ZX DE-V1 24 SFF",
    "ZX DE-V1 48 SFF",
};
inline constexpr const char* SepDiagnosticVersionProducts[] = {
    "ZX DE-V2 24 SFF",
};

// Enclosure processors whose firmware offers drive zoning (from revision
// 3.1) and a configuration mode (from revision 2.0), by their product id as
// the processor reports it, 16 characters.
inline constexpr const char* SepZoningProducts[] = {
    "ZX SEP ZONE 12G ",
    "ZX SEP ZONE 24G ",
    "ZX DE-A EXP SEP ",
};
inline constexpr const char* SepConfigurationModeProducts[] = {
    "ZX SEP CFG 12G  ",
    "ZX DE-B EXP SEP ",
};

// Drive cages (SCSI inquiry product ids, 16 characters) whose storage
// enclosure takes a new chassis serial number: one model that serves alone
// (group A), and two models that serve together, each known by two
// spellings (groups B and C). Drive-cage discovery knows them by their
// "NORVEXAL" prefix.
inline constexpr const char* SerialCageGroupA[] = {"NORVEXAL CGC SA "};
inline constexpr const char* SerialCageGroupB[] = {"NORVEXAL CGC SB ", "NORVEXAL CGC-SB "};
inline constexpr const char* SerialCageGroupC[] = {"NORVEXAL CG8 SC ", "NORVEXAL CG8-SC "};

namespace Detail {

constexpr std::size_t Length(const char* text)
{
    std::size_t n = 0;
    while (text[n] != '\0')
        ++n;
    return n;
}

constexpr bool Same(const char* a, const char* b)
{
    std::size_t i = 0;
    while (a[i] != '\0' && a[i] == b[i])
        ++i;
    return a[i] == b[i];
}

constexpr bool StartsWith(const char* text, const char* prefix)
{
    std::size_t i = 0;
    while (prefix[i] != '\0' && text[i] == prefix[i])
        ++i;
    return prefix[i] == '\0';
}

constexpr bool ProductIdsWellFormed()
{
    for (const ControllerIdRow& row : ControllerIdRows) {
        if ((row.productId == nullptr) == (row.vendorId == 0))
            return false;
        if (row.productId != nullptr && Length(row.productId) != 16)
            return false;
    }
    for (const StorageSystemProductRow& row : StorageSystemProductRows) {
        if (Length(row.productId) != 16)
            return false;
    }
    for (const EnclosureModuleRow& row : EnclosureModuleRows) {
        // A source id with an I/O-module prefix would never reach the table.
        if (Length(row.productId) != 16 || StartsWith(row.productId, "IE ") || StartsWith(row.productId, "EE "))
            return false;
    }
    return true;
}

// Two rows with one key must agree on the name (the table keeps the last).
constexpr bool KeysAgree()
{
    for (std::size_t i = 0; i < ControllerIdRowCount; ++i) {
        for (std::size_t j = i + 1; j < ControllerIdRowCount; ++j) {
            const ControllerIdRow& a = ControllerIdRows[i];
            const ControllerIdRow& b = ControllerIdRows[j];
            const bool sameKey = a.productId == nullptr
                                     ? b.productId == nullptr && a.vendorId == b.vendorId && a.deviceId == b.deviceId
                                     : b.productId != nullptr && Same(a.productId, b.productId);
            if (sameKey && !Same(a.name, b.name))
                return false;
        }
    }
    return true;
}

} // namespace Detail

static_assert(Detail::ProductIdsWellFormed(), "product ids are 16 characters and rows have one key form");
static_assert(Detail::KeysAgree(), "one identification gives one controller name");
static_assert(Detail::StartsWith(ModuleInternalIo, "IE ") && Detail::Length(ModuleInternalIo) == 16 &&
                  Detail::StartsWith(ModuleExternalIo, "EE ") && Detail::Length(ModuleExternalIo) == 16,
              "the I/O-module family ids carry their prefixes");
static_assert(Detail::Length(ModuleStorageServer) == 16 && Detail::Length(ModuleDiskEnclosureA) == 16 &&
                  Detail::Length(ModuleDiskEnclosureB) == 16,
              "the other family ids are padded product ids");
static_assert(Detail::Length(ModuleStorageBlade) == 10, "the storage-blade family id is 10 characters");
static_assert(Detail::Length(SepZoningProducts[0]) == 16 && Detail::Length(SepZoningProducts[1]) == 16 &&
                  Detail::Length(SepZoningProducts[2]) == 16 && Detail::Length(SepConfigurationModeProducts[0]) == 16 &&
                  Detail::Length(SepConfigurationModeProducts[1]) == 16,
              "enclosure-processor product ids are 16 characters");
static_assert(Detail::Length(SerialCageGroupA[0]) == 16 && Detail::Length(SerialCageGroupB[0]) == 16 &&
                  Detail::Length(SerialCageGroupB[1]) == 16 && Detail::Length(SerialCageGroupC[0]) == 16 &&
                  Detail::Length(SerialCageGroupC[1]) == 16,
              "drive-cage product ids are 16 characters");

} // namespace HardwareIds
} // namespace Schema
