/*
 * Checks the constant catalogue of structure layouts against tables written out by hand and
 * against its own inner rules. One table repeats names, sizes and field counts by position,
 * another lists the permitted holes, and a third pins single fields. The tests walk the records in
 * order to prove that fields follow each other without overlap, that type texts fit the byte sizes
 * and that names are unique and short enough for the registry. The lookup functions are then tried
 * at run time and at compile time. No test changes any data, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <string_view>

#include "dictionary/structure_table.h"

namespace StructureTableTestFile {

namespace {

using Dictionary::Catalogue;
using Dictionary::FieldRecord;
using Dictionary::FindField;
using Dictionary::FindStructure;
using Dictionary::StructureRecord;

// Position, name, total size and field count of every structure, as the
// layout headings give them; kept apart from the rows so a lost or doubled row
// or a mistyped size shows.
struct Heading {
    const char* name;
    std::uint32_t size;
    std::size_t fieldCount;
};

// Rows are matched with the catalogue by position, not by name, so a new structure needs its row
// at the same place. The totals of 103 structures and 1332 fields checked further down have to
// follow as well.
constexpr Heading Headings[] = {
    {"NO_PAYLOAD", 512, 1},
    {"DUMMY_PAYLOAD", 512, 1},
    {"CHAR_PAYLOAD", 512, 1},
    {"CLP_PASS_THROUGH_BUFFER", 4352, 2},
    {"ERASE_STATE", 512, 9},
    {"PHYSICAL_DRIVE_ERROR_LOG_ENTRY", 20, 12},
    {"PARALLEL_SCSI_PHYSICAL_DRIVE_ERROR_LOG", 512, 7},
    {"SERIAL_SCSI_PHYSICAL_DRIVE_ERROR_LOG", 1536, 7},
    {"SENSE_MNP_STATISTICS", 512, 44},
    {"SENSE_MNP_THRESHOLDS", 160, 37},
    {"SENSE_MNP_VIOLATIONS", 512, 6},
    {"MNP_PARAMETER_CONTROL", 128, 44},
    {"MIRROR_DRIVE_PAIR_INFO", 1024, 6},
    {"READ_WRITE_BUFFER", 512, 1},
    {"LOCK_MANAGEMENT_BUFFER", 4, 1},
    {"COLLECT_BUFFER_PAYLOAD", 16384, 1},
    {"NVRAM_PASS_THROUGH_PAYLOAD", 256, 1},
    {"FLASH_FBWC_PAYLOAD", 49152, 1},
    {"CLEAR_CONTROLLER_CONFIG", 512, 3},
    {"DDFF_STATUS", 44, 17},
    {"DDFF_REQUEST", 112, 13},
    {"SENSE_DEFERRED_UPDATE_STATUS", 156, 2},
    {"FLASH_DRIVE_FENNOLT_PAYLOAD", 32768, 1},
    {"INJECT_FAULT", 512, 15},
    {"MARK_BAD_SECTOR", 8, 4},
    {"MESSAGE", 256, 1},
    {"REDUNDANT_CONTROLLER_PARAMETERS", 512, 30},
    {"MNP_DELAY", 512, 2},
    {"FLUSH_DISABLE_CACHE", 512, 2},
    {"LABEL_LOGICAL_DRIVE", 512, 3},
    {"REORDER_LOGICAL_DRIVES", 512, 6},
    {"SURFACE_ANALYSIS_SETTINGS", 64, 24},
    {"SURFACE_STATUS", 1536, 35},
    {"MNP_STATUS", 512, 4},
    {"SURFACE_DELAY", 512, 2},
    {"IDENTIFY_CONTROLLER", 512, 93},
    {"CONTROLLER_PARAMETERS", 512, 43},
    {"TRANSFER_DATA", 5, 3},
    {"CACHE_CONFIG_STATUS", 512, 41},
    {"LU_CACHE_SENSE", 512, 12},
    {"LU_CACHE_CREATE", 512, 12},
    {"LU_CACHE_STATS", 512, 18},
    {"LU_CACHE_RAM_INFO", 512, 29},
    {"ENCRYPTION_SET_MODE", 512, 4},
    {"ENCRYPTION_RETURN_TO_FACTORY", 512, 5},
    {"ENCRYPTION_LOCK_FIRMWARE", 512, 4},
    {"ENCRYPTION_PASSWORD", 512, 5},
    {"ENCRYPTION_VERIFY_PASSWORD", 512, 3},
    {"ENCRYPTION_LOCAL_KEK", 512, 4},
    {"ENCRYPTION_IKEK", 512, 4},
    {"ENCRYPTION_REKEY", 512, 5},
    {"ENCRYPTION_PASSWORD_RECOVERY", 512, 2},
    {"ENCRYPTION_GET_KEY", 512, 2},
    {"ENCRYPTION_GET_SERVER", 512, 2},
    {"ENCRYPTION_PASSWORD_RECOVERY_PARAMS", 512, 5},
    {"ENCRYPTION_PASSWORD_RECOVERY_PARAMS_CHECK", 512, 3},
    {"ENCRYPTION_SERVER_NAME", 512, 2},
    {"ENCRYPTION_RESCAN_KEYS", 512, 1},
    {"ENCRYPTION_BOOT_PASSWORD", 512, 4},
    {"ENCRYPTION_UNLOCK_VOLUMES", 4096, 3},
    {"ENCRYPTION_FOREIGN_LOCAL_KEY_IMPORT", 512, 4},
    {"ENCRYPTION_BOOT_PASSWORD_STATUS", 512, 2},
    {"ENCRYPTION_BOOT_STATUS", 512, 3},
    {"ENCRYPTION_PASSWORD_STATUS", 512, 6},
    {"ENCRYPTION_KEY_MANAGER_STATUS", 512, 3},
    {"ENCRYPTION_IKEK_STATUS", 512, 4},
    {"ENCRYPTION_LOCAL_KEK_CACHE_ATTRIBUTES", 512, 9},
    {"ENCRYPTION_LOCAL_KEK_CACHE", 512, 6},
    {"ENCRYPTION_ROLE_SERVICES", 512, 5},
    {"ENCRYPTION_ROLE_SERVICES_RESET", 512, 3},
    {"ENCRYPTION_ROLE_ATTRIBUTES", 512, 32},
    {"DRIVE_PARAM_TABLE", 16, 12},
    {"LOGICAL_DRIVE_CONFIG", 512, 70},
    {"IDENTIFY_LOGICAL_DRIVE", 512, 12},
    {"LOGICAL_DRIVE_STATUS", 1536, 46},
    {"PHYSICAL_DRIVE_STATUS", 2048, 79},
    {"MAINTENANCE_OPERATION", 512, 8},
    {"FAIL_PHYSICAL_DRIVE_OPERATION", 512, 2},
    {"RESET_SCSI_DEVICE_OPERATION", 512, 3},
    {"PHYSICAL_PORT_INFO", 12, 3},
    {"ADDITIONAL_PHYSICAL_PORT_INFO", 32, 2},
    {"MANAGED_CABLE_INFO", 40, 5},
    {"SUBSYSTEM_PARAMETERS", 1600, 39},
    {"BOX_INQUIRY_DATA", 36, 10},
    {"ALARM_STRUCTURE", 21, 5},
    {"SENSE_BUS_PARAMETERS", 1024, 67},
    {"EXTERNAL_BOX_PARAMETERS", 512, 10},
    {"VOLUME_PROFILE_DATA", 1740, 9},
    {"VOLUME_PROFILE_DATA_TOTAL", 24368, 3},
    {"SENSE_EXPANSION_ABILITY", 512, 8},
    {"SCSI_STANDARD_INQUIRY_DATA", 256, 7},
    {"SCSI_DEVICE_INFORMATION", 256, 6},
    {"SCSI_ZENTIQ_INQUIRY_DATA", 256, 5},
    {"PASS_THROUGH_SPECIAL_INQUIRY", 802, 25},
    {"NOTIFY_ON_EVENT", 512, 14},
    {"LOCAL_NVRAM_ERROR", 12, 5},
    {"SORNEVA_LOCAL_NVRAM", 1024, 14},
    {"TREVIK_LOCAL_NVRAM", 1024, 15},
    {"PANOVEK_LOCAL_NVRAM", 1024, 25},
    {"OPHELRA_LOCAL_NVRAM", 8192, 27},
    {"PMS_RECORD", 5464, 29},
    {"PMS_VOLUME_DATA", 320, 27},
    {"PMS_PHYSICAL_DATA", 52, 8},
};

// Byte ranges that no field covers: bytes the layouts leave unnamed (not a
// fault of the rows). Any other gap is a mistyped offset or size.
struct Gap {
    const char* structure;
    // The range is half open: from is the first uncovered byte and to is the first covered one
    // again, so 115 to 116 means byte 115 alone.
    std::uint32_t from;
    std::uint32_t to;
};

constexpr Gap UnnamedRanges[] = {
    {"IDENTIFY_CONTROLLER", 115, 116},
    {"PANOVEK_LOCAL_NVRAM", 588, 844},
    {"OPHELRA_LOCAL_NVRAM", 588, 844},
};

bool IsUnnamedRange(const char* structure, std::uint32_t from, std::uint32_t to)
{
    // Both bounds must match exactly. A hole from 588 to 800 in PANOVEK_LOCAL_NVRAM is refused
    // although it lies within the listed 588 to 844, so a wrong row beside a known hole still
    // shows.
    for (const Gap& gap : UnnamedRanges) {
        if (std::strcmp(gap.structure, structure) == 0 && gap.from == from && gap.to == to) {
            return true;
        }
    }
    return false;
}

// The element size a type text implies; 0 for a text that names nothing known.
// Nested structures must stand earlier in the catalogue than their user.
std::uint32_t ElementSize(std::string_view element, std::size_t userPosition)
{
    if (element == "BYTE" || element == "RESERVED" || element == "char") return 1;
    if (element == "WORD") return 2;
    if (element == "DWORD") return 4;
    if (element == "QWORD") return 8;
    // Named in the inquiry records, never registered itself.
    if (element == "SCSI_DEVICE_INFO") return 8;
    // The search stops before the user's own position, so a structure can contain neither itself
    // nor a later one. SENSE_DEFERRED_UPDATE_STATUS at position 21 finds DDFF_REQUEST at position
    // 20 and gets 112.
    for (std::size_t i = 0; i < userPosition; ++i) {
        if (element == Catalogue[i].name) return Catalogue[i].size;
    }
    // No valid element is empty, so 0 can stand for an unknown name, and the caller must test for
    // it before dividing.
    return 0;
}

TEST(StructureTable, MatchesHeadingsAndTotals)
{
    // This has to be an ASSERT: the loop indexes both arrays with the same counter and would read
    // past the end of the shorter one.
    ASSERT_EQ(Dictionary::CatalogueSize, std::size(Headings));
    std::size_t fields = 0;
    for (std::size_t i = 0; i < Dictionary::CatalogueSize; ++i) {
        SCOPED_TRACE(Headings[i].name);
        EXPECT_STREQ(Catalogue[i].name, Headings[i].name);
        EXPECT_EQ(Catalogue[i].size, Headings[i].size);
        // Counting per structure catches a row that slipped from one structure into its neighbour,
        // which the grand total below would not notice.
        EXPECT_EQ(Catalogue[i].fieldCount, Headings[i].fieldCount);
        fields += Catalogue[i].fieldCount;
    }
    EXPECT_EQ(Dictionary::CatalogueSize, 103u);
    EXPECT_EQ(fields, 1332u);
}

TEST(StructureTable, FieldsAreOrderedDisjointAndInside)
{
    for (std::size_t position = 0; position < Dictionary::CatalogueSize; ++position) {
        const StructureRecord& structure = Catalogue[position];
        SCOPED_TRACE(structure.name);
        // Holds the first byte not covered so far. Starting from 0 for each structure means that a
        // hole before the first field is reported too.
        std::uint32_t end = 0;
        std::set<std::string> names;
        for (const FieldRecord& field : structure) {
            SCOPED_TRACE(field.name);
            EXPECT_GT(field.size, 0u);
            // One comparison finds both wrong order and overlap. A field at offset 44 is accepted
            // only if the fields before it end at 44 or earlier; if they end earlier, the hole
            // must be a listed one.
            EXPECT_GE(field.offset, end) << "out of order or overlapping the field before";
            if (field.offset > end) {
                EXPECT_TRUE(IsUnnamedRange(structure.name, end, field.offset))
                    << "no field covers bytes " << end << " to " << field.offset;
            }
            // The sum is widened to 64 bits first, because a mistyped offset near the 32-bit limit
            // could otherwise wrap round to a small number and pass.
            EXPECT_LE(std::uint64_t{field.offset} + field.size, structure.size) << "ends outside the structure";
            end = field.offset + field.size;
            // The insertion reports false for a name already in the set. The set belongs to one
            // structure, so different structures may use the same field name.
            EXPECT_TRUE(names.insert(field.name).second) << "field name used twice";
        }
        // The loop sees holes only in front of a field, so one at the tail needs this check, and
        // the list of unnamed ranges cannot excuse it. In SENSE_DEFERRED_UPDATE_STATUS the last
        // field starts at 44 with 112 bytes and ends at 156, the full size.
        EXPECT_EQ(end, structure.size) << "the last field does not reach the end";
    }
}

TEST(StructureTable, TypeTextsAgreeWithSizes)
{
    for (std::size_t position = 0; position < Dictionary::CatalogueSize; ++position) {
        const StructureRecord& structure = Catalogue[position];
        for (const FieldRecord& field : structure) {
            SCOPED_TRACE(std::string(structure.name) + "." + field.name + " " + field.type);
            std::string_view type = field.type;
            // The array mark is three characters long, blank included. Asking for more than three
            // keeps the subtraction from wrapping and leaves an element name: "BYTE []" yields
            // "BYTE".
            const bool isArray = type.size() > 3 && type.substr(type.size() - 3) == " []";
            const std::uint32_t element = ElementSize(isArray ? type.substr(0, type.size() - 3) : type, position);
            // A zero would be the divisor of the remainder below, so the test has to stop here.
            // The remaining structures then go unchecked until the type is known.
            ASSERT_NE(element, 0u) << "unknown type";
            if (isArray) {
                // The text does not give the number of elements, so only whole elements can be
                // demanded: 6 bytes of "DWORD []" would fail with a remainder of 2. A single value
                // has to match its size exactly.
                EXPECT_EQ(field.size % element, 0u);
            } else {
                EXPECT_EQ(field.size, element);
            }
        }
    }
}

TEST(StructureTable, NamesAreUniqueAndFitTheRegistry)
{
    std::set<std::string> structures;
    for (const StructureRecord& structure : Catalogue) {
        // The registry resolves a name to its first entry, so the fields of a second structure
        // with the same name would be filed under the wrong one.
        EXPECT_TRUE(structures.insert(structure.name).second) << structure.name;
        // The registry keeps at most 63 characters of a text. A longer one would be cut there and
        // would no longer equal its catalogue text.
        EXPECT_LE(std::strlen(structure.name), 63u) << structure.name;
        for (const FieldRecord& field : structure) {
            EXPECT_LE(std::strlen(field.name), 63u) << field.name;
            EXPECT_LE(std::strlen(field.type), 63u) << field.type;
        }
    }
}

// Offsets that other parts of the system rely on.
struct Pin {
    const char* structure;
    const char* field;
    std::uint32_t offset;
    std::uint32_t size;
    const char* type;
};

// These pins catch what the layout tests cannot. wMaximumLogicalDevicesSupported at 152 and
// wExtendedLogicalUnitCount at 154 are both WORDs, so swapping their names would leave no hole,
// overlap or type error, yet callers would read the wrong value.
constexpr Pin CitedFields[] = {
    {"IDENTIFY_CONTROLLER", "bConfiguredLogicalDrives", 0, 1, "BYTE"},
    {"IDENTIFY_CONTROLLER", "dwConfigurationSignature", 1, 4, "DWORD"},
    {"IDENTIFY_CONTROLLER", "dwExternalDriveMap", 22, 4, "DWORD"},
    {"IDENTIFY_CONTROLLER", "dwBoardID", 26, 4, "DWORD"},
    {"IDENTIFY_CONTROLLER", "pbBigExternalDriveMap", 70, 16, "BYTE []"},
    {"IDENTIFY_CONTROLLER", "bMoreControllerFlags", 145, 1, "BYTE"},
    {"IDENTIFY_CONTROLLER", "wMaximumLogicalDevicesSupported", 152, 2, "WORD"},
    {"IDENTIFY_CONTROLLER", "wExtendedLogicalUnitCount", 154, 2, "WORD"},
    {"IDENTIFY_CONTROLLER", "wOffsetToExtendedExternalDriveMap", 164, 2, "WORD"},
    {"LOGICAL_DRIVE_CONFIG", "wAssignedDrives", 10, 2, "WORD"},
    {"LOGICAL_DRIVE_CONFIG", "logicalDriveParamTable", 30, 16, "DRIVE_PARAM_TABLE"},
    {"LOGICAL_DRIVE_CONFIG", "dwDriveAssignmentMap", 46, 4, "DWORD"},
    {"LOGICAL_DRIVE_CONFIG", "dwDataOffset", 66, 4, "DWORD"},
    {"LOGICAL_DRIVE_CONFIG", "bBIOSDisableFlag", 73, 1, "BYTE"},
    {"LOGICAL_DRIVE_CONFIG", "bConfigModMajorVer", 82, 1, "BYTE"},
    {"LOGICAL_DRIVE_CONFIG", "pbBigDriveAssignmentMap", 98, 16, "BYTE []"},
    {"LOGICAL_DRIVE_CONFIG", "bDriveTypeMixFlag", 131, 1, "BYTE"},
    {"LOGICAL_DRIVE_CONFIG", "wOffsetToExtendedDriveAssignmentMap", 250, 2, "WORD"},
    {"CONTROLLER_PARAMETERS", "bNVRAMFlags", 123, 1, "BYTE"},
    {"CONTROLLER_PARAMETERS", "sAccessID", 140, 16, "char []"},
    {"CONTROLLER_PARAMETERS", "sPrimaryBootLUN", 156, 16, "char []"},
    {"CONTROLLER_PARAMETERS", "sSecondaryBootLUN", 172, 16, "char []"},
    {"REDUNDANT_CONTROLLER_PARAMETERS", "dwRedundantWarningCodes", 4, 4, "DWORD"},
    {"REDUNDANT_CONTROLLER_PARAMETERS", "wLinked16bitIOAddress", 10, 2, "WORD"},
    {"REDUNDANT_CONTROLLER_PARAMETERS", "dwLinkedMemoryAddress", 12, 4, "DWORD"},
    {"REDUNDANT_CONTROLLER_PARAMETERS", "dwLinked32bitIOAddress", 116, 4, "DWORD"},
    {"SURFACE_STATUS", "wSurfaceDelay", 100, 2, "WORD"},
    {"SURFACE_STATUS", "dwTotalStructureLength", 1422, 4, "DWORD"},
    {"SURFACE_STATUS", "dwOffsetToControllerSurfaceAnalysis", 1446, 4, "DWORD"},
    {"MNP_STATUS", "wMNPDelay", 4, 2, "WORD"},
    {"ENCRYPTION_SET_MODE", "bPassword", 0, 16, "BYTE []"},
    {"ENCRYPTION_SET_MODE", "dwRole", 16, 4, "DWORD"},
    {"SENSE_DEFERRED_UPDATE_STATUS", "DDFFREquest", 44, 112, "DDFF_REQUEST"},
    {"OPHELRA_LOCAL_NVRAM", "wChecksum2", 8190, 2, "WORD"},
};

TEST(StructureTable, CitedFieldsStayWhereCallersExpectThem)
{
    for (const Pin& pin : CitedFields) {
        SCOPED_TRACE(std::string(pin.structure) + "." + pin.field);
        const FieldRecord* field = FindField(pin.structure, pin.field);
        // The record is dereferenced below, so a missing field ends the whole test at this pin;
        // mere mismatches let the loop go on to the next one.
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->offset, pin.offset);
        EXPECT_EQ(field->size, pin.size);
        EXPECT_STREQ(field->type, pin.type);
    }
}

// The lookup is constant data: it works before main and at compile time.
static_assert(FindField("IDENTIFY_CONTROLLER", "wMaximumLogicalDevicesSupported")->offset == 152);
// Both lookups have to stay constexpr for these lines to compile. A name that is not found breaks
// the build as well, because a null pointer cannot be dereferenced in a constant expression.
static_assert(FindStructure("VOLUME_PROFILE_DATA_TOTAL")->size == 24368);

TEST(StructureTable, LookupIsExactAndReportsAbsence)
{
    const StructureRecord* identify = FindStructure("IDENTIFY_CONTROLLER");
    ASSERT_NE(identify, nullptr);
    EXPECT_EQ(identify->size, 512u);
    // Compares addresses, not contents: both forms of FindField must hand out the same catalogue
    // record and not a copy of it.
    EXPECT_EQ(FindField(*identify, "dwBoardID"), FindField("IDENTIFY_CONTROLLER", "dwBoardID"));

    // Names are compared character by character, so neither another letter case nor a trailing
    // blank is forgiven.
    EXPECT_EQ(FindStructure("identify_controller"), nullptr);
    EXPECT_EQ(FindStructure("IDENTIFY_CONTROLLER "), nullptr);
    EXPECT_EQ(FindStructure(""), nullptr);
    // Named as a nested type only, never a structure of its own.
    EXPECT_EQ(FindStructure("SCSI_DEVICE_INFO"), nullptr);
    EXPECT_EQ(FindField("IDENTIFY_CONTROLLER", "dwboardid"), nullptr);
    // The field does exist, but in LOGICAL_DRIVE_CONFIG. The search must not leave the structure
    // that was named.
    EXPECT_EQ(FindField("IDENTIFY_CONTROLLER", "dwDataOffset"), nullptr);
    // EMPTY is a field of NO_PAYLOAD, so an unknown structure has to end the lookup instead of
    // widening it to the whole catalogue.
    EXPECT_EQ(FindField("NO_SUCH_STRUCTURE", "EMPTY"), nullptr);
}

} // namespace

}  // namespace StructureTableTestFile
