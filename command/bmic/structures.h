/*
 * Turns the structure catalogue into C++ types at compile time: a macro use yields a struct that
 * is a plain byte array, and a name the catalogue lacks stops the build. The constexpr lookups
 * find a structure by name and then scan its field records, so sizes and offsets can serve in
 * array bounds and static assertions. The types have no named members, so a reader asks for an
 * offset by field name and then takes the integer out of the bytes with ReadLittleEndian.
 */
#pragma once

// The controller structures that travel with BMIC commands, as byte blocks
// sized by the structure table: their layouts live there and nowhere else.
// Readers take field offsets from Dictionary::FindField.

#include <cstdint>
#include <string_view>

#include "dictionary/structure_table.h"

namespace BmicLayout {

// By position in the catalogue: comparing a catalogue address with null is
// not a constant expression for every compiler.
constexpr std::uint32_t StructureSize(std::string_view name)
{
    // A position at or past CatalogueSize means the name was not found. The size is then 0, which
    // the static_assert in the macro below turns into a build error.
    const std::size_t position = Dictionary::detail::StructurePosition(name);
    return position < Dictionary::CatalogueSize ? Dictionary::Catalogue[position].size : 0;
}

// Offset 0 is a valid answer for a first field, so a miss needs its own value. Compare with it
// before doing arithmetic: in 32 bits, kNoField + 4 wraps round to 3.
constexpr std::uint32_t kNoField = 0xFFFFFFFFu;

// An unknown structure and an unknown field give the same kNoField, so the result does not tell
// which name was wrong.
constexpr std::uint32_t FieldOffset(std::string_view structure, std::string_view field)
{
    const std::size_t position = Dictionary::detail::StructurePosition(structure);
    if (position >= Dictionary::CatalogueSize) {
        return kNoField;
    }
    const Dictionary::StructureRecord& record = Dictionary::Catalogue[position];
    for (std::size_t i = 0; i < record.fieldCount; ++i) {
        // Compares the text exactly, case included; the first matching record wins.
        if (field == record.fields[i].name) {
            return record.fields[i].offset;
        }
    }
    return kNoField;
}

// A miss gives 0 here, not kNoField, so the two lookups need different tests for failure.
constexpr std::uint32_t FieldSize(std::string_view structure, std::string_view field)
{
    const std::size_t position = Dictionary::detail::StructurePosition(structure);
    if (position >= Dictionary::CatalogueSize) {
        return 0;
    }
    const Dictionary::StructureRecord& record = Dictionary::Catalogue[position];
    for (std::size_t i = 0; i < record.fieldCount; ++i) {
        if (field == record.fields[i].name) {
            return record.fields[i].size;
        }
    }
    return 0;
}

// Little-endian integers inside a structure.
inline std::uint64_t ReadLittleEndian(const unsigned char* bytes, unsigned int width)
{
    std::uint64_t value = 0;
    // Goes from the highest byte down, with i one above the index so that the unsigned counter can
    // stop at 0. Bytes 34 12 with width 2 give 0x12, then 0x1234. Width 0 gives 0, and a width
    // above 8 shifts the upper bytes out, leaving the lowest eight.
    for (unsigned int i = width; i > 0; --i) {
        value = (value << 8) | bytes[i - 1];
    }
    return value;
}

}  // namespace BmicLayout

// One structure type per table entry: _NAME holds exactly its bytes.
#define ZRN_BMIC_STRUCTURE(NAME)                                                  \
    struct _##NAME {                                                              \
        static constexpr const char* structureName = #NAME;                       \
        unsigned char bytes[BmicLayout::StructureSize(#NAME)];                     \
    };                                                                            \
    static_assert(BmicLayout::StructureSize(#NAME) > 0, "unknown structure " #NAME)

// The name is pasted into the type and also turned into the lookup string, so it must match the
// catalogue's spelling.
ZRN_BMIC_STRUCTURE(IDENTIFY_LOGICAL_DRIVE);
ZRN_BMIC_STRUCTURE(IDENTIFY_CONTROLLER);
ZRN_BMIC_STRUCTURE(LOGICAL_DRIVE_STATUS);
ZRN_BMIC_STRUCTURE(PHYSICAL_DRIVE_STATUS);
ZRN_BMIC_STRUCTURE(MAINTENANCE_OPERATION);
ZRN_BMIC_STRUCTURE(READ_WRITE_BUFFER);
ZRN_BMIC_STRUCTURE(SENSE_DEFERRED_UPDATE_STATUS);
ZRN_BMIC_STRUCTURE(NVRAM_PASS_THROUGH_PAYLOAD);
ZRN_BMIC_STRUCTURE(LOGICAL_DRIVE_CONFIG);
ZRN_BMIC_STRUCTURE(REORDER_LOGICAL_DRIVES);
ZRN_BMIC_STRUCTURE(LABEL_LOGICAL_DRIVE);
ZRN_BMIC_STRUCTURE(SENSE_EXPANSION_ABILITY);
ZRN_BMIC_STRUCTURE(MIRROR_DRIVE_PAIR_INFO);
ZRN_BMIC_STRUCTURE(SURFACE_DELAY);
ZRN_BMIC_STRUCTURE(SURFACE_STATUS);
ZRN_BMIC_STRUCTURE(MNP_DELAY);
ZRN_BMIC_STRUCTURE(CONTROLLER_PARAMETERS);
ZRN_BMIC_STRUCTURE(SENSE_BUS_PARAMETERS);
ZRN_BMIC_STRUCTURE(SUBSYSTEM_PARAMETERS);
ZRN_BMIC_STRUCTURE(EXTERNAL_BOX_PARAMETERS);
ZRN_BMIC_STRUCTURE(FLASH_FBWC_PAYLOAD);
ZRN_BMIC_STRUCTURE(CLEAR_CONTROLLER_CONFIG);
ZRN_BMIC_STRUCTURE(MNP_STATUS);
ZRN_BMIC_STRUCTURE(REDUNDANT_CONTROLLER_PARAMETERS);
ZRN_BMIC_STRUCTURE(PASS_THROUGH_SPECIAL_INQUIRY);
ZRN_BMIC_STRUCTURE(SENSE_MNP_STATISTICS);
ZRN_BMIC_STRUCTURE(CACHE_CONFIG_STATUS);
ZRN_BMIC_STRUCTURE(LU_CACHE_CREATE);
ZRN_BMIC_STRUCTURE(LU_CACHE_SENSE);
ZRN_BMIC_STRUCTURE(FLUSH_DISABLE_CACHE);
ZRN_BMIC_STRUCTURE(COLLECT_BUFFER_PAYLOAD);
ZRN_BMIC_STRUCTURE(LOCK_MANAGEMENT_BUFFER);
ZRN_BMIC_STRUCTURE(ERASE_STATE);
ZRN_BMIC_STRUCTURE(INJECT_FAULT);
ZRN_BMIC_STRUCTURE(ENCRYPTION_LOCAL_KEK_CACHE_ATTRIBUTES);
ZRN_BMIC_STRUCTURE(ENCRYPTION_ROLE_ATTRIBUTES);
ZRN_BMIC_STRUCTURE(ENCRYPTION_PASSWORD_RECOVERY_PARAMS);
ZRN_BMIC_STRUCTURE(ENCRYPTION_PASSWORD_RECOVERY_PARAMS_CHECK);
ZRN_BMIC_STRUCTURE(ENCRYPTION_BOOT_PASSWORD_STATUS);
ZRN_BMIC_STRUCTURE(ENCRYPTION_IKEK_STATUS);
ZRN_BMIC_STRUCTURE(ENCRYPTION_BOOT_STATUS);
ZRN_BMIC_STRUCTURE(ENCRYPTION_PASSWORD_STATUS);
ZRN_BMIC_STRUCTURE(ENCRYPTION_KEY_MANAGER_STATUS);
ZRN_BMIC_STRUCTURE(ENCRYPTION_IKEK);
ZRN_BMIC_STRUCTURE(ENCRYPTION_SERVER_NAME);
ZRN_BMIC_STRUCTURE(ENCRYPTION_PASSWORD);
ZRN_BMIC_STRUCTURE(ENCRYPTION_SET_MODE);
ZRN_BMIC_STRUCTURE(ENCRYPTION_LOCAL_KEK_CACHE);
ZRN_BMIC_STRUCTURE(ENCRYPTION_REKEY);
ZRN_BMIC_STRUCTURE(ENCRYPTION_LOCK_FIRMWARE);
ZRN_BMIC_STRUCTURE(ENCRYPTION_RETURN_TO_FACTORY);
ZRN_BMIC_STRUCTURE(ENCRYPTION_LOCAL_KEK);
ZRN_BMIC_STRUCTURE(ENCRYPTION_VERIFY_PASSWORD);
ZRN_BMIC_STRUCTURE(ENCRYPTION_FOREIGN_LOCAL_KEY_IMPORT);
ZRN_BMIC_STRUCTURE(ENCRYPTION_RESCAN_KEYS);
ZRN_BMIC_STRUCTURE(ENCRYPTION_BOOT_PASSWORD);
ZRN_BMIC_STRUCTURE(ENCRYPTION_UNLOCK_VOLUMES);
ZRN_BMIC_STRUCTURE(ENCRYPTION_ROLE_SERVICES);
ZRN_BMIC_STRUCTURE(ENCRYPTION_ROLE_SERVICES_RESET);

// The data block of a command that names no structure.
template <std::uint32_t Size>
struct BmicRawBlock {
    // With no name there is no field to look up, so a raw block only works in a trait whose
    // LearnsSize is false.
    static constexpr const char* structureName = nullptr;
    unsigned char bytes[Size];
};
