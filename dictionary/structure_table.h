/*
 * Describes binary records as constant rows of name, offset, size and type text, and finds them by
 * name. Each array of field rows is wrapped by detail::Structure into a record that points to it,
 * and Catalogue lists these records in order. A reader either walks Catalogue, as the dictionary
 * builder does, or calls FindStructure or FindField, which scan it from the front. Offsets and
 * totals are separate literals, so resizing a row means adjusting the rows after it, the total in
 * Catalogue and the structures that nest the record.
 */
#pragma once

// The controller's data structures, field by field: the one place where a
// layout is written down. The command layer, the device classes, the reads,
// the structure registry and the emulated machine all take their layouts from
// here.
//
// Constant data, usable from process start with no set-up; it needs only the
// standard library, so code that links none of our libraries can include it.
//
// The records are byte-packed: a field starts at the offset its row gives,
// with no alignment before it. Offsets and sizes are in bytes; an array's size
// is that of the whole array.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

namespace Dictionary {

// One row of a layout. Its strings are literals, so the pointers stay valid for the whole process
// and nobody frees them. The lookups hand out the address of the row itself, not a copy.
struct FieldRecord {
    const char* name;
    // Counted from the start of the structure that holds the row. For a field inside a nested
    // structure, add the offset of the nesting row: wMaxPhysicalCylinders is at 9 in
    // DRIVE_PARAM_TABLE, and so at 30 + 9 = 39 in LOGICAL_DRIVE_CONFIG.
    std::uint32_t offset;
    // The row does not store an element count. Divide by the element size to get it: 64 bytes of
    // "WORD []" are 32 elements, and 400 bytes of a nested 20-byte structure are 20 elements.
    std::uint32_t size;
    // As the registry stores it: "BYTE", "WORD", "DWORD", "QWORD", "RESERVED",
    // "char" or the name of a nested structure, followed by " []" for an array.
    const char* type;
};

// A named layout with its total size. It refers to its rows without owning them, so a copied
// record shares the same row array with the one it was copied from.
struct StructureRecord {
    const char* name;
    // The total is given by hand in Catalogue and covers reserved bytes too. It is not summed from
    // the rows, so it must be kept in step with the end of the last row.
    std::uint32_t size;
    // Points at the first of fieldCount rows. This works because the row arrays are
    // namespace-scope constants that exist for the whole process; a record must not be built over
    // a local array that goes out of scope.
    const FieldRecord* fields;
    std::size_t fieldCount;

    // With end below, this lets a range-for walk the rows of a record directly, as FindField and
    // the dictionary builder do.
    constexpr const FieldRecord* begin() const { return fields; }
    // One past the last row, and therefore not to be read. For a record with two rows it is fields
    // + 2.
    constexpr const FieldRecord* end() const { return fields + fieldCount; }
};

namespace detail {

// Takes the row array by reference, so the compiler deduces N and the stored count always matches
// the array: adding a row needs no second edit for the count. The total size is a plain argument
// and does need one when the layout grows.
template <std::size_t N>
constexpr StructureRecord Structure(const char* name, std::uint32_t size, const FieldRecord (&fields)[N])
{
    // The array decays to a pointer to its first row here, which is why N has to be stored beside
    // it.
    return StructureRecord{name, size, fields, N};
}

// ---- Transfer buffers and payloads, error logs, drive monitoring, deferred update ----

inline constexpr FieldRecord NO_PAYLOAD_fields[] = {
    {"EMPTY", 0, 512, "BYTE []"},
};

// Has the same single 512-byte row as NO_PAYLOAD. It is a separate array so that the two names
// stay separate entries in Catalogue and can change independently.
inline constexpr FieldRecord DUMMY_PAYLOAD_fields[] = {
    {"EMPTY", 0, 512, "BYTE []"},
};

// The same 512 bytes as the two payloads above, but typed as characters. That matters to the
// dictionary builder, which passes "char []" on as it is and gives "BYTE []" a prefix.
inline constexpr FieldRecord CHAR_PAYLOAD_fields[] = {
    {"sDatax", 0, 512, "char []"},
};

// Two byte arrays back to back: the command takes bytes 0 to 255 and the response starts at 256.
// Their sizes add up to the total of 256 + 4096 = 4352.
inline constexpr FieldRecord CLP_PASS_THROUGH_BUFFER_fields[] = {
    {"bCommand", 0, 256, "BYTE []"},
    {"bResponse", 256, 4096, "BYTE []"},
};

// The first two rows are 4-byte DWORDs although their names start with "w"; take the width from
// the row, not from the name. The fixed fields end at 22, and 490 reserved bytes fill the record
// to 512.
inline constexpr FieldRecord ERASE_STATE_fields[] = {
    {"wOffsetToPhysicalDriveEraseState", 0, 4, "DWORD"},
    {"wOffsetToLogicalDriveEraseState", 4, 4, "DWORD"},
    {"wMaximumPhysicalDevicesSupported", 8, 2, "WORD"},
    {"wMaximumLogicalDevicesSupported", 10, 2, "WORD"},
    {"dwTotalStructureLength", 12, 4, "DWORD"},
    {"dwFixedStructureLength", 16, 4, "DWORD"},
    {"bSupportFlags", 20, 1, "BYTE"},
    {"bOptionFlags", 21, 1, "BYTE"},
    {"reserved", 22, 490, "RESERVED []"},
};

// A 20-byte entry that the parallel and the serial drive error logs both nest as an array.
// Changing its size changes the entry count that each log's array row works out to, so all three
// layouts have to be edited together.
inline constexpr FieldRecord PHYSICAL_DRIVE_ERROR_LOG_ENTRY_fields[] = {
    {"bErrorType", 0, 1, "BYTE"},
    {"bSCSIOperationCode", 1, 1, "BYTE"},
    {"bSCSIStatus", 2, 1, "BYTE"},
    {"bCAMStatus", 3, 1, "BYTE"},
    {"bSenseKey", 4, 1, "BYTE"},
    {"bQualifier", 5, 1, "BYTE"},
    {"bSenseCode", 6, 1, "BYTE"},
    {"bBlockValid", 7, 1, "BYTE"},
    {"dwBlock", 8, 4, "DWORD"},
    {"dwReferenceTime", 12, 4, "DWORD"},
    {"wAdditionalInformation", 16, 2, "WORD"},
    {"reserved", 18, 2, "RESERVED []"},
};

// The entry array has 400 / 20 = 20 places. Entry i starts at 8 + 20 * i, so entry 3 is at 68.
// wEntryCount sits at the odd offset 1, which a reader has to fetch without assuming alignment.
inline constexpr FieldRecord PARALLEL_SCSI_PHYSICAL_DRIVE_ERROR_LOG_fields[] = {
    {"bEntrySize", 0, 1, "BYTE"},
    {"wEntryCount", 1, 2, "WORD"},
    {"bNextEntryOffset", 3, 1, "BYTE"},
    {"dwErrorsLogged", 4, 4, "DWORD"},
    {"PhysicalDriveErrorLogEntries", 8, 400, "PHYSICAL_DRIVE_ERROR_LOG_ENTRY []"},
    {"dwReferenceTime", 408, 4, "DWORD"},
    {"reserved", 412, 100, "RESERVED []"},
};

// Starts with the same 8-byte header as the parallel log, but its array has 1280 / 20 = 64 places.
// The fields behind the array therefore move: dwReferenceTime is at 1288 here and at 408 there, so
// code has to pick the layout before reading it.
inline constexpr FieldRecord SERIAL_SCSI_PHYSICAL_DRIVE_ERROR_LOG_fields[] = {
    {"bEntrySize", 0, 1, "BYTE"},
    {"wEntryCount", 1, 2, "WORD"},
    {"bNextEntryOffset", 3, 1, "BYTE"},
    {"dwErrorsLogged", 4, 4, "DWORD"},
    {"PhysicalDriveErrorLogEntries", 8, 1280, "PHYSICAL_DRIVE_ERROR_LOG_ENTRY []"},
    {"dwReferenceTime", 1288, 4, "DWORD"},
    {"reserved", 1292, 244, "RESERVED []"},
};

// Widths are mixed and nothing is padded, so several counters lie off their natural alignment: the
// 4-byte dwReallocationSectors starts at 142, right after the 2-byte wPerformanceTest4 at 140. The
// first three rows are text of fixed length, 20, 8 and 40 bytes, and the row gives no promise of a
// closing NUL. The named fields end at 212, and 300 reserved bytes complete the 512.
inline constexpr FieldRecord SENSE_MNP_STATISTICS_fields[] = {
    {"bSerialNumber", 0, 20, "char []"},
    {"bFirmwareRevision", 20, 8, "char []"},
    {"bProductRevision", 28, 40, "char []"},
    {"dwReferenceTime", 68, 4, "DWORD"},
    {"qwSectorsRead", 72, 8, "QWORD"},
    {"dwReadErrorsHard", 80, 4, "DWORD"},
    {"dwReadErrorsRetryRecovered", 84, 4, "DWORD"},
    {"qwReadErrorsECCCorrected", 88, 8, "QWORD"},
    {"qwSectorsWritten", 96, 8, "QWORD"},
    {"dwWriteErrorsHard", 104, 4, "DWORD"},
    {"dwWriteErrorsRetryRecovered", 108, 4, "DWORD"},
    {"qwSeekCount", 112, 8, "QWORD"},
    {"qwSeekErrors", 120, 8, "QWORD"},
    {"dwSpinCycles", 128, 4, "DWORD"},
    {"wSpinUpTime", 132, 2, "WORD"},
    {"wPerformanceTest1", 134, 2, "WORD"},
    {"wPerformanceTest2", 136, 2, "WORD"},
    {"wPerformanceTest3", 138, 2, "WORD"},
    {"wPerformanceTest4", 140, 2, "WORD"},
    {"dwReallocationSectors", 142, 4, "DWORD"},
    {"dwReallocatedSectors", 146, 4, "DWORD"},
    {"wDRQTimeOuts", 150, 2, "WORD"},
    {"wOtherTimeOuts", 152, 2, "WORD"},
    {"wDriveRebuildCount", 154, 2, "WORD"},
    {"wSpinRetries", 156, 2, "WORD"},
    {"wRecoversFailedRead", 158, 2, "WORD"},
    {"wRecoversFailedWrite", 160, 2, "WORD"},
    {"wFormatErrors", 162, 2, "WORD"},
    {"wSelfTestFailures", 164, 2, "WORD"},
    {"dwNotReadyFailures", 166, 4, "DWORD"},
    {"dwRemapAbortFailures", 170, 4, "DWORD"},
    {"dwIRQDeglitchCount", 174, 4, "DWORD"},
    {"dwBusFaults", 178, 4, "DWORD"},
    {"dwHotPlugCount", 182, 4, "DWORD"},
    {"wTrackRewriteErrors", 186, 2, "WORD"},
    {"wWriteErrorsAfterRemap", 188, 2, "WORD"},
    {"bBackgroundFirmwareRevision", 190, 8, "BYTE []"},
    {"wMediaFailures", 198, 2, "WORD"},
    {"wHardwareErrors", 200, 2, "WORD"},
    {"wAbortedCommandFailures", 202, 2, "WORD"},
    {"wSpinUpFailures", 204, 2, "WORD"},
    {"wBadTargetCount", 206, 2, "WORD"},
    {"dwPredictiveFailureErrors", 208, 4, "DWORD"},
    {"reserved", 212, 300, "RESERVED []"},
};

// Shares many field names with SENSE_MNP_STATISTICS but not their offsets: dwSpinCycles is at 38
// here and at 128 there. Some spellings differ as well, wDRQTimeouts here against wDRQTimeOuts
// there, and FindField compares exactly, so a name cannot be carried over unchecked. The record is
// 160 bytes long, 110 used and 50 reserved, not 512.
inline constexpr FieldRecord SENSE_MNP_THRESHOLDS_fields[] = {
    {"wThresholdFlags", 0, 2, "WORD"},
    {"dwReferenceTime", 2, 4, "DWORD"},
    {"dwReadErrorsHard", 6, 4, "DWORD"},
    {"dwReadErrorsRetryRecovered", 10, 4, "DWORD"},
    {"qwReadErrorsECCCorrected", 14, 8, "QWORD"},
    {"dwWriteErrorsHard", 22, 4, "DWORD"},
    {"dwWriteErrorsRetryRecovered", 26, 4, "DWORD"},
    {"qwSeekErrors", 30, 8, "QWORD"},
    {"dwSpinCycles", 38, 4, "DWORD"},
    {"wSpinUpTime", 42, 2, "WORD"},
    {"wPerformanceTest1", 44, 2, "WORD"},
    {"wPerformanceTest2", 46, 2, "WORD"},
    {"wPerformanceTest3", 48, 2, "WORD"},
    {"wPerformanceTest4", 50, 2, "WORD"},
    {"dwReallocatedSectors", 52, 4, "DWORD"},
    {"wDRQTimeouts", 56, 2, "WORD"},
    {"wOtherTimeOuts", 58, 2, "WORD"},
    {"wDriveRebuildCount", 60, 2, "WORD"},
    {"wSpinRetries", 62, 2, "WORD"},
    {"wRecoversFailedRead", 64, 2, "WORD"},
    {"wRecoversFailedWrite", 66, 2, "WORD"},
    {"wFormatErrors", 68, 2, "WORD"},
    {"wSelfTestFailures", 70, 2, "WORD"},
    {"dwNotReadyFailures", 72, 4, "DWORD"},
    {"dwRemapAbortFailures", 76, 4, "DWORD"},
    {"dwIRQDeglitchCount", 80, 4, "DWORD"},
    {"dwBusFaults", 84, 4, "DWORD"},
    {"dwHotPlugCount", 88, 4, "DWORD"},
    {"wTrackRewriteErrors", 92, 2, "WORD"},
    {"wWriteErrorsAfterRemap", 94, 2, "WORD"},
    {"wMediaFailures", 96, 2, "WORD"},
    {"wHardwareErrors", 98, 2, "WORD"},
    {"wAbortedCommandFailures", 100, 2, "WORD"},
    {"wSpinUpFailures", 102, 2, "WORD"},
    {"wBadTargetCount", 104, 2, "WORD"},
    {"dwMaxPredictiveFailureErrors", 106, 4, "DWORD"},
    {"reserved", 110, 50, "RESERVED []"},
};

// The flag array takes the first 256 bytes and the length and offset fields follow it. What
// wOffsetToExtendedThresholdViolationFlags leads to has no row here; the rows describe the fixed
// 512 bytes, of which the last 244 are reserved.
inline constexpr FieldRecord SENSE_MNP_VIOLATIONS_fields[] = {
    {"pbThresholdViolationFlags", 0, 256, "BYTE []"},
    {"wOffsetToExtendedThresholdViolationFlags", 256, 2, "WORD"},
    {"wMaximumPhysicalDevicesSupported", 258, 2, "WORD"},
    {"dwTotalStructureLength", 260, 4, "DWORD"},
    {"dwFixedStructureLength", 264, 4, "DWORD"},
    {"reserved", 268, 244, "RESERVED []"},
};

// One WORD for each named field of SENSE_MNP_STATISTICS, in the same order, so row n, counted from
// 0, starts at 2 * n. For example the seek count is row 11 in both tables and stands at 22 here.
// The 43 WORDs end at 86, and 42 reserved bytes complete the 128. A field added to one of the two
// tables breaks this pairing unless the other follows.
inline constexpr FieldRecord MNP_PARAMETER_CONTROL_fields[] = {
    {"wSerialNumber", 0, 2, "WORD"},
    {"wFirmwareRevision", 2, 2, "WORD"},
    {"wProductRevision", 4, 2, "WORD"},
    {"wReferenceTime", 6, 2, "WORD"},
    {"wSectorsRead", 8, 2, "WORD"},
    {"wReadErrorsHard", 10, 2, "WORD"},
    {"wReadErrorsRetryRecovered", 12, 2, "WORD"},
    {"wReadErrorsECCCorrected", 14, 2, "WORD"},
    {"wSectorsWritten", 16, 2, "WORD"},
    {"wWriteErrorsHard", 18, 2, "WORD"},
    {"wWriteErrorsRetryRecovered", 20, 2, "WORD"},
    {"wSeekCount", 22, 2, "WORD"},
    {"wSeekErrors", 24, 2, "WORD"},
    {"wSpinCycles", 26, 2, "WORD"},
    {"wSpinUpTime", 28, 2, "WORD"},
    {"wPerformanceTest1", 30, 2, "WORD"},
    {"wPerformanceTest2", 32, 2, "WORD"},
    {"wPerformanceTest3", 34, 2, "WORD"},
    {"wPerformanceTest4", 36, 2, "WORD"},
    {"wReallocationSects", 38, 2, "WORD"},
    {"wReallocatedSects", 40, 2, "WORD"},
    {"wDRQTimeouts", 42, 2, "WORD"},
    {"wOtherTimeouts", 44, 2, "WORD"},
    {"wDriveRebuildCount", 46, 2, "WORD"},
    {"wSpinRetries", 48, 2, "WORD"},
    {"wRecoversFailedRead", 50, 2, "WORD"},
    {"wRecoversFailedWrite", 52, 2, "WORD"},
    {"wFormatErrors", 54, 2, "WORD"},
    {"wSelfTestFailures", 56, 2, "WORD"},
    {"wNotReadyFailures", 58, 2, "WORD"},
    {"wRemapAbortFailures", 60, 2, "WORD"},
    {"wIRQDeglitchCount", 62, 2, "WORD"},
    {"wBusFaults", 64, 2, "WORD"},
    {"wHotPlugCount", 66, 2, "WORD"},
    {"wTrackRewriteErrors", 68, 2, "WORD"},
    {"wWriteErrorsAfterRemap", 70, 2, "WORD"},
    {"wBackgroundFirmwareRevision", 72, 2, "WORD"},
    {"wMediaFailures", 74, 2, "WORD"},
    {"wHardwareErrors", 76, 2, "WORD"},
    {"wAbortedCommandFailures", 78, 2, "WORD"},
    {"wSpinUpFailures", 80, 2, "WORD"},
    {"wBadTargetCount", 82, 2, "WORD"},
    {"wPredictiveFailureErrors", 84, 2, "WORD"},
    {"reserved", 86, 42, "RESERVED []"},
};

// pwPairedDrive holds 512 / 2 = 256 WORDs, so element i is at 2 * i. The fields after it end at
// 524, and 500 reserved bytes bring the record to 1024, twice the size that many other records
// here have.
inline constexpr FieldRecord MIRROR_DRIVE_PAIR_INFO_fields[] = {
    {"pwPairedDrive", 0, 512, "WORD []"},
    {"wOffsetToExtendedPairedDrive", 512, 2, "WORD"},
    {"wMaximumPhysicalDrivesPerLogicalUnit", 514, 2, "WORD"},
    {"dwTotalStructureLength", 516, 4, "DWORD"},
    {"dwFixedStructureLength", 520, 4, "DWORD"},
    {"reserved", 524, 500, "RESERVED []"},
};

// A plain 512-byte block under the field name ARRAY. Other buffers in this table use the same
// field name, so a lookup needs the structure name as well to reach the right size.
inline constexpr FieldRecord READ_WRITE_BUFFER_fields[] = {
    {"ARRAY", 0, 512, "BYTE []"},
};

// Only 4 bytes in total, with no reserved tail. A buffer sized from this record is much smaller
// than the common 512 bytes.
inline constexpr FieldRecord LOCK_MANAGEMENT_BUFFER_fields[] = {
    {"dwLock", 0, 4, "DWORD"},
};

// One untyped block of 16384 bytes, which is 16 KiB. Its length is written twice, in this row and
// as the total in Catalogue, and both have to change together.
inline constexpr FieldRecord COLLECT_BUFFER_PAYLOAD_fields[] = {
    {"ARRAY", 0, 16384, "BYTE []"},
};

// One block of 256 bytes, half the size of READ_WRITE_BUFFER, whose only field has the same name.
inline constexpr FieldRecord NVRAM_PASS_THROUGH_PAYLOAD_fields[] = {
    {"ARRAY", 0, 256, "BYTE []"},
};

// One block of 49152 bytes, or 48 KiB. The value fits the 32-bit size field of the row but would
// not fit a signed 16-bit variable.
inline constexpr FieldRecord FLASH_FBWC_PAYLOAD_fields[] = {
    {"ARRAY", 0, 49152, "BYTE []"},
};

// Two DWORDs in the first 8 bytes, then 504 reserved bytes up to 512. The reserved row is called
// reserved1 although it is the only one, so look it up under that name.
inline constexpr FieldRecord CLEAR_CONTROLLER_CONFIG_fields[] = {
    {"dwActionBits", 0, 4, "DWORD"},
    {"dwDriveSpecifier", 4, 4, "DWORD"},
    {"reserved1", 8, 504, "RESERVED []"},
};

// A 44-byte record that SENSE_DEFERRED_UPDATE_STATUS nests as its first part. The byte at 39 is
// typed "RESERVED" without the array suffix because it is a single byte; it keeps the four bytes
// behind it at 40 to 43.
inline constexpr FieldRecord DDFF_STATUS_fields[] = {
    {"dwFixedSize", 0, 4, "DWORD"},
    {"dwGlobalStatus", 4, 4, "DWORD"},
    {"dwStatus", 8, 4, "DWORD"},
    {"dwRequestDate", 12, 4, "DWORD"},
    {"dwRequestTime", 16, 4, "DWORD"},
    {"dwUpdateDate", 20, 4, "DWORD"},
    {"dwUpdateTime", 24, 4, "DWORD"},
    {"sOldRomVersion", 28, 4, "char []"},
    {"dwInstructionOffset", 32, 4, "DWORD"},
    {"bScsiTargetId", 36, 1, "BYTE"},
    {"bScsiBus", 37, 1, "BYTE"},
    {"bScsiLun", 38, 1, "BYTE"},
    {"reserved", 39, 1, "RESERVED"},
    {"bCamStatus", 40, 1, "BYTE"},
    {"bSenseKey", 41, 1, "BYTE"},
    {"bASC", 42, 1, "BYTE"},
    {"bASCQ", 43, 1, "BYTE"},
};

// The second part of SENSE_DEFERRED_UPDATE_STATUS. Its text fields have fixed lengths from 4 to 32
// bytes and follow each other directly, so reading past a field's size runs into the next one. The
// last DWORD starts at 108 and ends the record at 112.
inline constexpr FieldRecord DDFF_REQUEST_fields[] = {
    {"dwFixedSize", 0, 4, "DWORD"},
    {"dwFlags", 4, 4, "DWORD"},
    {"sComponentName", 8, 32, "char []"},
    {"sComponentVersion", 40, 4, "char []"},
    {"sComponentROMVersion", 44, 4, "char []"},
    {"sMinimumEngineVersion", 48, 4, "char []"},
    {"sDriveVendorId", 52, 8, "char []"},
    {"sDriveProductId", 60, 16, "char []"},
    {"sDriveFWRevision", 76, 4, "char []"},
    {"sDriveSerialNumber", 80, 20, "char []"},
    {"dwInstructionOff", 100, 4, "DWORD"},
    {"dwInstructionCount", 104, 4, "DWORD"},
    {"dwInstructionSize", 108, 4, "DWORD"},
};

// Consists of two nested records and nothing else: 44 + 112 = 156 bytes. A field of the second
// part needs 44 added, so dwFlags, at 4 in DDFF_REQUEST, is at 48 here. The second name is spelled
// DDFFREquest and has to be asked for in exactly that spelling.
inline constexpr FieldRecord SENSE_DEFERRED_UPDATE_STATUS_fields[] = {
    {"DDFFStatus", 0, 44, "DDFF_STATUS"},
    {"DDFFREquest", 44, 112, "DDFF_REQUEST"},
};

// One block of 32768 bytes, or 32 KiB. The value is one more than a signed 16-bit variable can
// hold, so sizes taken from this row should stay in the 32-bit type of the row.
inline constexpr FieldRecord FLASH_DRIVE_FENNOLT_PAYLOAD_fields[] = {
    {"ARRAY", 0, 32768, "BYTE []"},
};

// The drive map is a byte array of 16 at offset 20, followed by 2 reserved bytes that put
// bCAMStatus at 38. The single-byte fields from 38 to 43 bring dwSenseDataInfo to 44. There are
// two reserved rows, named reserved and reserved1, and the second one fills bytes 48 to 511.
inline constexpr FieldRecord INJECT_FAULT_fields[] = {
    {"dwTimeToFirstFault", 0, 4, "DWORD"},
    {"dwTimeBetweenFaults", 4, 4, "DWORD"},
    {"dwFailureTypes", 8, 4, "DWORD"},
    {"dwErrorTypes", 12, 4, "DWORD"},
    {"dwBusMap", 16, 4, "DWORD"},
    {"pbDriveMap", 20, 16, "BYTE []"},
    {"reserved", 36, 2, "RESERVED []"},
    {"bCAMStatus", 38, 1, "BYTE"},
    {"bSCSIStatus", 39, 1, "BYTE"},
    {"bSenseKey", 40, 1, "BYTE"},
    {"bSenseCode", 41, 1, "BYTE"},
    {"bSenseCodeQualifier", 42, 1, "BYTE"},
    {"bSenseByte0", 43, 1, "BYTE"},
    {"dwSenseDataInfo", 44, 4, "DWORD"},
    {"reserved1", 48, 464, "RESERVED []"},
};

// A compact record of 8 bytes with no reserved tail: two bytes, a WORD at 2 and a DWORD at 4. All
// fields happen to lie on their natural alignment, which is not the rule in this table.
inline constexpr FieldRecord MARK_BAD_SECTOR_fields[] = {
    {"bDriveNumber", 0, 1, "BYTE"},
    {"bBytesToInvert", 1, 1, "BYTE"},
    {"wStartingByteToInvert", 2, 2, "WORD"},
    {"dwTargetBlock", 4, 4, "DWORD"},
};

// The message is typed as bytes, not as characters, so code that chooses its treatment by the type
// text handles it as raw data. The row fills the whole record of 256 bytes.
inline constexpr FieldRecord MESSAGE_fields[] = {
    {"pMessage", 0, 256, "BYTE []"},
};

// ---- Controller parameters, surface analysis, identity ----

inline constexpr FieldRecord REDUNDANT_CONTROLLER_PARAMETERS_fields[] = {
    {"bSupportedControllerModes", 0, 1, "BYTE"},
    {"bCurrentControllerMode", 1, 1, "BYTE"},
    {"bControllerStatus", 2, 1, "BYTE"},
    {"bRedundantFailureReason", 3, 1, "BYTE"},
    {"dwRedundantWarningCodes", 4, 4, "DWORD"},
    {"bSlotControlFlags", 8, 1, "BYTE"},
    {"bLinkedIRQ", 9, 1, "BYTE"},
    {"wLinked16bitIOAddress", 10, 2, "WORD"},
    {"dwLinkedMemoryAddress", 12, 4, "DWORD"},
    {"sCurrentControllerIdentifier", 16, 32, "char []"},
    {"sLinkedControllerIdentifier", 48, 32, "char []"},
    {"sCommonControllerIdentifier", 80, 32, "char []"},
    {"bCurrentControllerType", 112, 1, "BYTE"},
    {"bLinkedControllerType", 113, 1, "BYTE"},
    {"wMoreSlotControlFlags", 114, 2, "WORD"},
    {"dwLinked32bitIOAddress", 116, 4, "DWORD"},
    {"pbPhysicalSlots", 120, 2, "BYTE []"},
    {"pbControllerOrder", 122, 2, "BYTE []"},
    {"dwCurrentLunOwnership", 124, 4, "DWORD"},
    {"dwPreferedLunOwnership", 128, 4, "DWORD"},
    {"bMinimumPercentProxiedRequests", 132, 1, "BYTE"},
    {"bMinimumRequestsForImplicitPathChange", 133, 1, "BYTE"},
    {"bMinimumPathOwnershipTimeAfterBoot", 134, 1, "BYTE"},
    {"bMinimumPathOwnershipTimeAfterPathChange", 135, 1, "BYTE"},
    {"wOffsetToExtendedCurrentLunOwnership", 136, 2, "WORD"},
    {"wOffsetToExtendedPreferedLunOwnership", 138, 2, "WORD"},
    {"dwTotalStructureLength", 140, 4, "DWORD"},
    {"wMaximumLogicalDevicesSupported", 144, 2, "WORD"},
    {"dwFixedStructureLength", 146, 4, "DWORD"},
    {"reserved1", 150, 362, "RESERVED []"},
};

// A 2-byte value at the front of a 512-byte block. The reserved row is needed so that the rows
// cover the block to its end: 2 + 510 = 512.
inline constexpr FieldRecord MNP_DELAY_fields[] = {
    {"wDelay", 0, 2, "WORD"},
    {"reserved", 2, 510, "RESERVED []"},
};

// Laid out like MNP_DELAY, one WORD and 510 reserved bytes, but under a field name of its own.
// Code cannot use the name wDelay on this record: FindField would return nullptr.
inline constexpr FieldRecord FLUSH_DISABLE_CACHE_fields[] = {
    {"wDisableFlag", 0, 2, "WORD"},
    {"reserved", 2, 510, "RESERVED []"},
};

// The label is a byte array of 64 at offset 4, so it ends at 68, where the reserved bytes begin.
// IDENTIFY_LOGICAL_DRIVE also has a 64-byte label, but there it is typed as characters and starts
// at 30.
inline constexpr FieldRecord LABEL_LOGICAL_DRIVE_fields[] = {
    {"dwLogicalDriveIdentifier", 0, 4, "DWORD"},
    {"pbLogicalDriveLabel", 4, 64, "BYTE []"},
    {"reserved", 68, 444, "RESERVED []"},
};

// The array has 32 one-byte places, so unit numbers stored in it are limited to 255.
// wOffsetToExtendedUnitNumber and the length fields follow, and 468 reserved bytes fill the fixed
// part from 44 to 512.
inline constexpr FieldRecord REORDER_LOGICAL_DRIVES_fields[] = {
    {"pbUnitNumber", 0, 32, "BYTE []"},
    {"wOffsetToExtendedUnitNumber", 32, 2, "WORD"},
    {"wMaximumLogicalDevicesSupported", 34, 2, "WORD"},
    {"dwTotalStructureLength", 36, 4, "DWORD"},
    {"dwFixedStructureLength", 40, 4, "DWORD"},
    {"reserved", 44, 468, "RESERVED []"},
};

// Three points in time are stored in the same 8-byte shape: a year WORD, a month byte, a day byte
// and a DWORD of ticks. They start at 24, 36 and 44, so the ticks are at 28, 40 and 48. The two
// arrays of 7 bytes at 9 and 16 end at 23, which leaves the state byte there just before the first
// of these groups. The record is 64 bytes, the last 11 of them reserved.
inline constexpr FieldRecord SURFACE_ANALYSIS_SETTINGS_fields[] = {
    {"dwOptions", 0, 4, "DWORD"},
    {"wSurfaceAnalysisPriority", 4, 2, "WORD"},
    {"wConcurrentIdleDelay", 6, 2, "WORD"},
    {"bNextScanFrequency", 8, 1, "BYTE"},
    {"bExpectedIdleTimeStart", 9, 7, "BYTE []"},
    {"bExpectedIdleTimeDuration", 16, 7, "BYTE []"},
    {"bCurrentRunState", 23, 1, "BYTE"},
    {"wCurrentRunStartYear", 24, 2, "WORD"},
    {"bCurrentRunStartMonth", 26, 1, "BYTE"},
    {"bCurrentRunStartDay", 27, 1, "BYTE"},
    {"dwCurrentRunStartTicks", 28, 4, "DWORD"},
    {"bCurrentRunPercentComplete", 32, 1, "BYTE"},
    {"bLastRunState", 33, 1, "BYTE"},
    {"wLastRunStatus", 34, 2, "WORD"},
    {"wLastRunStartYear", 36, 2, "WORD"},
    {"bLastRunStartMonth", 38, 1, "BYTE"},
    {"bLastRunStartDay", 39, 1, "BYTE"},
    {"dwLastRunStartTicks", 40, 4, "DWORD"},
    {"wLastRunEndYear", 44, 2, "WORD"},
    {"bLastRunEndMonth", 46, 1, "BYTE"},
    {"bLastRunEndDay", 47, 1, "BYTE"},
    {"dwLastRunEndTicks", 48, 4, "DWORD"},
    {"bLastRunPercentComplete", 52, 1, "BYTE"},
    {"reserved", 53, 11, "RESERVED []"},
};

// Several values appear in two sizes. pdwCurrentBlock has 128 / 4 = 32 elements at 102, and
// pdwBigCurrentBlock has 512 / 4 = 128 elements at 718; the status bytes grow from 8 to 32 and the
// inconsistent blocks from 8 to 32 elements in the same way. The offset fields from 1394 on are
// unaligned DWORDs, and the tables they lead to have no rows here. The fixed part ends with 82
// reserved bytes at 1536.
inline constexpr FieldRecord SURFACE_STATUS_fields[] = {
    {"wCurrentDrive", 0, 2, "WORD"},
    {"pbCurrentHead", 2, 32, "BYTE []"},
    {"pwCurrentCylinder", 34, 64, "WORD []"},
    {"wTimerRemaining", 98, 2, "WORD"},
    {"wSurfaceDelay", 100, 2, "WORD"},
    {"pdwCurrentBlock", 102, 128, "DWORD []"},
    {"pbSurfaceAnalysisStatus", 230, 8, "BYTE []"},
    {"pdwInconsistentBlock", 238, 32, "DWORD []"},
    {"pdwSurfaceAnalysisPassTime", 270, 128, "DWORD []"},
    {"pdwSurfaceAnalysisPassCount", 398, 128, "DWORD []"},
    {"pwControllerResets", 526, 64, "WORD []"},
    {"pdwBlocksReassigned", 590, 128, "DWORD []"},
    {"pdwBigCurrentBlock", 718, 512, "DWORD []"},
    {"pbBigSurfaceAnalysisStatus", 1230, 32, "BYTE []"},
    {"pdwBigInconsistentBlock", 1262, 128, "DWORD []"},
    {"wCurrentVolume", 1390, 2, "WORD"},
    {"bInitializationPercentageComplete", 1392, 1, "BYTE"},
    {"reserved2", 1393, 1, "RESERVED"},
    {"dwOffsetToExtendedSurfaceAnalysisStatus", 1394, 4, "DWORD"},
    {"dwOffsetToExtendedSurfaceAnalysisPassTime", 1398, 4, "DWORD"},
    {"dwOffsetToExtendedSurfaceAnalysisPassCount", 1402, 4, "DWORD"},
    {"dwOffsetToExtendedControllerResets", 1406, 4, "DWORD"},
    {"dwOffsetToExtendedBlocksReassigned", 1410, 4, "DWORD"},
    {"dwOffsetToExtendedInconsistentBlock", 1414, 4, "DWORD"},
    {"dwOffsetToExtendedCurrentBlock", 1418, 4, "DWORD"},
    {"dwTotalStructureLength", 1422, 4, "DWORD"},
    {"wMaximumLogicalDevicesSupported", 1426, 2, "WORD"},
    {"wMaximumPhysicalDevicesSupported", 1428, 2, "WORD"},
    {"dwFixedStructureLength", 1430, 4, "DWORD"},
    {"dwOffsetToVolumeParityInconsistenciesRepaired", 1434, 4, "DWORD"},
    {"dwOffsetToDriveParityInconsistenciesRepaired", 1438, 4, "DWORD"},
    {"dwOffsetToManualSurfaceControl", 1442, 4, "DWORD"},
    {"dwOffsetToControllerSurfaceAnalysis", 1446, 4, "DWORD"},
    {"dwOffsetToVolumeSurfaceAnalysis", 1450, 4, "DWORD"},
    {"reserved1", 1454, 82, "RESERVED []"},
};

// Three WORDs at 0, 2 and 4, then 506 reserved bytes. The first two have the names of fields in
// SURFACE_STATUS, where wTimerRemaining is at 98 and not at 2, so the structure name must go with
// the field name.
inline constexpr FieldRecord MNP_STATUS_fields[] = {
    {"wCurrentDrive", 0, 2, "WORD"},
    {"wTimerRemaining", 2, 2, "WORD"},
    {"wMNPDelay", 4, 2, "WORD"},
    {"reserved", 6, 506, "RESERVED []"},
};

// The same rows as MNP_DELAY, field names included. Only the structure name tells the two apart,
// so exchanging them in a lookup would give the same offset and go unnoticed.
inline constexpr FieldRecord SURFACE_DELAY_fields[] = {
    {"wDelay", 0, 2, "WORD"},
    {"reserved", 2, 510, "RESERVED []"},
};

// Byte packing shows from the second row on: a DWORD at 1, text at 5 and 9. The three drive maps
// each come as a 4-byte field, a 16-byte array and an offset to an extended map; for the present
// map these are at 18, 54 and 162. cMarketingRevision is a single character, so its type has no
// array suffix. Offsets are used as written and not summed from the sizes: bMoreSwappedCableFlags
// is at 114 and the next row at 116. The last named byte is at 291, and 220 reserved bytes
// complete the 512.
inline constexpr FieldRecord IDENTIFY_CONTROLLER_fields[] = {
    {"bConfiguredLogicalDrives", 0, 1, "BYTE"},
    {"dwConfigurationSignature", 1, 4, "DWORD"},
    {"sRAMFirmwareRev", 5, 4, "char []"},
    {"sROMFirmwareRev", 9, 4, "char []"},
    {"bHardwareRevision", 13, 1, "BYTE"},
    {"sBootBlockRevision", 14, 4, "char []"},
    {"dwDrivePresentMap", 18, 4, "DWORD"},
    {"dwExternalDriveMap", 22, 4, "DWORD"},
    {"dwBoardID", 26, 4, "DWORD"},
    {"bSwappedCableFlags", 30, 1, "BYTE"},
    {"dwNonDiskMap", 31, 4, "DWORD"},
    {"bBadHostRAMAddr", 35, 1, "BYTE"},
    {"bCPURev", 36, 1, "BYTE"},
    {"bPDPIRev", 37, 1, "BYTE"},
    {"bEPICRev", 38, 1, "BYTE"},
    {"bWCXCRev", 39, 1, "BYTE"},
    {"cMarketingRevision", 40, 1, "char"},
    {"bControllerFlags", 41, 1, "BYTE"},
    {"bHostFlags", 42, 1, "BYTE"},
    {"bExpandDisableCode", 43, 1, "BYTE"},
    {"bProtocolChipCount", 44, 1, "BYTE"},
    {"dwMaximumBlocks", 45, 4, "DWORD"},
    {"dwControllerClock", 49, 4, "DWORD"},
    {"bDrivesPerBus", 53, 1, "BYTE"},
    {"pbBigDrivePresentMap", 54, 16, "BYTE []"},
    {"pbBigExternalDriveMap", 70, 16, "BYTE []"},
    {"pbBigNonDiskMap", 86, 16, "BYTE []"},
    {"wTaskFlags", 102, 2, "WORD"},
    {"bBussesForICL", 104, 1, "BYTE"},
    {"bSupportedControllerModes", 105, 1, "BYTE"},
    {"bCurrentControllerMode", 106, 1, "BYTE"},
    {"bControllerStatus", 107, 1, "BYTE"},
    {"bRedundantFailureReason", 108, 1, "BYTE"},
    {"bUnsupportedDRUVALBusses", 109, 1, "BYTE"},
    {"bHostI2CAutorev", 110, 1, "BYTE"},
    {"bCPLDRevision", 111, 1, "BYTE"},
    {"bFibreChipCount", 112, 1, "BYTE"},
    {"bDaughterboardType", 113, 1, "BYTE"},
    {"bMoreSwappedCableFlags", 114, 1, "BYTE"},
    {"bAccessModuleStatus", 116, 1, "BYTE"},
    {"bZFRSupport", 117, 1, "BYTE"},
    {"pbFeaturesSupported", 118, 11, "BYTE []"},
    {"sROMInactiveRev", 129, 4, "char []"},
    {"bActiveROMStatus", 133, 1, "BYTE"},
    {"bPPCtoPCIBridgeStatus", 134, 1, "BYTE"},
    {"dwRedundantServerInfo", 135, 4, "DWORD"},
    {"bPercentWriteCache", 139, 1, "BYTE"},
    {"wDaughterboardSizeInMB", 140, 2, "WORD"},
    {"bCacheBatteryCount", 142, 1, "BYTE"},
    {"wTotalAvailableMemorySize", 143, 2, "WORD"},
    {"bMoreControllerFlags", 145, 1, "BYTE"},
    {"bXBoardHostI2CAutorev", 146, 1, "BYTE"},
    {"bBatteryPICRev", 147, 1, "BYTE"},
    {"sDDFFVersion", 148, 4, "char []"},
    {"wMaximumLogicalDevicesSupported", 152, 2, "WORD"},
    {"wExtendedLogicalUnitCount", 154, 2, "WORD"},
    {"wMaximumPhysicalDevicesSupported", 156, 2, "WORD"},
    {"wMaximumPhysicalDrivesPerLogicalUnit", 158, 2, "WORD"},
    {"bEnclosureCount", 160, 1, "BYTE"},
    {"bExpanderCount", 161, 1, "BYTE"},
    {"wOffsetToExtendedDrivePresentMap", 162, 2, "WORD"},
    {"wOffsetToExtendedExternalDriveMap", 164, 2, "WORD"},
    {"wOffsetToExtendedNonDiskMap", 166, 2, "WORD"},
    {"bInternalPortStatus", 168, 8, "BYTE []"},
    {"bExternalPortStatus", 176, 8, "BYTE []"},
    {"dwYetMoreControllerFlags", 184, 4, "DWORD"},
    {"bLastLockup", 188, 1, "BYTE"},
    {"bPCISlot", 189, 1, "BYTE"},
    {"wFirmwareBuildNumber", 190, 2, "WORD"},
    {"dwMaximumSafeFullStripeSizeMB", 192, 4, "DWORD"},
    {"dwTotalStructureLength", 196, 4, "DWORD"},
    {"sVendorID", 200, 8, "char []"},
    {"sProductID", 208, 16, "char []"},
    {"dwExtendedLastLockup", 224, 4, "DWORD"},
    {"wMaximumRAID01StripeSize", 228, 2, "WORD"},
    {"wMaximumRAID45StripeSize", 230, 2, "WORD"},
    {"wMaximumRAID6StripeSize", 232, 2, "WORD"},
    {"wYetMoreSwappedCableFlags", 234, 2, "WORD"},
    {"bMaximumDevicePaths", 236, 1, "BYTE"},
    {"reserved2", 237, 1, "RESERVED"},
    {"wOffsetToZonedInDriveMap", 238, 2, "WORD"},
    {"dwFixedStructureLength", 240, 4, "DWORD"},
    {"sFirmwareCompileTimeStamp", 244, 24, "char []"},
    {"dwEvenMoreControllerFlags", 268, 4, "DWORD"},
    {"wHostInitializationCode", 272, 2, "WORD"},
    {"wSkeltImageSize", 274, 2, "WORD"},
    {"sOptionRomFWRev", 276, 4, "char []"},
    {"wOptionRomFWBuild", 280, 2, "WORD"},
    {"dwEncryptionStatus", 282, 4, "DWORD"},
    {"dwExtraControllerFlags", 286, 4, "DWORD"},
    {"bPCIEGeneration", 290, 1, "BYTE"},
    {"bPCIEWidth", 291, 1, "BYTE"},
    {"reserved1", 292, 220, "RESERVED []"},
};

// The reserved rows are numbered from the back, reserved2 at 126 and reserved1 at 205, so the
// number says nothing about position. Text fields have fixed sizes: the software name runs from 18
// to 81 and the hardware name from 82 to 113. bElevatorLatencySetting at 204 is the last named
// byte; a new field would have to take its space from the 307 reserved bytes after it, so that the
// total stays 512.
inline constexpr FieldRecord CONTROLLER_PARAMETERS_fields[] = {
    {"bLEDFlag", 0, 1, "BYTE"},
    {"bCmdListVerification", 1, 1, "BYTE"},
    {"bBackedOutWriteDrives", 2, 1, "BYTE"},
    {"wParityStripes", 3, 2, "WORD"},
    {"bControllerConfigurationFlags", 5, 1, "BYTE"},
    {"wQueueDepth", 6, 2, "WORD"},
    {"wElevatorTrend", 8, 2, "WORD"},
    {"bElevatorState", 10, 1, "BYTE"},
    {"bForceScanComplete", 11, 1, "BYTE"},
    {"bForcedTransferMode", 12, 1, "BYTE"},
    {"bForcedTransferWidth", 13, 1, "BYTE"},
    {"bRebuildPriority", 14, 1, "BYTE"},
    {"bExpandPriority", 15, 1, "BYTE"},
    {"bHostSdbASICFix", 16, 1, "BYTE"},
    {"bPDPIBurstDisabled", 17, 1, "BYTE"},
    {"sSoftwareName", 18, 64, "char []"},
    {"sHardwareName", 82, 32, "char []"},
    {"bBridgeRevision", 114, 1, "BYTE"},
    {"bSnapshotPriority", 115, 1, "BYTE"},
    {"dwOSSpecific", 116, 4, "DWORD"},
    {"bPOSTPromptTimeout", 120, 1, "BYTE"},
    {"bAutomaticDriveSlamming", 121, 1, "BYTE"},
    {"bDevicePathSelectionMethod", 122, 1, "BYTE"},
    {"bNVRAMFlags", 123, 1, "BYTE"},
    {"bCacheNVRAMFlags", 124, 1, "BYTE"},
    {"bDriveConfigurationFlags", 125, 1, "BYTE"},
    {"reserved2", 126, 2, "RESERVED []"},
    {"bOverTemperatureWarning", 128, 1, "BYTE"},
    {"bOverTemperatureShutdown", 129, 1, "BYTE"},
    {"bOverTemperatureConditionCancelled", 130, 1, "BYTE"},
    {"bMaxCoalesceCommands", 131, 1, "BYTE"},
    {"dwMaxCoalesceDelay", 132, 4, "DWORD"},
    {"sSKELTPassword", 136, 4, "char []"},
    {"sAccessID", 140, 16, "char []"},
    {"sPrimaryBootLUN", 156, 16, "char []"},
    {"sSecondaryBootLUN", 172, 16, "char []"},
    {"dwTotalStructureLength", 188, 4, "DWORD"},
    {"wRAMDriveNumber", 192, 2, "WORD"},
    {"wRAMDriveSizeInMiB", 194, 2, "WORD"},
    {"dwMoreConfigFlags", 196, 4, "DWORD"},
    {"dwMoreNVRAMFlags", 200, 4, "DWORD"},
    {"bElevatorLatencySetting", 204, 1, "BYTE"},
    {"reserved1", 205, 307, "RESERVED []"},
};

// ---- Cache and encryption ----

inline constexpr FieldRecord TRANSFER_DATA_fields[] = {
    {"address_high_direction", 0, 1, "BYTE"},
    {"address_low", 1, 2, "WORD"},
    {"transfer_count", 3, 2, "WORD"},
};

// Many fields are off their natural alignment, such as the WORDs at 9, 11 and 13 and the DWORD
// dwCacheFailureMap at 211. The error log is a plain byte array from 48 to 207. reserved2 at 231
// is typed "BYTE" while reserved3 and reserved1 are typed "RESERVED []", so code that skips
// reserved space by type alone does not skip this byte. The named fields end at 256, exactly half
// of the record.
inline constexpr FieldRecord CACHE_CONFIG_STATUS_fields[] = {
    {"dwCacheDisabledMap", 0, 4, "DWORD"},
    {"wReadCacheSize", 4, 2, "WORD"},
    {"wWriteCacheSize", 6, 2, "WORD"},
    {"bDisableFlag", 8, 1, "BYTE"},
    {"wOffsetToExtendedCacheDisabledMap", 9, 2, "WORD"},
    {"wOffsetToExtendedCacheFailureMap", 11, 2, "WORD"},
    {"wOffsetToExtendedReadCacheDisabledMap", 13, 2, "WORD"},
    {"bCacheConfigurationFlags", 15, 1, "BYTE"},
    {"dwTotalStructureLength", 16, 4, "DWORD"},
    {"wMaximumLogicalDevicesSupported", 20, 2, "WORD"},
    {"wOffsetToExtendedWriteCacheDisabledMap", 22, 2, "WORD"},
    {"dwFixedStructureLength", 24, 4, "DWORD"},
    {"reserved3", 28, 4, "RESERVED []"},
    {"dwCacheFlags", 32, 4, "DWORD"},
    {"wCacheDisableCode", 36, 2, "WORD"},
    {"wTotalMemorySize", 38, 2, "WORD"},
    {"wBatteryCount", 40, 2, "WORD"},
    {"wBatteryStatus", 42, 2, "WORD"},
    {"wParityReadErrors", 44, 2, "WORD"},
    {"wParityWriteErrors", 46, 2, "WORD"},
    {"bErrorLog", 48, 160, "BYTE []"},
    {"wFailedBatteries", 208, 2, "WORD"},
    {"bBoardPresent", 210, 1, "BYTE"},
    {"dwCacheFailureMap", 211, 4, "DWORD"},
    {"bMaxErrorLogEntries", 215, 1, "BYTE"},
    {"bNVRAMLoadStatus", 216, 1, "BYTE"},
    {"bMemorySizeShiftFactor", 217, 1, "BYTE"},
    {"wNonBatteryBackedMemorySize", 218, 2, "WORD"},
    {"bMemoryState", 220, 1, "BYTE"},
    {"bCacheAutoRev", 221, 1, "BYTE"},
    {"wTotalAvailableMemorySize", 222, 2, "WORD"},
    {"bPercentReadCache", 224, 1, "BYTE"},
    {"bPercentWriteCache", 225, 1, "BYTE"},
    {"bDefaultPercentReadCache", 226, 1, "BYTE"},
    {"bDefaultPercentWriteCache", 227, 1, "BYTE"},
    {"wInstalledBatteries", 228, 2, "WORD"},
    {"bCacheSupportFlags", 230, 1, "BYTE"},
    {"reserved2", 231, 1, "BYTE"},
    {"bDetailedBatteryStatus", 232, 16, "BYTE []"},
    {"bDetailedOstrelvaneHardwareStatus", 248, 8, "BYTE []"},
    {"reserved1", 256, 256, "RESERVED []"},
};

// The 62 bytes from 13 to 74 are split into two reserved rows that meet at 64, which leaves
// bWarmDepth alone at 75. reserved3 fills the rest up to 512 and is typed as bytes, unlike the two
// reserved rows before it.
inline constexpr FieldRecord LU_CACHE_SENSE_fields[] = {
    {"wValidDataLength", 0, 2, "WORD"},
    {"bVersion", 2, 1, "BYTE"},
    {"bCachingAlgorithm", 3, 1, "BYTE"},
    {"bWritePolicy", 4, 1, "BYTE"},
    {"wPrimaryLUN", 5, 2, "WORD"},
    {"dwCacheLineSizeBlocks", 7, 4, "DWORD"},
    {"bMaxWriteCommands", 11, 1, "BYTE"},
    {"bMaxReadCommands", 12, 1, "BYTE"},
    {"reserved1", 13, 51, "RESERVED []"},
    {"reserved2", 64, 11, "RESERVED []"},
    {"bWarmDepth", 75, 1, "BYTE"},
    {"reserved3", 76, 436, "BYTE []"},
};

// Row for row the same as LU_CACHE_SENSE: same names, offsets, sizes and types. Each has its own
// array, so an edit to one does not reach the other; change both if they are to stay alike.
inline constexpr FieldRecord LU_CACHE_CREATE_fields[] = {
    {"wValidDataLength", 0, 2, "WORD"},
    {"bVersion", 2, 1, "BYTE"},
    {"bCachingAlgorithm", 3, 1, "BYTE"},
    {"bWritePolicy", 4, 1, "BYTE"},
    {"wPrimaryLUN", 5, 2, "WORD"},
    {"dwCacheLineSizeBlocks", 7, 4, "DWORD"},
    {"bMaxWriteCommands", 11, 1, "BYTE"},
    {"bMaxReadCommands", 12, 1, "BYTE"},
    {"reserved1", 13, 51, "RESERVED []"},
    {"reserved2", 64, 11, "RESERVED []"},
    {"bWarmDepth", 75, 1, "BYTE"},
    {"reserved3", 76, 436, "BYTE []"},
};

// The first two rows match LU_CACHE_SENSE, but from offset 3 on the contents differ.
// dwLoadFailures at 72 is a DWORD between QWORDs, so the four counters after it, at 76, 84, 92 and
// 100, are no longer on 8-byte boundaries and have to be read by copying bytes. They end at 108,
// and 404 bytes fill the record.
inline constexpr FieldRecord LU_CACHE_STATS_fields[] = {
    {"wValidDataLength", 0, 2, "WORD"},
    {"bVersion", 2, 1, "BYTE"},
    {"bCacheState", 3, 1, "BYTE"},
    {"dwDirtyCacheLines", 4, 4, "DWORD"},
    {"qwReadCacheHits", 8, 8, "QWORD"},
    {"qwReadCacheMissDoLoad", 16, 8, "QWORD"},
    {"qwReadCacheMissLoading", 24, 8, "QWORD"},
    {"qwReadCacheMissSkip", 32, 8, "QWORD"},
    {"qwWriteCacheHits", 40, 8, "QWORD"},
    {"qwWriteCacheMissDoLoad", 48, 8, "QWORD"},
    {"qwWriteCacheMissLoading", 56, 8, "QWORD"},
    {"qwWriteCacheMissSkip", 64, 8, "QWORD"},
    {"dwLoadFailures", 72, 4, "DWORD"},
    {"qwReadCacheMissTotal", 76, 8, "QWORD"},
    {"qwWriteCacheMissTotal", 84, 8, "QWORD"},
    {"qwReadCacheMissLocked", 92, 8, "QWORD"},
    {"qwWriteCacheMissLocked", 100, 8, "QWORD"},
    {"reserved1", 108, 404, "BYTE []"},
};

// Four groups of the same 7-byte shape follow an 11-byte header. Group k starts at 11 + 7 * k,
// that is at 11, 18, 25 and 32. Inside a group the type is at +0, the bytes per cache line at +1,
// the header size WORD at +2 and three single bytes at +4 to +6. So wAlgo2FixedHeaderSizeBytes is
// at 25 + 2 = 27. The groups end at 39, and 473 bytes fill the rest.
inline constexpr FieldRecord LU_CACHE_RAM_INFO_fields[] = {
    {"wValidDataLength", 0, 2, "WORD"},
    {"bVersion", 2, 1, "BYTE"},
    {"dwMemoryUsedForLUCacheBytes", 3, 4, "DWORD"},
    {"dwMemoryAvailableForLUCacheBytes", 7, 4, "DWORD"},
    {"bAlgo0Type", 11, 1, "BYTE"},
    {"bAlgo0BytesPerCacheLine", 12, 1, "BYTE"},
    {"wAlgo0FixedHeaderSizeBytes", 13, 2, "WORD"},
    {"bAlgo0DataVolumesPerCacheVolume", 15, 1, "BYTE"},
    {"bAlgo0MaxCacheVolumeSizeBits", 16, 1, "BYTE"},
    {"bAlgo0MaxDataVolumeSizeBits", 17, 1, "BYTE"},
    {"bAlgo1Type", 18, 1, "BYTE"},
    {"bAlgo1BytesPerCacheLine", 19, 1, "BYTE"},
    {"wAlgo1FixedHeaderSizeBytes", 20, 2, "WORD"},
    {"bAlgo1DataVolumesPerCacheVolume", 22, 1, "BYTE"},
    {"bAlgo1MaxCacheVolumeSizeBits", 23, 1, "BYTE"},
    {"bAlgo1MaxDataVolumeSizeBits", 24, 1, "BYTE"},
    {"bAlgo2Type", 25, 1, "BYTE"},
    {"bAlgo2BytesPerCacheLine", 26, 1, "BYTE"},
    {"wAlgo2FixedHeaderSizeBytes", 27, 2, "WORD"},
    {"bAlgo2DataVolumesPerCacheVolume", 29, 1, "BYTE"},
    {"bAlgo2MaxCacheVolumeSizeBits", 30, 1, "BYTE"},
    {"bAlgo2MaxDataVolumeSizeBits", 31, 1, "BYTE"},
    {"bAlgo3Type", 32, 1, "BYTE"},
    {"bAlgo3BytesPerCacheLine", 33, 1, "BYTE"},
    {"wAlgo3FixedHeaderSizeBytes", 34, 2, "WORD"},
    {"bAlgo3DataVolumesPerCacheVolume", 36, 1, "BYTE"},
    {"bAlgo3MaxCacheVolumeSizeBits", 37, 1, "BYTE"},
    {"bAlgo3MaxDataVolumeSizeBits", 38, 1, "BYTE"},
    {"reserved1", 39, 473, "BYTE []"},
};

// The common start of many encryption records: 16 bytes of password, then the role as a DWORD at
// 16. Here an action DWORD follows at 20. The password is a byte array of fixed size, so its row
// carries no length. The named part ends at 24.
inline constexpr FieldRecord ENCRYPTION_SET_MODE_fields[] = {
    {"bPassword", 0, 16, "BYTE []"},
    {"dwRole", 16, 4, "DWORD"},
    {"dwAction", 20, 4, "DWORD"},
    {"reserved1", 24, 488, "BYTE []"},
};

// Does not begin like ENCRYPTION_SET_MODE: the action comes first, then 64 key bytes at 4, and
// only then the password at 68 and the role at 84. Code that writes the password at offset 0 by
// habit would put it over the action and the key.
inline constexpr FieldRecord ENCRYPTION_RETURN_TO_FACTORY_fields[] = {
    {"dwAction", 0, 4, "DWORD"},
    {"bKEK", 4, 64, "BYTE []"},
    {"bPassword", 68, 16, "BYTE []"},
    {"dwRole", 84, 4, "DWORD"},
    {"reserved1", 88, 424, "BYTE []"},
};

// The same four rows as ENCRYPTION_SET_MODE. The separate array gives it a Catalogue entry of its
// own, and the meaning of dwAction may differ although its place, 20, is the same.
inline constexpr FieldRecord ENCRYPTION_LOCK_FIRMWARE_fields[] = {
    {"bPassword", 0, 16, "BYTE []"},
    {"dwRole", 16, 4, "DWORD"},
    {"dwAction", 20, 4, "DWORD"},
    {"reserved1", 24, 488, "BYTE []"},
};

// Holds two pairs of role and password, each with the role first: the pair at 0 and 4, and the
// pair at 20 and 24. Each pair takes 4 + 16 = 20 bytes, so the named part ends at 40.
inline constexpr FieldRecord ENCRYPTION_PASSWORD_fields[] = {
    {"dwMyRole", 0, 4, "DWORD"},
    {"bMyPassword", 4, 16, "BYTE []"},
    {"dwRoleToChange", 20, 4, "DWORD"},
    {"bNewPassword", 24, 16, "BYTE []"},
    {"reserved1", 40, 472, "BYTE []"},
};

// Only the password and the role, 20 bytes together. The other 492 bytes are still part of the
// record, so a buffer for it needs the full 512.
inline constexpr FieldRecord ENCRYPTION_VERIFY_PASSWORD_fields[] = {
    {"bPassword", 0, 16, "BYTE []"},
    {"dwRole", 16, 4, "DWORD"},
    {"reserved1", 20, 492, "BYTE []"},
};

// The password and role take the first 20 bytes and the key follows at 20 with 32 bytes, half the
// 64 bytes that ENCRYPTION_IKEK has at the same offset. It ends at 52.
inline constexpr FieldRecord ENCRYPTION_LOCAL_KEK_fields[] = {
    {"bPassword", 0, 16, "BYTE []"},
    {"dwRole", 16, 4, "DWORD"},
    {"bLocalKEK", 20, 32, "BYTE []"},
    {"reserved1", 52, 460, "BYTE []"},
};

// Like ENCRYPTION_LOCAL_KEK, but with a key of 64 bytes, so the reserved part starts at 84 instead
// of 52. Mixing up the two layouts would cut the key in half or write into reserved bytes.
inline constexpr FieldRecord ENCRYPTION_IKEK_fields[] = {
    {"bPassword", 0, 16, "BYTE []"},
    {"dwRole", 16, 4, "DWORD"},
    {"bIKEK", 20, 64, "BYTE []"},
    {"reserved1", 84, 428, "BYTE []"},
};

// After the password and role come two DWORDs, the key type at 20 and the logical unit at 24. The
// unit is 4 bytes wide here, while wPrimaryLUN in the cache records is a WORD.
inline constexpr FieldRecord ENCRYPTION_REKEY_fields[] = {
    {"bPassword", 0, 16, "BYTE []"},
    {"dwRole", 16, 4, "DWORD"},
    {"dwKeyType", 20, 4, "DWORD"},
    {"dwLogicalUnit", 24, 4, "DWORD"},
    {"reserved1", 28, 484, "BYTE []"},
};

// Split into two equal halves: the question takes bytes 0 to 255, and bytes 256 to 511 are
// reserved. ENCRYPTION_PASSWORD_RECOVERY_PARAMS has a question of the same size but at offset 20.
inline constexpr FieldRecord ENCRYPTION_PASSWORD_RECOVERY_fields[] = {
    {"bQuestion", 0, 256, "BYTE []"},
    {"reserved1", 256, 256, "BYTE []"},
};

// The key is the first 32 bytes, with no length or status field before it, so the layout gives no
// sign of whether a key is present. The remaining 480 bytes are reserved.
inline constexpr FieldRecord ENCRYPTION_GET_KEY_fields[] = {
    {"bKey", 0, 32, "BYTE []"},
    {"reserved1", 32, 480, "BYTE []"},
};

// The name has 64 bytes from offset 0 and is typed as bytes. Nothing in the row promises a closing
// NUL, so a reader should stop at 64 bytes at the latest.
inline constexpr FieldRecord ENCRYPTION_GET_SERVER_fields[] = {
    {"bServerName", 0, 64, "BYTE []"},
    {"reserved1", 64, 448, "BYTE []"},
};

// Password and role come first, then a question of 256 bytes at 20 and an answer of 64 bytes at
// 276. The answer's offset is simply the end of the question, 20 + 256, so a longer question would
// move it. The named part ends at 340.
inline constexpr FieldRecord ENCRYPTION_PASSWORD_RECOVERY_PARAMS_fields[] = {
    {"bPassword", 0, 16, "BYTE []"},
    {"dwRole", 16, 4, "DWORD"},
    {"bQuestion", 20, 256, "BYTE []"},
    {"bAnswer", 276, 64, "BYTE []"},
    {"reserved1", 340, 172, "BYTE []"},
};

// Starts with the answer and not with a password or role. The new password follows at 64, right
// behind the answer's 64 bytes, and ends at 80. The answer is at 276 in the previous record, so
// its offset must come from the record in use.
inline constexpr FieldRecord ENCRYPTION_PASSWORD_RECOVERY_PARAMS_CHECK_fields[] = {
    {"bAnswer", 0, 64, "BYTE []"},
    {"bNewPassword", 64, 16, "BYTE []"},
    {"reserved1", 80, 432, "BYTE []"},
};

// Identical in its rows to ENCRYPTION_GET_SERVER. As with the other twins in this table, the two
// arrays are independent and an edit has to be made in both if they are to stay the same.
inline constexpr FieldRecord ENCRYPTION_SERVER_NAME_fields[] = {
    {"bServerName", 0, 64, "BYTE []"},
    {"reserved1", 64, 448, "BYTE []"},
};

// Has no named fields at all: the whole 512 bytes are one reserved row. The row is still needed,
// because detail::Structure takes an array and C++ has no arrays of zero elements.
inline constexpr FieldRecord ENCRYPTION_RESCAN_KEYS_fields[] = {
    {"reserved1", 0, 512, "BYTE []"},
};

// The usual 20 bytes of password and role, then a boot password of 128 bytes, eight times the size
// of bPassword. It ends at 148, and 364 bytes complete the record.
inline constexpr FieldRecord ENCRYPTION_BOOT_PASSWORD_fields[] = {
    {"bPassword", 0, 16, "BYTE []"},
    {"dwRole", 16, 4, "DWORD"},
    {"bBootPassword", 20, 128, "BYTE []"},
    {"reserved1", 148, 364, "BYTE []"},
};

// Eight times the usual size: 1 + 3968 + 127 = 4096 bytes. The count byte in front puts the array
// at the odd offset 1. The array is a single byte row, so its inner division is not described
// here; a reader has to know it from elsewhere and keep within the 3968 bytes.
inline constexpr FieldRecord ENCRYPTION_UNLOCK_VOLUMES_fields[] = {
    {"bCount", 0, 1, "BYTE"},
    {"bBootPassword", 1, 3968, "BYTE []"},
    {"reserved1", 3969, 127, "BYTE []"},
};

// Same shape as ENCRYPTION_LOCAL_KEK, 32 bytes at offset 20, but they hold a field called bKeyName
// instead of a key. The field name is the only difference between the two sets of rows.
inline constexpr FieldRecord ENCRYPTION_FOREIGN_LOCAL_KEY_IMPORT_fields[] = {
    {"bPassword", 0, 16, "BYTE []"},
    {"dwRole", 16, 4, "DWORD"},
    {"bKeyName", 20, 32, "BYTE []"},
    {"reserved1", 52, 460, "BYTE []"},
};

// A single status WORD with 510 bytes behind it. Reading it as a DWORD would take in the first two
// reserved bytes.
inline constexpr FieldRecord ENCRYPTION_BOOT_PASSWORD_STATUS_fields[] = {
    {"wStatus", 0, 2, "WORD"},
    {"reserved1", 2, 510, "BYTE []"},
};

// Two status DWORDs at 0 and 4. They are the whole named content, so the remaining 504 bytes start
// at 8.
inline constexpr FieldRecord ENCRYPTION_BOOT_STATUS_fields[] = {
    {"dwCompleteStatus", 0, 4, "DWORD"},
    {"dwBootStatus", 4, 4, "DWORD"},
    {"reserved1", 8, 504, "BYTE []"},
};

// Five DWORDs in a row, so field n, counted from 0, is at 4 * n. The last four are two pairs in
// the same order, attempts and then lockout seconds: the crypto pair at 4 and 8, the user pair at
// 12 and 16.
inline constexpr FieldRecord ENCRYPTION_PASSWORD_STATUS_fields[] = {
    {"dwNumberOfRoles", 0, 4, "DWORD"},
    {"dwCryptoAttemptsRemaining", 4, 4, "DWORD"},
    {"dwCryptoLockoutSecondsRemaining", 8, 4, "DWORD"},
    {"dwUserAttemptsRemaining", 12, 4, "DWORD"},
    {"dwUserLockoutSecondsRemaining", 16, 4, "DWORD"},
    {"reserved1", 20, 492, "BYTE []"},
};

// Two status bytes at 0 and 1. The first name is spelled bRetreivalStatus; callers must use that
// spelling, since the lookup compares every character.
inline constexpr FieldRecord ENCRYPTION_KEY_MANAGER_STATUS_fields[] = {
    {"bRetreivalStatus", 0, 1, "BYTE"},
    {"bConnectionStatus", 1, 1, "BYTE"},
    {"reserved1", 2, 510, "BYTE []"},
};

// Three separate status bytes at 0, 1 and 2, which leaves 509 reserved bytes starting at the odd
// offset 3. The first byte is named bIkek here, while the key array in ENCRYPTION_IKEK is named
// bIKEK; the two names do not match in a lookup.
inline constexpr FieldRecord ENCRYPTION_IKEK_STATUS_fields[] = {
    {"bIkek", 0, 1, "BYTE"},
    {"bIkekReset", 1, 1, "BYTE"},
    {"bControllerKey", 2, 1, "BYTE"},
    {"reserved1", 3, 509, "BYTE []"},
};

// Two groups of three WORDs, each in the order minimum, maximum, current: the retry attempts at 4,
// 6 and 8 and the retry interval at 10, 12 and 14. A DWORD stands before them at 0 and another
// after them at 16.
inline constexpr FieldRecord ENCRYPTION_LOCAL_KEK_CACHE_ATTRIBUTES_fields[] = {
    {"dwSupportedBits", 0, 4, "DWORD"},
    {"wMinRetryAttempts", 4, 2, "WORD"},
    {"wMaxRetryAttempts", 6, 2, "WORD"},
    {"wCurrentRetryAttempts", 8, 2, "WORD"},
    {"wMinRetryInterval", 10, 2, "WORD"},
    {"wMaxRetryInterval", 12, 2, "WORD"},
    {"wCurrentRetryInterval", 14, 2, "WORD"},
    {"dwFlags", 16, 4, "DWORD"},
    {"reserved1", 20, 492, "BYTE []"},
};

// Has one attempts WORD at 24 and one interval WORD at 26, where
// ENCRYPTION_LOCAL_KEK_CACHE_ATTRIBUTES has three of each. The field names differ too, so values
// cannot be moved between the records by name. Password and role come first, as in
// ENCRYPTION_SET_MODE.
inline constexpr FieldRecord ENCRYPTION_LOCAL_KEK_CACHE_fields[] = {
    {"bPassword", 0, 16, "BYTE []"},
    {"dwRole", 16, 4, "DWORD"},
    {"dwControl", 20, 4, "DWORD"},
    {"wRetryAttempts", 24, 2, "WORD"},
    {"wRetryInterval", 26, 2, "WORD"},
    {"reserved1", 28, 484, "BYTE []"},
};

// Here the role stands before the password, at 0 and 4, the reverse of ENCRYPTION_SET_MODE. The
// sum is the same 20 bytes in either order, so a mix-up does not show in the fields that follow;
// it only exchanges the contents of these two.
inline constexpr FieldRecord ENCRYPTION_ROLE_SERVICES_fields[] = {
    {"dwRole", 0, 4, "DWORD"},
    {"bPassword", 4, 16, "BYTE []"},
    {"dwRoleToModify", 20, 4, "DWORD"},
    {"dwNewCaps", 24, 4, "DWORD"},
    {"reserved1", 28, 484, "BYTE []"},
};

// The first two rows of ENCRYPTION_ROLE_SERVICES, again with the role first. The 8 bytes that hold
// the role to modify and the new capabilities there are part of the reserved row here.
inline constexpr FieldRecord ENCRYPTION_ROLE_SERVICES_RESET_fields[] = {
    {"dwRole", 0, 4, "DWORD"},
    {"bPassword", 4, 16, "BYTE []"},
    {"reserved1", 20, 492, "BYTE []"},
};

// Ten groups of 20 bytes follow the count DWORD. Group k starts at 4 + 20 * k and holds a value
// byte, 15 bytes of type text typed as bytes, and a DWORD at +16. Group 3 therefore starts at 64,
// with its type at 65 and its DWORD at 80. The groups end at 4 + 200 = 204. The count's name is
// spelled dwNumberOfROles, and a lookup has to use that spelling.
inline constexpr FieldRecord ENCRYPTION_ROLE_ATTRIBUTES_fields[] = {
    {"dwNumberOfROles", 0, 4, "DWORD"},
    {"bRoleValue0", 4, 1, "BYTE"},
    {"bRoleType0", 5, 15, "BYTE []"},
    {"dwSupportedDetailField0", 20, 4, "DWORD"},
    {"bRoleValue1", 24, 1, "BYTE"},
    {"bRoleType1", 25, 15, "BYTE []"},
    {"dwSupportedDetailField1", 40, 4, "DWORD"},
    {"bRoleValue2", 44, 1, "BYTE"},
    {"bRoleType2", 45, 15, "BYTE []"},
    {"dwSupportedDetailField2", 60, 4, "DWORD"},
    {"bRoleValue3", 64, 1, "BYTE"},
    {"bRoleType3", 65, 15, "BYTE []"},
    {"dwSupportedDetailField3", 80, 4, "DWORD"},
    {"bRoleValue4", 84, 1, "BYTE"},
    {"bRoleType4", 85, 15, "BYTE []"},
    {"dwSupportedDetailField4", 100, 4, "DWORD"},
    {"bRoleValue5", 104, 1, "BYTE"},
    {"bRoleType5", 105, 15, "BYTE []"},
    {"dwSupportedDetailField5", 120, 4, "DWORD"},
    {"bRoleValue6", 124, 1, "BYTE"},
    {"bRoleType6", 125, 15, "BYTE []"},
    {"dwSupportedDetailField6", 140, 4, "DWORD"},
    {"bRoleValue7", 144, 1, "BYTE"},
    {"bRoleType7", 145, 15, "BYTE []"},
    {"dwSupportedDetailField7", 160, 4, "DWORD"},
    {"bRoleValue8", 164, 1, "BYTE"},
    {"bRoleType8", 165, 15, "BYTE []"},
    {"dwSupportedDetailField8", 180, 4, "DWORD"},
    {"bRoleValue9", 184, 1, "BYTE"},
    {"bRoleType9", 185, 15, "BYTE []"},
    {"dwSupportedDetailField9", 200, 4, "DWORD"},
    {"reserved1", 204, 308, "BYTE []"},
};

// ---- Logical and physical drives, ports and cables ----

inline constexpr FieldRecord DRIVE_PARAM_TABLE_fields[] = {
    {"wMaxCylinders", 0, 2, "WORD"},
    {"bMaxHeads", 2, 1, "BYTE"},
    {"bTranslationSignature", 3, 1, "BYTE"},
    {"bPhysSectorsPerTrack", 4, 1, "BYTE"},
    {"wPreCompCylinder", 5, 2, "WORD"},
    {"bMaxECCBurst", 7, 1, "BYTE"},
    {"bDriveControl", 8, 1, "BYTE"},
    {"wMaxPhysicalCylinders", 9, 2, "WORD"},
    {"bMaxPhysicalHeads", 11, 1, "BYTE"},
    {"wLandingZone", 12, 2, "WORD"},
    {"bSectorsPerTrack", 14, 1, "BYTE"},
    {"bChecksum", 15, 1, "BYTE"},
};

// The nested DRIVE_PARAM_TABLE takes bytes 30 to 45. The two drive maps exist in three forms: a
// DWORD, at 46 and 52, an array of 16 bytes, at 98 and 114, and an offset to an extended map, at
// 250 and 252. Two fields changed width in a similar way: dwBlocksPerDrive at 78 has a QWORD
// counterpart at 242, and dwDataOffset at 66 has one at 234. reserved1 is one byte and still typed
// as an array, so the suffix alone does not mean more than one element. The cache fields from 268
// on are packed, with a WORD at 271 and a DWORD at 275.
inline constexpr FieldRecord LOGICAL_DRIVE_CONFIG_fields[] = {
    {"dwSignature", 0, 4, "DWORD"},
    {"wCPCPort", 4, 2, "WORD"},
    {"bDataDistributionMode", 6, 1, "BYTE"},
    {"bSurfaceAnalysisControl", 7, 1, "BYTE"},
    {"wPhysicalDrives", 8, 2, "WORD"},
    {"wAssignedDrives", 10, 2, "WORD"},
    {"wFaultToleranceMode", 12, 2, "WORD"},
    {"wDrivesConsumedForFaultTolerance", 14, 2, "WORD"},
    {"qwBigBlocksInLogicalDrive", 16, 8, "QWORD"},
    {"wBlockSize", 24, 2, "WORD"},
    {"bMoreUnitFlags", 26, 1, "BYTE"},
    {"reserved1", 27, 1, "RESERVED []"},
    {"bFastParityInitialization", 28, 1, "BYTE"},
    {"bNumberOfParityGroups", 29, 1, "BYTE"},
    {"logicalDriveParamTable", 30, 16, "DRIVE_PARAM_TABLE"},
    {"dwDriveAssignmentMap", 46, 4, "DWORD"},
    {"wDistribution", 50, 2, "WORD"},
    {"dwSpareAssignmentMap", 52, 4, "DWORD"},
    {"bBreakUpFlags", 56, 1, "BYTE"},
    {"bConfigurationFlags", 57, 1, "BYTE"},
    {"dwOtherVolumeSignature", 58, 4, "DWORD"},
    {"wOS", 62, 2, "WORD"},
    {"bControllerOrder", 64, 1, "BYTE"},
    {"bAdditionalInfo", 65, 1, "BYTE"},
    {"dwDataOffset", 66, 4, "DWORD"},
    {"bBackedOutWriteDrives", 70, 1, "BYTE"},
    {"bParityDistributionMode", 71, 1, "BYTE"},
    {"bParityShiftFactor", 72, 1, "BYTE"},
    {"bBIOSDisableFlag", 73, 1, "BYTE"},
    {"dwBlocksOnVolume", 74, 4, "DWORD"},
    {"dwBlocksPerDrive", 78, 4, "DWORD"},
    {"bConfigModMajorVer", 82, 1, "BYTE"},
    {"bConfigModMinorVer", 83, 1, "BYTE"},
    {"bGUIMajorVer", 84, 1, "BYTE"},
    {"bGUIMinorVer", 85, 1, "BYTE"},
    {"bGUIOptions", 86, 1, "BYTE"},
    {"bLogicalDriveProperty", 87, 1, "BYTE"},
    {"bLogicalDriveAlignment", 88, 1, "BYTE"},
    {"dwBackupTimestamp", 89, 4, "DWORD"},
    {"bScratchPad", 93, 5, "BYTE []"},
    {"pbBigDriveAssignmentMap", 98, 16, "BYTE []"},
    {"pbBigSpareAssignmentMap", 114, 16, "BYTE []"},
    {"bSnapshotSourceVolume", 130, 1, "BYTE"},
    {"bDriveTypeMixFlag", 131, 1, "BYTE"},
    {"reserved2", 132, 96, "RESERVED []"},
    {"bSnapshotResourceVolumeFlag", 228, 1, "BYTE"},
    {"bSnapshotRISCounter", 229, 1, "BYTE"},
    {"wExtendedSnapshotSourceVolume", 230, 2, "WORD"},
    {"wOtherVolumeDriveNumber", 232, 2, "WORD"},
    {"qwExtendedOffsetToData", 234, 8, "QWORD"},
    {"qwExtendedBlocksPerDrive", 242, 8, "QWORD"},
    {"wOffsetToExtendedDriveAssignmentMap", 250, 2, "WORD"},
    {"wOffsetToExtendedSpareAssignmentMap", 252, 2, "WORD"},
    {"wOffsetToExtendedPhysicalDriveOrderList", 254, 2, "WORD"},
    {"dwTotalStructureLength", 256, 4, "DWORD"},
    {"wMaximumPhysicalDevicesSupported", 260, 2, "WORD"},
    {"wMaximumPhysicalDrivesPerLogicalUnit", 262, 2, "WORD"},
    {"dwFixedStructureLength", 264, 4, "DWORD"},
    {"bLUCacheBits", 268, 1, "BYTE"},
    {"bLUCacheState", 269, 1, "BYTE"},
    {"bLUCacheNumberOfPrimaryUnits", 270, 1, "BYTE"},
    {"wLUCacheOtherUnitNumber", 271, 2, "WORD"},
    {"bLUCacheCachingAlgorithm", 273, 1, "BYTE"},
    {"bLUCacheWritePolicy", 274, 1, "BYTE"},
    {"dwCacheLineSizeBlocks", 275, 4, "DWORD"},
    {"bLUMaxWriteCmds", 279, 1, "BYTE"},
    {"bLUMaxReadCmds", 280, 1, "BYTE"},
    {"reserved3", 281, 7, "RESERVED []"},
    {"bLUCacheAlgorithmDetails", 288, 12, "BYTE []"},
    {"reserved5", 300, 212, "RESERVED []"},
};

// Nests the same DRIVE_PARAM_TABLE as LOGICAL_DRIVE_CONFIG under the same field name, but at 6
// instead of 30. So wLandingZone, at 12 in the table, is at 18 here and at 42 there. The block
// count is given as a DWORD at 2 and as a QWORD at 94. The single reserved bytes at 23 and 25 sit
// between one-byte fields.
inline constexpr FieldRecord IDENTIFY_LOGICAL_DRIVE_fields[] = {
    {"wBlockSize", 0, 2, "WORD"},
    {"dwBlocksOnVolume", 2, 4, "DWORD"},
    {"logicalDriveParamTable", 6, 16, "DRIVE_PARAM_TABLE"},
    {"bFaultToleranceMode", 22, 1, "BYTE"},
    {"reserved3", 23, 1, "RESERVED"},
    {"bBIOSDisableFlag", 24, 1, "BYTE"},
    {"reserved2", 25, 1, "RESERVED"},
    {"dwVolumeIdentifier", 26, 4, "DWORD"},
    {"sVolumeLabel", 30, 64, "char []"},
    {"qwBigBlocksInLogicalDrive", 94, 8, "QWORD"},
    {"bPage83Identifier", 102, 16, "BYTE []"},
    {"reserved1", 118, 394, "RESERVED []"},
};

// Fields named with "Big" are larger forms of earlier ones. wRemapCount has 64 / 2 = 32 elements
// at 426, and pwBigRemapCount has 256 / 2 = 128 elements at 555; the failure map goes from 4 bytes
// at 1 to 16 bytes at 539, and the spare-to-replace map from 32 to 128 bytes. Extended tables are
// reached through the offset WORDs from 1004 on and have no rows here. The leading status byte
// puts the map and the error counters on odd offsets. The fixed part is 1536 bytes, with 488
// reserved at its end.
inline constexpr FieldRecord LOGICAL_DRIVE_STATUS_fields[] = {
    {"bUnitStatus", 0, 1, "BYTE"},
    {"dwDriveFailureMap", 1, 4, "DWORD"},
    {"wReadErrorCount", 5, 64, "WORD []"},
    {"wWriteErrorCount", 69, 64, "WORD []"},
    {"bDriveErrorData", 133, 256, "BYTE []"},
    {"bDRQTimeOutCount", 389, 32, "BYTE []"},
    {"dwBlocksLeftToRecover", 421, 4, "DWORD"},
    {"bDriveRebuilding", 425, 1, "BYTE"},
    {"wRemapCount", 426, 64, "WORD []"},
    {"dwReplacementDriveMap", 490, 4, "DWORD"},
    {"dwActiveSpareMap", 494, 4, "DWORD"},
    {"bSpareStatus", 498, 1, "BYTE"},
    {"bSpareToReplaceMap", 499, 32, "BYTE []"},
    {"dwReplacedMarkedOKMap", 531, 4, "DWORD"},
    {"bMediaExchanged", 535, 1, "BYTE"},
    {"bCacheFailure", 536, 1, "BYTE"},
    {"bExpandFailure", 537, 1, "BYTE"},
    {"bUnitFlags", 538, 1, "BYTE"},
    {"pbBigDriveFailureMap", 539, 16, "BYTE []"},
    {"pwBigRemapCount", 555, 256, "WORD []"},
    {"pbBigReplacementDriveMap", 811, 16, "BYTE []"},
    {"pbBigActiveSpareMap", 827, 16, "BYTE []"},
    {"pbBigSpareToReplaceMap", 843, 128, "BYTE []"},
    {"pbBigReplacedMarkedOKMap", 971, 16, "BYTE []"},
    {"bBigDriveRebuilding", 987, 1, "BYTE"},
    {"qwBigBlocksLeftToRecover", 988, 8, "QWORD"},
    {"wNeverAccessedLBAZonesMap", 996, 2, "WORD"},
    {"wUnwrittenLBAZonesMap", 998, 2, "WORD"},
    {"bSourceResourceVolumeFlag", 1000, 1, "BYTE"},
    {"bReplicaState", 1001, 1, "BYTE"},
    {"wExtendedDriveRebuilding", 1002, 2, "WORD"},
    {"wOffsetToExtendedDriveFailureMap", 1004, 2, "WORD"},
    {"wOffsetToExtendedReplacementDriveMap", 1006, 2, "WORD"},
    {"wOffsetToExtendedActiveSpareMap", 1008, 2, "WORD"},
    {"wOffsetToExtendedReplacedMarkedOKMap", 1010, 2, "WORD"},
    {"wOffsetToExtendedSpareToReplaceMap", 1012, 2, "WORD"},
    {"wOffsetToExtendedRemapCount", 1014, 2, "WORD"},
    {"wOffsetToDriveRebuildPercentage", 1016, 2, "WORD"},
    {"wMaximumPhysicalDevicesSupported", 1018, 2, "WORD"},
    {"dwTotalStructureLength", 1020, 4, "DWORD"},
    {"wOffsetToExtendedRedundantPathFailureMap", 1024, 2, "WORD"},
    {"bEncryptionFlags", 1026, 1, "BYTE"},
    {"bRedundantCablingFlags", 1027, 1, "BYTE"},
    {"pbBigRedundantPathFailureMap", 1028, 16, "BYTE []"},
    {"dwFixedStructureLength", 1044, 4, "DWORD"},
    {"reserved1", 1048, 488, "RESERVED []"},
};

// The largest set of per-drive fields in this table, 2048 bytes. The eight multi-path ports are 2
// characters each, so port n is at 1739 + 2 * (n - 1); the box bytes follow, box n at 1754 + n.
// Port 3 is therefore at 1743 and box 3 at 1757. The PHY arrays have one place per PHY, 256 in
// all, so wPHYToAttachedDeviceIndex needs 512 bytes for its WORDs. dwTotalBlocks at 4 has a QWORD
// counterpart at 122, which lies off the 8-byte boundary. bSanititzeEraseSupport must be looked up
// in that spelling.
inline constexpr FieldRecord PHYSICAL_DRIVE_STATUS_fields[] = {
    {"bSCSIBus", 0, 1, "BYTE"},
    {"bSCSIID", 1, 1, "BYTE"},
    {"wBlockSize", 2, 2, "WORD"},
    {"dwTotalBlocks", 4, 4, "DWORD"},
    {"dwReservedBlocks", 8, 4, "DWORD"},
    {"sDriveModel", 12, 40, "char []"},
    {"sDriveSerialNumber", 52, 40, "char []"},
    {"sDriveFirmwareRevision", 92, 8, "char []"},
    {"bSCSIInquiryBits", 100, 1, "BYTE"},
    {"bZentiqDriveStamped", 101, 1, "BYTE"},
    {"bLastFailureReason", 102, 1, "BYTE"},
    {"bDeviceFlags", 103, 1, "BYTE"},
    {"bMoreDeviceFlags", 104, 1, "BYTE"},
    {"bSCSILun", 105, 1, "BYTE"},
    {"bYetMoreDeviceFlags", 106, 1, "BYTE"},
    {"bEvenMoreDeviceFlags", 107, 1, "BYTE"},
    {"dwSpiSpeedRules", 108, 4, "DWORD"},
    {"sPhysicalPort", 112, 2, "char []"},
    {"bPhysicalBox", 114, 1, "BYTE"},
    {"bPhysicalBay", 115, 1, "BYTE"},
    {"dwRPM", 116, 4, "DWORD"},
    {"bDeviceType", 120, 1, "BYTE"},
    {"bSATAVersion", 121, 1, "BYTE"},
    {"qwBIGTotalBlockCount", 122, 8, "QWORD"},
    {"qwRISStartingLBA", 130, 8, "QWORD"},
    {"dwRISSize", 138, 4, "DWORD"},
    {"bWWID", 142, 20, "BYTE []"},
    {"bControllerPHYMap", 162, 32, "BYTE []"},
    {"wPHYCount", 194, 2, "WORD"},
    {"bPHYConnectedDeviceType", 196, 256, "BYTE []"},
    {"bPHYToDriveBayNumber", 452, 256, "BYTE []"},
    {"wPHYToAttachedDeviceIndex", 708, 512, "WORD []"},
    {"bBoxIndex", 1220, 1, "BYTE"},
    {"bKVTSupport", 1221, 1, "BYTE"},
    {"wExtraDeviceFlags", 1222, 2, "WORD"},
    {"bNegotiatedLinkRate", 1224, 256, "BYTE []"},
    {"bPhyToPhyMap", 1480, 256, "BYTE []"},
    {"bRedundantPathPresentMap", 1736, 1, "BYTE"},
    {"bRedundantPathFailureMap", 1737, 1, "BYTE"},
    {"bActivePathNumber", 1738, 1, "BYTE"},
    {"sMultiPathPort1", 1739, 2, "char []"},
    {"sMultiPathPort2", 1741, 2, "char []"},
    {"sMultiPathPort3", 1743, 2, "char []"},
    {"sMultiPathPort4", 1745, 2, "char []"},
    {"sMultiPathPort5", 1747, 2, "char []"},
    {"sMultiPathPort6", 1749, 2, "char []"},
    {"sMultiPathPort7", 1751, 2, "char []"},
    {"sMultiPathPort8", 1753, 2, "char []"},
    {"bMultiPathBox1", 1755, 1, "BYTE"},
    {"bMultiPathBox2", 1756, 1, "BYTE"},
    {"bMultiPathBox3", 1757, 1, "BYTE"},
    {"bMultiPathBox4", 1758, 1, "BYTE"},
    {"bMultiPathBox5", 1759, 1, "BYTE"},
    {"bMultiPathBox6", 1760, 1, "BYTE"},
    {"bMultiPathBox7", 1761, 1, "BYTE"},
    {"bMultiPathBox8", 1762, 1, "BYTE"},
    {"bMultiLUNDeviceLUNCount", 1763, 1, "BYTE"},
    {"sMinimumGoodFirmwareRevision", 1764, 8, "char []"},
    {"bVendorUniqueInquiryBytes", 1772, 20, "BYTE []"},
    {"bCurrentTemperature", 1792, 1, "BYTE"},
    {"bTemperatureThreshold", 1793, 1, "BYTE"},
    {"bMaximumTemperature", 1794, 1, "BYTE"},
    {"bLogicalBlocksPerPhysicalBlock", 1795, 1, "BYTE"},
    {"wCurrentQDepthLimit", 1796, 2, "WORD"},
    {"pbSwitchName", 1798, 10, "BYTE []"},
    {"wSwitchPort", 1808, 2, "WORD"},
    {"pbAlternatePathsSwitchName", 1810, 40, "BYTE []"},
    {"pbAlternatePathsSwitchPort", 1850, 8, "BYTE []"},
    {"wPowerOnHours", 1858, 2, "WORD"},
    {"wPercentEnduranceUsed", 1860, 2, "WORD"},
    {"bDriveAuthentication", 1862, 1, "BYTE"},
    {"bFennoltAuthentication", 1863, 1, "BYTE"},
    {"bFennoltApplicationVersion", 1864, 1, "BYTE"},
    {"bFennoltBootloaderVersion", 1865, 1, "BYTE"},
    {"bSanititzeEraseSupport", 1866, 1, "BYTE"},
    {"bEncryptionFlags", 1867, 1, "BYTE"},
    {"sEncryptionKeyName", 1868, 64, "char []"},
    {"bMiscDriveFlags", 1932, 1, "BYTE"},
    {"reserved1", 1933, 115, "RESERVED []"},
};

// Two DWORDs come before the 256 flag bytes, so the flag at index i is at 8 + i. The offset, limit
// and length fields end at 276, and 236 reserved bytes complete the 512.
inline constexpr FieldRecord MAINTENANCE_OPERATION_fields[] = {
    {"dwDuration", 0, 4, "DWORD"},
    {"dwElapsed", 4, 4, "DWORD"},
    {"pbMaintenanceFlags", 8, 256, "BYTE []"},
    {"wOffsetToExtendedMaintenanceFlags", 264, 2, "WORD"},
    {"wMaximumPhysicalDevicesSupported", 266, 2, "WORD"},
    {"dwTotalStructureLength", 268, 4, "DWORD"},
    {"dwFixedStructureLength", 272, 4, "DWORD"},
    {"reserved", 276, 236, "RESERVED []"},
};

// The drive number is a full WORD, so numbers above 255 can be expressed, unlike in
// MARK_BAD_SECTOR, where it is a single byte.
inline constexpr FieldRecord FAIL_PHYSICAL_DRIVE_OPERATION_fields[] = {
    {"wPhysicalDrive", 0, 2, "WORD"},
    {"reserved", 2, 510, "RESERVED []"},
};

// Addresses a device by two bytes, bus at 0 and ID at 1. Together they fill the space of the
// single WORD in FAIL_PHYSICAL_DRIVE_OPERATION, so the reserved part begins at 2 in both.
inline constexpr FieldRecord RESET_SCSI_DEVICE_OPERATION_fields[] = {
    {"bSCSIBus", 0, 1, "BYTE"},
    {"bSCSIID", 1, 1, "BYTE"},
    {"reserved", 2, 510, "RESERVED []"},
};

// A 12-byte element that SUBSYSTEM_PARAMETERS nests twice. Each of those rows is 96 bytes and so
// has 96 / 12 = 8 places; the internal ports start at 496 and the external ones at 592. The 2
// reserved bytes at the end belong to the element and have to be counted in its stride.
inline constexpr FieldRecord PHYSICAL_PORT_INFO_fields[] = {
    {"qwControllerPhyMap", 0, 8, "QWORD"},
    {"sPhysicalPort", 8, 2, "char []"},
    {"reserved", 10, 2, "RESERVED []"},
};

// A 32-byte element of which only the first 8 bytes are named. SUBSYSTEM_PARAMETERS has two arrays
// of 256 bytes, 256 / 32 = 8 places each, at 708 and 964. The address of internal port 2, counted
// from 0, is at 708 + 64 = 772.
inline constexpr FieldRecord ADDITIONAL_PHYSICAL_PORT_INFO_fields[] = {
    {"bSASAddress", 0, 8, "BYTE []"},
    {"reserved", 8, 24, "RESERVED []"},
};

// A 40-byte element without reserved bytes. SUBSYSTEM_PARAMETERS holds 320 / 40 = 8 of them from
// 1260, so cable 1, counted from 0, starts at 1300 and its length WORD is at 1338. Part number and
// serial number are typed as bytes, not as characters.
inline constexpr FieldRecord MANAGED_CABLE_INFO_fields[] = {
    {"dwCableState", 0, 4, "DWORD"},
    {"bVendorPartNumber", 4, 16, "BYTE []"},
    {"bVendorRevision", 20, 2, "BYTE []"},
    {"bVendorSerialNumber", 22, 16, "BYTE []"},
    {"wCableLength", 38, 2, "WORD"},
};

// ---- Subsystem, enclosure, bus and inquiry ----

inline constexpr FieldRecord SUBSYSTEM_PARAMETERS_fields[] = {
    {"bControllerSlotNumber", 0, 1, "BYTE"},
    {"reserved4", 1, 3, "RESERVED []"},
    {"sChassisSerialNumber", 4, 32, "char []"},
    {"bPortName", 36, 8, "BYTE []"},
    {"sControllerSerialNumber", 44, 32, "char []"},
    {"sCacheSerialNumber", 76, 32, "char []"},
    {"bLinkedPortName", 108, 8, "BYTE []"},
    {"sLinkedControllerSerialNumber", 116, 32, "char []"},
    {"sLinkedCacheSerialNumber", 148, 32, "char []"},
    {"sSystemBoardSerialNumber", 180, 32, "char []"},
    {"sPowerBackplaneSerialNumber", 212, 32, "char []"},
    {"sSCSIDriveBackplaneSerialNumber", 244, 32, "char []"},
    {"sFanModuleSerialNumber", 276, 32, "char []"},
    {"sPowerSupply0SerialNumber", 308, 32, "char []"},
    {"sPowerSupply1SerialNumber", 340, 32, "char []"},
    {"sPowerBayFanModuleSerialNumber", 372, 32, "char []"},
    {"sFibreDaughterBoardSerialNumber", 404, 16, "char []"},
    {"bNodeName", 420, 8, "char []"},
    {"sDriveBackplane1SerialNumber", 428, 32, "char []"},
    {"sFanModule1SerialNumber", 460, 32, "char []"},
    {"bInternalPortCount", 492, 1, "BYTE"},
    {"bExternalPortCount", 493, 1, "BYTE"},
    {"reserved3", 494, 2, "RESERVED []"},
    {"internalPortInfo", 496, 96, "PHYSICAL_PORT_INFO []"},
    {"externalPortInfo", 592, 96, "PHYSICAL_PORT_INFO []"},
    {"sProductID", 688, 16, "char []"},
    {"dwTotalStructureLength", 704, 4, "DWORD"},
    {"additionalInternalPortInfo", 708, 256, "ADDITIONAL_PHYSICAL_PORT_INFO []"},
    {"additionalExternalPortInfo", 964, 256, "ADDITIONAL_PHYSICAL_PORT_INFO []"},
    {"bControllerTemperature", 1220, 1, "BYTE"},
    {"bCacheModuleTemperature", 1221, 1, "BYTE"},
    {"bSupercapTemperature", 1222, 1, "BYTE"},
    {"reserved2", 1223, 1, "RESERVED []"},
    {"sHBAFirmwareRev", 1224, 16, "BYTE []"},
    {"sHBAModeOptionROMRev", 1240, 16, "BYTE []"},
    {"wCacheModuleDataWidth", 1256, 2, "WORD"},
    {"wCacheModuleXferRate", 1258, 2, "WORD"},
    {"managedCableInfo", 1260, 320, "MANAGED_CABLE_INFO []"},
    {"reserved1", 1580, 20, "RESERVED []"},
};

// A 36-byte record nested in SENSE_BUS_PARAMETERS at 0 and in EXTERNAL_BOX_PARAMETERS at 44. The
// product name, at 16 here, is thus at 16 in the first and at 60 in the second. A change of size
// would shift every field behind it in both.
inline constexpr FieldRecord BOX_INQUIRY_DATA_fields[] = {
    {"bPeripheralType", 0, 1, "BYTE"},
    {"bRMB", 1, 1, "BYTE"},
    {"bVersions", 2, 1, "BYTE"},
    {"bMisc", 3, 1, "BYTE"},
    {"bAdditionalLength", 4, 1, "BYTE"},
    {"reserved", 5, 2, "RESERVED []"},
    {"bSupportBits", 7, 1, "BYTE"},
    {"sVendorID", 8, 8, "char []"},
    {"sProductID", 16, 16, "char []"},
    {"sProductRevision", 32, 4, "char []"},
};

// Its length is odd, 21 bytes, because the count WORD starts at 3 and the array of eight WORDs at
// 5. In SENSE_BUS_PARAMETERS it begins at the odd offset 107, which brings its end to 128 and its
// two WORD fields to the even offsets 110 and 112.
inline constexpr FieldRecord ALARM_STRUCTURE_fields[] = {
    {"bAlarmStatus", 0, 1, "BYTE"},
    {"bTempStatus", 1, 1, "BYTE"},
    {"bValidAlarmBits", 2, 1, "BYTE"},
    {"wAlarmCount", 3, 2, "WORD"},
    {"wSpecificAlarmCounts", 5, 16, "WORD []"},
};

// Begins with the nested BOX_INQUIRY_DATA and holds ALARM_STRUCTURE at 107. wHotPlugCount has 32
// WORDs at 41, and wBigHotPlugCount has 512 / 2 = 256 WORDs at 486. The multi-path names are the
// same as in PHYSICAL_DRIVE_STATUS, but here port n is at 426 + 2 * (n - 1) and box n at 441 + n,
// so port 3 is at 430 and box 3 at 444. The installed-drive, bus and box maps each have an array
// of 16 bytes, from 216 on, and an offset to an extended form, at 405, 407 and 409. The named part
// ends at 998 of 1024.
inline constexpr FieldRecord SENSE_BUS_PARAMETERS_fields[] = {
    {"boxInquiryData", 0, 36, "BOX_INQUIRY_DATA"},
    {"bInquiryValid", 36, 1, "BYTE"},
    {"dwInstalledDriveMap", 37, 4, "DWORD"},
    {"wHotPlugCount", 41, 64, "WORD []"},
    {"bPhysicalBox", 105, 1, "BYTE"},
    {"reserved3", 106, 1, "RESERVED"},
    {"alarmData", 107, 21, "ALARM_STRUCTURE"},
    {"wConnectionFlags", 128, 2, "WORD"},
    {"bSCSIDeviceRevision", 130, 1, "BYTE"},
    {"bFanStatus", 131, 1, "BYTE"},
    {"bMoreInquiryData", 132, 64, "BYTE []"},
    {"dwSCSIDeviceType", 196, 4, "DWORD"},
    {"dwBusMap", 200, 4, "DWORD"},
    {"dwInterruptCount", 204, 4, "DWORD"},
    {"dwUltraBusFaults", 208, 4, "DWORD"},
    {"bSCSIInitiatorID", 212, 1, "BYTE"},
    {"bSCSITargetID", 213, 1, "BYTE"},
    {"sPhysicalPort", 214, 2, "char []"},
    {"pbBigInstalledDriveMap", 216, 16, "BYTE []"},
    {"pbBigBusMap", 232, 16, "BYTE []"},
    {"pbBigBoxMap", 248, 16, "BYTE []"},
    {"bInstalledBoxMap", 264, 1, "BYTE"},
    {"bMoreConnectionFlags", 265, 1, "BYTE"},
    {"bBayCount", 266, 1, "BYTE"},
    {"bExpanderCount", 267, 1, "BYTE"},
    {"sChassisSerialNumber", 268, 40, "char []"},
    {"dwFastBusFaults", 308, 4, "DWORD"},
    {"dwUltra2BusFaults", 312, 4, "DWORD"},
    {"dwUltra3BusFaults", 316, 4, "DWORD"},
    {"dwUltra320BusFaults", 320, 4, "DWORD"},
    {"bSEPCount", 324, 1, "BYTE"},
    {"bSEPDeviceTypes", 325, 16, "BYTE []"},
    {"wSEPDeviceNumbers", 341, 32, "WORD []"},
    {"wExpanderDeviceNumbers", 373, 32, "WORD []"},
    {"wOffsetToExtendedInstalledDriveMap", 405, 2, "WORD"},
    {"wOffsetToExtendedBusMap", 407, 2, "WORD"},
    {"wOffsetToExtendedBoxMap", 409, 2, "WORD"},
    {"reserved2", 411, 1, "RESERVED"},
    {"dwTotalStructureLength", 412, 4, "DWORD"},
    {"wOffsetToElementTypeModules", 416, 2, "WORD"},
    {"wMaximumPhysicalDevicesSupported", 418, 2, "WORD"},
    {"bIOModulePresentMap", 420, 1, "BYTE"},
    {"bActiveIOModuleNumber", 421, 1, "BYTE"},
    {"bIOModuleFailureMap", 422, 1, "BYTE"},
    {"bRedundantPathPresentMap", 423, 1, "BYTE"},
    {"bRedundantPathFailureMap", 424, 1, "BYTE"},
    {"bActivePathNumber", 425, 1, "BYTE"},
    {"sMultiPathPort1", 426, 2, "char []"},
    {"sMultiPathPort2", 428, 2, "char []"},
    {"sMultiPathPort3", 430, 2, "char []"},
    {"sMultiPathPort4", 432, 2, "char []"},
    {"sMultiPathPort5", 434, 2, "char []"},
    {"sMultiPathPort6", 436, 2, "char []"},
    {"sMultiPathPort7", 438, 2, "char []"},
    {"sMultiPathPort8", 440, 2, "char []"},
    {"bMultiPathBox1", 442, 1, "BYTE"},
    {"bMultiPathBox2", 443, 1, "BYTE"},
    {"bMultiPathBox3", 444, 1, "BYTE"},
    {"bMultiPathBox4", 445, 1, "BYTE"},
    {"bMultiPathBox5", 446, 1, "BYTE"},
    {"bMultiPathBox6", 447, 1, "BYTE"},
    {"bMultiPathBox7", 448, 1, "BYTE"},
    {"bMultiPathBox8", 449, 1, "BYTE"},
    {"pbZonedInEnclosureBayMap", 450, 32, "BYTE []"},
    {"dwFixedStructureLength", 482, 4, "DWORD"},
    {"wBigHotPlugCount", 486, 512, "WORD []"},
    {"reserved1", 998, 26, "RESERVED []"},
};

// Three arrays of 8 status bytes come first, at 0, 8 and 16. The temperature sensors are WORDs, so
// the 16 bytes at 28 are also 8 elements. The single reserved byte at 27 puts them on an even
// offset. The nested inquiry data runs from 44 to 79.
inline constexpr FieldRecord EXTERNAL_BOX_PARAMETERS_fields[] = {
    {"bFanStatus", 0, 8, "BYTE []"},
    {"bPowerSupplyStatus", 8, 8, "BYTE []"},
    {"bVoltageRegulatorModuleStatus", 16, 8, "BYTE []"},
    {"bTemperatureTripPoint", 24, 1, "BYTE"},
    {"bTemperatureAlarmPoint", 25, 1, "BYTE"},
    {"bTemperatureHysteresis", 26, 1, "BYTE"},
    {"reserved2", 27, 1, "RESERVED"},
    {"wTemperatureSensorStatus", 28, 16, "WORD []"},
    {"boxInquiryData", 44, 36, "BOX_INQUIRY_DATA"},
    {"reserved1", 80, 432, "RESERVED []"},
};

// Seven arrays of 24 QWORDs, 192 bytes each, follow the date. Array k, counted from 0, starts at 4
// + 192 * k, and element h of it at 8 * h further: qwBlocksRead is array 2, so its element 5 is at
// 4 + 384 + 40 = 428. The leading DWORD keeps all of these QWORDs off 8-byte boundaries. The
// arrays end at 1348, and 392 reserved bytes make the record 1740 long.
inline constexpr FieldRecord VOLUME_PROFILE_DATA_fields[] = {
    {"dwDate", 0, 4, "DWORD"},
    {"qwReadRequest", 4, 192, "QWORD []"},
    {"qwWriteRequest", 196, 192, "QWORD []"},
    {"qwBlocksRead", 388, 192, "QWORD []"},
    {"qwBlocksWritten", 580, 192, "QWORD []"},
    {"qwCacheHits", 772, 192, "QWORD []"},
    {"qwFlushRequest", 964, 192, "QWORD []"},
    {"qwPostedWriteByPass", 1156, 192, "QWORD []"},
    {"reserved", 1348, 392, "RESERVED []"},
};

// The array row holds 24360 / 1740 = 14 records. Record i starts at 1740 * i, so the cache hits of
// record 2 start at 3480 + 772 = 4252. The two start fields come after the array, at 24360 and
// 24364; a change to VOLUME_PROFILE_DATA therefore moves them and the total of 24368.
inline constexpr FieldRecord VOLUME_PROFILE_DATA_TOTAL_fields[] = {
    {"volumeProfileData", 0, 24360, "VOLUME_PROFILE_DATA []"},
    {"dwStartDate", 24360, 4, "DWORD"},
    {"dwStartTime", 24364, 4, "DWORD"},
};

// Holds 32 one-byte places for the capability status at 8, the same number that pbUnitNumber has
// in REORDER_LOGICAL_DRIVES. What the offset at 40 leads to has no row here. The named part ends
// at 52.
inline constexpr FieldRecord SENSE_EXPANSION_ABILITY_fields[] = {
    {"dwSupportFlags", 0, 4, "DWORD"},
    {"dwExpansionMemorySize", 4, 4, "DWORD"},
    {"pbTransformationCapabilityStatus", 8, 32, "BYTE []"},
    {"wOffsetToExtendedTransformationCapabilityStatus", 40, 2, "WORD"},
    {"wMaximumLogicalDevicesSupported", 42, 2, "WORD"},
    {"dwTotalStructureLength", 44, 4, "DWORD"},
    {"dwFixedStructureLength", 48, 4, "DWORD"},
    {"reserved1", 52, 460, "RESERVED []"},
};

// A 256-byte response that PASS_THROUGH_SPECIAL_INQUIRY nests at 14. Its first row is of the type
// SCSI_DEVICE_INFO, which has no entry in Catalogue, so those 8 bytes are known here by size only
// and FindStructure on the type text gives nullptr. The vendor, product and revision texts have 8,
// 16 and 4 characters, as in BOX_INQUIRY_DATA, and start at the same offsets.
inline constexpr FieldRecord SCSI_STANDARD_INQUIRY_DATA_fields[] = {
    {"deviceInfo", 0, 8, "SCSI_DEVICE_INFO"},
    {"sVendorID", 8, 8, "char []"},
    {"sProductID", 16, 16, "char []"},
    {"sProductRevisionLevel", 32, 4, "char []"},
    {"bVendorSpecific1", 36, 8, "BYTE []"},
    {"bVendorSpecific2", 44, 12, "BYTE []"},
    {"reserved", 56, 200, "RESERVED []"},
};

// Not to be confused with the type SCSI_DEVICE_INFO named in the neighbouring records: this one is
// a 256-byte page with a 4-byte header and a serial number. The header's length field is one byte,
// at 3, and the serial number has at most 64 characters from offset 4.
inline constexpr FieldRecord SCSI_DEVICE_INFORMATION_fields[] = {
    {"bDeviceType", 0, 1, "BYTE"},
    {"bPageCode", 1, 1, "BYTE"},
    {"reserved2", 2, 1, "RESERVED"},
    {"bPageLength", 3, 1, "BYTE"},
    {"sSerialNumber", 4, 64, "char []"},
    {"reserved1", 68, 188, "RESERVED []"},
};

// Agrees with SCSI_STANDARD_INQUIRY_DATA in the first 36 bytes. The 20 vendor-specific bytes that
// follow there have no rows here and belong to the reserved part, which is why it is 220 bytes
// long and not 200.
inline constexpr FieldRecord SCSI_ZENTIQ_INQUIRY_DATA_fields[] = {
    {"deviceInfo", 0, 8, "SCSI_DEVICE_INFO"},
    {"sVendorID", 8, 8, "char []"},
    {"sProductID", 16, 16, "char []"},
    {"sProductRevisionLevel", 32, 4, "char []"},
    {"reserved", 36, 220, "RESERVED []"},
};

// After the command count come three blocks of the same shape, each with 10 status bytes and a
// nested 256-byte response, 266 bytes in all. They start at 4, 270 and 536. Inside a block the CAM
// status is at +0, the SCSI status at +1, the sense key at +3, the sense info DWORD at +4 and the
// response at +10; the second response is thus at 280. Since 266 is not a multiple of 4, alignment
// changes from block to block. The total is 4 + 3 * 266 = 802, with no reserved tail.
inline constexpr FieldRecord PASS_THROUGH_SPECIAL_INQUIRY_fields[] = {
    {"dwNumberInquiryCommands", 0, 4, "DWORD"},
    {"bInquiryCAMStatus", 4, 1, "BYTE"},
    {"bInquirySCSIStatus", 5, 1, "BYTE"},
    {"bInquirySenseErrorCode", 6, 1, "BYTE"},
    {"bInquirySenseKey", 7, 1, "BYTE"},
    {"dwInquirySenseInfo", 8, 4, "DWORD"},
    {"bInquiryAdditionalSenseCode", 12, 1, "BYTE"},
    {"bInquiryAdditionalSenseCodeQualifier", 13, 1, "BYTE"},
    {"standardInquiryResponse", 14, 256, "SCSI_STANDARD_INQUIRY_DATA"},
    {"bDeviceInformationPageCAMStatus", 270, 1, "BYTE"},
    {"bDeviceInformationPageSCSIStatus", 271, 1, "BYTE"},
    {"bDeviceInformationPageSenseErrorCode", 272, 1, "BYTE"},
    {"bDeviceInformationPageSenseKey", 273, 1, "BYTE"},
    {"dwDeviceInformationPageSenseInfo", 274, 4, "DWORD"},
    {"bDeviceInformationPageAdditionalSenseCode", 278, 1, "BYTE"},
    {"bDeviceInformationPageAdditionalSenseCodeQualifier", 279, 1, "BYTE"},
    {"deviceInformationResponse", 280, 256, "SCSI_DEVICE_INFORMATION"},
    {"bZentiqInquiryPageCAMStatus", 536, 1, "BYTE"},
    {"bZentiqInquiryPageSCSIStatus", 537, 1, "BYTE"},
    {"bZentiqInquiryPageSenseErrorCode", 538, 1, "BYTE"},
    {"bZentiqInquiryPageSenseKey", 539, 1, "BYTE"},
    {"dwZentiqInquiryPageSenseInfo", 540, 4, "DWORD"},
    {"bZentiqInquiryPageAdditionalSenseCode", 544, 1, "BYTE"},
    {"bZentiqInquiryPageAdditionalSenseCodeQualifier", 545, 1, "BYTE"},
    {"zentiqInquiryResponse", 546, 256, "SCSI_ZENTIQ_INQUIRY_DATA"},
};

// The event codes are three WORDs from 4 to 9, so the 64 bytes of event data start at 10 and the
// message of 80 characters at 74. The date is stored as day, month and then year, at 158, 159 and
// 160, the reverse of the order in SURFACE_ANALYSIS_SETTINGS. dwSSPFlags at 184 stands alone
// between two reserved rows, so it is easily missed when the layout is extended.
inline constexpr FieldRecord NOTIFY_ON_EVENT_fields[] = {
    {"dwRelativeControllerTime", 0, 4, "DWORD"},
    {"wEventClassCode", 4, 2, "WORD"},
    {"wEventSubClassCode", 6, 2, "WORD"},
    {"wEventDetailCode", 8, 2, "WORD"},
    {"bEventSpecificDataFields", 10, 64, "BYTE []"},
    {"sMessage", 74, 80, "char []"},
    {"dwEventTag", 154, 4, "DWORD"},
    {"bEventDay", 158, 1, "BYTE"},
    {"bEventMonth", 159, 1, "BYTE"},
    {"wEventYear", 160, 2, "WORD"},
    {"dwEventSeconds", 162, 4, "DWORD"},
    {"reserved2", 166, 18, "RESERVED []"},
    {"dwSSPFlags", 184, 4, "DWORD"},
    {"reserved1", 188, 324, "RESERVED []"},
};

// ---- Local NVRAM and performance monitor ----

inline constexpr FieldRecord LOCAL_NVRAM_ERROR_fields[] = {
    {"wTrapAddressHighOrPostResults", 0, 2, "WORD"},
    {"wLockupReasonOrPostError", 2, 2, "WORD"},
    {"dwRISUpdatesOrPostErrorDetail", 4, 4, "DWORD"},
    {"wFirmwareVersion", 8, 2, "WORD"},
    {"wTrapAddressLow", 10, 2, "WORD"},
};

// The error log has 192 / 12 = 16 entries of LOCAL_NVRAM_ERROR from 132, and the signature array
// 128 / 4 = 32 DWORDs from 4. The checksum is the last WORD, at 1022; the 613 reserved bytes exist
// to keep it there. A new field has to be taken out of the reserved row so that the checksum does
// not move.
inline constexpr FieldRecord SORNEVA_LOCAL_NVRAM_fields[] = {
    {"dwGlobalConfigurationSignature", 0, 4, "DWORD"},
    {"dwConfigurationSignature", 4, 128, "DWORD []"},
    {"ErrorLog", 132, 192, "LOCAL_NVRAM_ERROR []"},
    {"bMemoryState", 324, 1, "BYTE"},
    {"bBridgeRevision", 325, 1, "BYTE"},
    {"bNVRAMFlags", 326, 1, "BYTE"},
    {"sCurrentHostSerialNumber", 327, 16, "char []"},
    {"wIncarnationNumber", 343, 2, "WORD"},
    {"sPreviousHostSerialNumber1", 345, 16, "char []"},
    {"sPreviousHostSerialNumber2", 361, 16, "char []"},
    {"sPreviousHostSerialNumber3", 377, 16, "char []"},
    {"sAccessID", 393, 16, "char []"},
    {"reserved1", 409, 613, "RESERVED []"},
    {"wChecksum", 1022, 2, "WORD"},
};

// Has a board ID DWORD in front, so the fields from dwGlobalConfigurationSignature to sAccessID
// lie 4 bytes further on than in SORNEVA_LOCAL_NVRAM: the error log is at 136 instead of 132. The
// reserved row is 4 bytes shorter, 609 against 613, and the checksum stays at 1022.
inline constexpr FieldRecord TREVIK_LOCAL_NVRAM_fields[] = {
    {"dwBoardID", 0, 4, "DWORD"},
    {"dwGlobalConfigurationSignature", 4, 4, "DWORD"},
    {"dwConfigurationSignature", 8, 128, "DWORD []"},
    {"ErrorLog", 136, 192, "LOCAL_NVRAM_ERROR []"},
    {"bMemoryState", 328, 1, "BYTE"},
    {"bBridgeRevision", 329, 1, "BYTE"},
    {"bNVRAMFlags", 330, 1, "BYTE"},
    {"sCurrentHostSerialNumber", 331, 16, "char []"},
    {"wIncarnationNumber", 347, 2, "WORD"},
    {"sPreviousHostSerialNumber1", 349, 16, "char []"},
    {"sPreviousHostSerialNumber2", 365, 16, "char []"},
    {"sPreviousHostSerialNumber3", 381, 16, "char []"},
    {"sAccessID", 397, 16, "char []"},
    {"reserved1", 413, 609, "RESERVED []"},
    {"wChecksum", 1022, 2, "WORD"},
};

// Two bytes precede the board ID, so the fields shared with TREVIK_LOCAL_NVRAM lie 2 bytes further
// on, up to sAccessID at 399. Fields of its own follow from 415, among them 8 DWORDs of PHY
// settings at 417 and a second signature array at 460. That array ends at 588, and the next row is
// given at 844; offsets are taken as written, not summed. The checksum is again the WORD at 1022.
inline constexpr FieldRecord PANOVEK_LOCAL_NVRAM_fields[] = {
    {"bReserved2", 0, 1, "RESERVED"},
    {"bGPIOFlag", 1, 1, "BYTE"},
    {"dwBoardID", 2, 4, "DWORD"},
    {"dwGlobalConfigurationSignature", 6, 4, "DWORD"},
    {"dwConfigurationSignature", 10, 128, "DWORD []"},
    {"ErrorLog", 138, 192, "LOCAL_NVRAM_ERROR []"},
    {"bMemoryState", 330, 1, "BYTE"},
    {"bBridgeRevision", 331, 1, "BYTE"},
    {"bNVRAMFlags", 332, 1, "BYTE"},
    {"sCurrentHostSerialNumber", 333, 16, "char []"},
    {"wIncarnationNumber", 349, 2, "WORD"},
    {"sPreviousHostSerialNumber1", 351, 16, "char []"},
    {"sPreviousHostSerialNumber2", 367, 16, "char []"},
    {"sPreviousHostSerialNumber3", 383, 16, "char []"},
    {"sAccessID", 399, 16, "char []"},
    {"bLastLockup", 415, 1, "BYTE"},
    {"bPCISlot", 416, 1, "BYTE"},
    {"dwSASPhySettings", 417, 32, "DWORD []"},
    {"bPhySettingsValid", 449, 1, "BYTE"},
    {"bPhyEnable", 450, 1, "BYTE"},
    {"bCLPFlags", 451, 1, "BYTE"},
    {"bWWIDNumber", 452, 8, "BYTE []"},
    {"dwConfigurationSignature2", 460, 128, "DWORD []"},
    {"reserved1", 844, 178, "RESERVED []"},
    {"wChecksum", 1022, 2, "WORD"},
};

// The first 1024 bytes follow PANOVEK_LOCAL_NVRAM, but some names differ: the first signature
// array is dwConfigurationSignature1 and the checksum wChecksum1, so code that shares lookups
// between the two gets nullptr for the old names. A second part goes from 1024 to the end, 7166
// reserved bytes and a second checksum in the last WORD, 8190. The record is 8192 bytes long,
// eight times the size of the other three.
inline constexpr FieldRecord OPHELRA_LOCAL_NVRAM_fields[] = {
    {"bReserved2", 0, 1, "RESERVED"},
    {"bGPIOFlag", 1, 1, "BYTE"},
    {"dwBoardID", 2, 4, "DWORD"},
    {"dwGlobalConfigurationSignature", 6, 4, "DWORD"},
    {"dwConfigurationSignature1", 10, 128, "DWORD []"},
    {"ErrorLog", 138, 192, "LOCAL_NVRAM_ERROR []"},
    {"bMemoryState", 330, 1, "BYTE"},
    {"bBridgeRevision", 331, 1, "BYTE"},
    {"bNVRAMFlags", 332, 1, "BYTE"},
    {"sCurrentHostSerialNumber", 333, 16, "char []"},
    {"wIncarnationNumber", 349, 2, "WORD"},
    {"sPreviousHostSerialNumber1", 351, 16, "char []"},
    {"sPreviousHostSerialNumber2", 367, 16, "char []"},
    {"sPreviousHostSerialNumber3", 383, 16, "char []"},
    {"sAccessID", 399, 16, "char []"},
    {"bLastLockup", 415, 1, "BYTE"},
    {"bPCISlot", 416, 1, "BYTE"},
    {"dwSASPhySettings", 417, 32, "DWORD []"},
    {"bPhySettingsValid", 449, 1, "BYTE"},
    {"bPhyEnable", 450, 1, "BYTE"},
    {"bCLPFlags", 451, 1, "BYTE"},
    {"bWWIDNumber", 452, 8, "BYTE []"},
    {"dwConfigurationSignature2", 460, 128, "DWORD []"},
    {"reserved2", 844, 178, "RESERVED []"},
    {"wChecksum1", 1022, 2, "WORD"},
    {"reserved1", 1024, 7166, "RESERVED []"},
    {"wChecksum2", 8190, 2, "WORD"},
};

// Mostly DWORDs, so the offsets go up by 4 except at the two pairs of WORDs, at 76 and 100.
// dwTotalStructureLength and dwFixedFieldsLength are fields of the record itself, read from the
// data, and are not the size given in Catalogue. The volume and drive data are located by the
// offsets at 80 and 84 and the element sizes at 100 and 102, so a reader should step by those
// sizes. The named part ends at 104; the other 5360 bytes are one reserved row.
inline constexpr FieldRecord PMS_RECORD_fields[] = {
    {"dwSampleInterval", 0, 4, "DWORD"},
    {"dwStructureVersion", 4, 4, "DWORD"},
    {"dwVolumeMask", 8, 4, "DWORD"},
    {"dwPercentBusy", 12, 4, "DWORD"},
    {"dwCommandListCount", 16, 4, "DWORD"},
    {"dwAvgCommandListLatency", 20, 4, "DWORD"},
    {"dwPercentActive", 24, 4, "DWORD"},
    {"dwLogicalRequestCount", 28, 4, "DWORD"},
    {"dwMaxOutstandingCmdLists", 32, 4, "DWORD"},
    {"dwAvgFreePhysicalRequests", 36, 4, "DWORD"},
    {"dwAvgFreeLogicalRequests", 40, 4, "DWORD"},
    {"dwAvgFreeTotalXbufSectors", 44, 4, "DWORD"},
    {"dwAvgFreeLargestXbufSectors", 48, 4, "DWORD"},
    {"dwAvgFreeProcessorRAM", 52, 4, "DWORD"},
    {"dwAvgLockedStripes", 56, 4, "DWORD"},
    {"dwAvgLockedStripesWaiting", 60, 4, "DWORD"},
    {"dwMaxDMAXferQueueDepth", 64, 4, "DWORD"},
    {"dwPercentTimeWaitingForDMA", 68, 4, "DWORD"},
    {"dwTotalStructureLength", 72, 4, "DWORD"},
    {"wMaxLogicalDrivesSupported", 76, 2, "WORD"},
    {"wMaxPhysicalDrivesSupported", 78, 2, "WORD"},
    {"dwOffsetToVolumeData", 80, 4, "DWORD"},
    {"dwOffsetToPhysicalData", 84, 4, "DWORD"},
    {"dwFixedFieldsLength", 88, 4, "DWORD"},
    {"dwAvgWriteCacheSectorsAvailable", 92, 4, "DWORD"},
    {"dwAvgDirtyCacheLines", 96, 4, "DWORD"},
    {"wSizeOfStructureVolumeData", 100, 2, "WORD"},
    {"wSizeOfStructurePhysicalData", 102, 2, "WORD"},
    {"reserved1", 104, 5360, "RESERVED []"},
};

// Twenty-two DWORD counters fill the first 88 bytes, and 8 reserved bytes bring the arrays to 96.
// The two arrays by request size have 48 / 4 = 12 elements each, and the two by LBA zone 64 / 4 =
// 16 each. Reads come before writes in both pairs, although dwLogicalWrites comes before
// dwLogicalReads at the top. The last array ends the record at 320.
inline constexpr FieldRecord PMS_VOLUME_DATA_fields[] = {
    {"dwLogicalWrites", 0, 4, "DWORD"},
    {"dwLogicalReads", 4, 4, "DWORD"},
    {"dwAvgQueueDepth", 8, 4, "DWORD"},
    {"dwCacheHits", 12, 4, "DWORD"},
    {"dwCacheMisses", 16, 4, "DWORD"},
    {"dwReadAheadSectorCount", 20, 4, "DWORD"},
    {"dwSectorsRead", 24, 4, "DWORD"},
    {"dwSectorsWritten", 28, 4, "DWORD"},
    {"dwUnalignedReads", 32, 4, "DWORD"},
    {"dwUnalignedWrites", 36, 4, "DWORD"},
    {"dwNonSeqReads", 40, 4, "DWORD"},
    {"dwNonSeqWrites", 44, 4, "DWORD"},
    {"dwAvgReadLatency", 48, 4, "DWORD"},
    {"dwAvgWriteLatency", 52, 4, "DWORD"},
    {"dwMaxReadRequestLatency", 56, 4, "DWORD"},
    {"dwMaxWriteRequestLatency", 60, 4, "DWORD"},
    {"dwPostedWrites", 64, 4, "DWORD"},
    {"dwFlushWriteRequests", 68, 4, "DWORD"},
    {"dwSectorsFlushed", 72, 4, "DWORD"},
    {"dwVolumeFlags", 76, 4, "DWORD"},
    {"dwFlushReadRequests", 80, 4, "DWORD"},
    {"dwCoalescedRequests", 84, 4, "DWORD"},
    {"reserved1", 88, 8, "RESERVED []"},
    {"dwReadRequestCountsBySize", 96, 48, "DWORD []"},
    {"dwWriteRequestCountsBySize", 144, 48, "DWORD []"},
    {"dwReadRequestCountsByLBAZone", 192, 64, "DWORD []"},
    {"dwWriteRequestCountsByLBAZone", 256, 64, "DWORD []"},
};

// Seven DWORDs end at 28, and 24 reserved bytes make the record 52 long. Reads come first here,
// while PMS_VOLUME_DATA starts with the writes, so the first two offsets must not be shared
// between the two.
inline constexpr FieldRecord PMS_PHYSICAL_DATA_fields[] = {
    {"dwReadRequests", 0, 4, "DWORD"},
    {"dwWriteRequests", 4, 4, "DWORD"},
    {"dwMaxQueueDepth", 8, 4, "DWORD"},
    {"dwAvgRequestLatency", 12, 4, "DWORD"},
    {"dwMaxRequestLatency", 16, 4, "DWORD"},
    {"dwMaxWaitTimeBetweenCompletions", 20, 4, "DWORD"},
    {"dwPhysicalFlags", 24, 4, "DWORD"},
    {"reserved1", 28, 24, "RESERVED []"},
};

} // namespace detail

// Every structure, in the order the registry registers them.
inline constexpr StructureRecord Catalogue[] = {
    detail::Structure("NO_PAYLOAD", 512, detail::NO_PAYLOAD_fields),
    detail::Structure("DUMMY_PAYLOAD", 512, detail::DUMMY_PAYLOAD_fields),
    detail::Structure("CHAR_PAYLOAD", 512, detail::CHAR_PAYLOAD_fields),
    detail::Structure("CLP_PASS_THROUGH_BUFFER", 4352, detail::CLP_PASS_THROUGH_BUFFER_fields),
    detail::Structure("ERASE_STATE", 512, detail::ERASE_STATE_fields),
    detail::Structure("PHYSICAL_DRIVE_ERROR_LOG_ENTRY", 20, detail::PHYSICAL_DRIVE_ERROR_LOG_ENTRY_fields),
    detail::Structure("PARALLEL_SCSI_PHYSICAL_DRIVE_ERROR_LOG", 512, detail::PARALLEL_SCSI_PHYSICAL_DRIVE_ERROR_LOG_fields),
    detail::Structure("SERIAL_SCSI_PHYSICAL_DRIVE_ERROR_LOG", 1536, detail::SERIAL_SCSI_PHYSICAL_DRIVE_ERROR_LOG_fields),
    detail::Structure("SENSE_MNP_STATISTICS", 512, detail::SENSE_MNP_STATISTICS_fields),
    detail::Structure("SENSE_MNP_THRESHOLDS", 160, detail::SENSE_MNP_THRESHOLDS_fields),
    detail::Structure("SENSE_MNP_VIOLATIONS", 512, detail::SENSE_MNP_VIOLATIONS_fields),
    detail::Structure("MNP_PARAMETER_CONTROL", 128, detail::MNP_PARAMETER_CONTROL_fields),
    detail::Structure("MIRROR_DRIVE_PAIR_INFO", 1024, detail::MIRROR_DRIVE_PAIR_INFO_fields),
    detail::Structure("READ_WRITE_BUFFER", 512, detail::READ_WRITE_BUFFER_fields),
    detail::Structure("LOCK_MANAGEMENT_BUFFER", 4, detail::LOCK_MANAGEMENT_BUFFER_fields),
    detail::Structure("COLLECT_BUFFER_PAYLOAD", 16384, detail::COLLECT_BUFFER_PAYLOAD_fields),
    detail::Structure("NVRAM_PASS_THROUGH_PAYLOAD", 256, detail::NVRAM_PASS_THROUGH_PAYLOAD_fields),
    detail::Structure("FLASH_FBWC_PAYLOAD", 49152, detail::FLASH_FBWC_PAYLOAD_fields),
    detail::Structure("CLEAR_CONTROLLER_CONFIG", 512, detail::CLEAR_CONTROLLER_CONFIG_fields),
    detail::Structure("DDFF_STATUS", 44, detail::DDFF_STATUS_fields),
    detail::Structure("DDFF_REQUEST", 112, detail::DDFF_REQUEST_fields),
    detail::Structure("SENSE_DEFERRED_UPDATE_STATUS", 156, detail::SENSE_DEFERRED_UPDATE_STATUS_fields),
    detail::Structure("FLASH_DRIVE_FENNOLT_PAYLOAD", 32768, detail::FLASH_DRIVE_FENNOLT_PAYLOAD_fields),
    detail::Structure("INJECT_FAULT", 512, detail::INJECT_FAULT_fields),
    detail::Structure("MARK_BAD_SECTOR", 8, detail::MARK_BAD_SECTOR_fields),
    detail::Structure("MESSAGE", 256, detail::MESSAGE_fields),
    detail::Structure("REDUNDANT_CONTROLLER_PARAMETERS", 512, detail::REDUNDANT_CONTROLLER_PARAMETERS_fields),
    detail::Structure("MNP_DELAY", 512, detail::MNP_DELAY_fields),
    detail::Structure("FLUSH_DISABLE_CACHE", 512, detail::FLUSH_DISABLE_CACHE_fields),
    detail::Structure("LABEL_LOGICAL_DRIVE", 512, detail::LABEL_LOGICAL_DRIVE_fields),
    detail::Structure("REORDER_LOGICAL_DRIVES", 512, detail::REORDER_LOGICAL_DRIVES_fields),
    detail::Structure("SURFACE_ANALYSIS_SETTINGS", 64, detail::SURFACE_ANALYSIS_SETTINGS_fields),
    detail::Structure("SURFACE_STATUS", 1536, detail::SURFACE_STATUS_fields),
    detail::Structure("MNP_STATUS", 512, detail::MNP_STATUS_fields),
    detail::Structure("SURFACE_DELAY", 512, detail::SURFACE_DELAY_fields),
    detail::Structure("IDENTIFY_CONTROLLER", 512, detail::IDENTIFY_CONTROLLER_fields),
    detail::Structure("CONTROLLER_PARAMETERS", 512, detail::CONTROLLER_PARAMETERS_fields),
    detail::Structure("TRANSFER_DATA", 5, detail::TRANSFER_DATA_fields),
    detail::Structure("CACHE_CONFIG_STATUS", 512, detail::CACHE_CONFIG_STATUS_fields),
    detail::Structure("LU_CACHE_SENSE", 512, detail::LU_CACHE_SENSE_fields),
    detail::Structure("LU_CACHE_CREATE", 512, detail::LU_CACHE_CREATE_fields),
    detail::Structure("LU_CACHE_STATS", 512, detail::LU_CACHE_STATS_fields),
    detail::Structure("LU_CACHE_RAM_INFO", 512, detail::LU_CACHE_RAM_INFO_fields),
    detail::Structure("ENCRYPTION_SET_MODE", 512, detail::ENCRYPTION_SET_MODE_fields),
    detail::Structure("ENCRYPTION_RETURN_TO_FACTORY", 512, detail::ENCRYPTION_RETURN_TO_FACTORY_fields),
    detail::Structure("ENCRYPTION_LOCK_FIRMWARE", 512, detail::ENCRYPTION_LOCK_FIRMWARE_fields),
    detail::Structure("ENCRYPTION_PASSWORD", 512, detail::ENCRYPTION_PASSWORD_fields),
    detail::Structure("ENCRYPTION_VERIFY_PASSWORD", 512, detail::ENCRYPTION_VERIFY_PASSWORD_fields),
    detail::Structure("ENCRYPTION_LOCAL_KEK", 512, detail::ENCRYPTION_LOCAL_KEK_fields),
    detail::Structure("ENCRYPTION_IKEK", 512, detail::ENCRYPTION_IKEK_fields),
    detail::Structure("ENCRYPTION_REKEY", 512, detail::ENCRYPTION_REKEY_fields),
    detail::Structure("ENCRYPTION_PASSWORD_RECOVERY", 512, detail::ENCRYPTION_PASSWORD_RECOVERY_fields),
    detail::Structure("ENCRYPTION_GET_KEY", 512, detail::ENCRYPTION_GET_KEY_fields),
    detail::Structure("ENCRYPTION_GET_SERVER", 512, detail::ENCRYPTION_GET_SERVER_fields),
    detail::Structure("ENCRYPTION_PASSWORD_RECOVERY_PARAMS", 512, detail::ENCRYPTION_PASSWORD_RECOVERY_PARAMS_fields),
    detail::Structure("ENCRYPTION_PASSWORD_RECOVERY_PARAMS_CHECK", 512, detail::ENCRYPTION_PASSWORD_RECOVERY_PARAMS_CHECK_fields),
    detail::Structure("ENCRYPTION_SERVER_NAME", 512, detail::ENCRYPTION_SERVER_NAME_fields),
    detail::Structure("ENCRYPTION_RESCAN_KEYS", 512, detail::ENCRYPTION_RESCAN_KEYS_fields),
    detail::Structure("ENCRYPTION_BOOT_PASSWORD", 512, detail::ENCRYPTION_BOOT_PASSWORD_fields),
    detail::Structure("ENCRYPTION_UNLOCK_VOLUMES", 4096, detail::ENCRYPTION_UNLOCK_VOLUMES_fields),
    detail::Structure("ENCRYPTION_FOREIGN_LOCAL_KEY_IMPORT", 512, detail::ENCRYPTION_FOREIGN_LOCAL_KEY_IMPORT_fields),
    detail::Structure("ENCRYPTION_BOOT_PASSWORD_STATUS", 512, detail::ENCRYPTION_BOOT_PASSWORD_STATUS_fields),
    detail::Structure("ENCRYPTION_BOOT_STATUS", 512, detail::ENCRYPTION_BOOT_STATUS_fields),
    detail::Structure("ENCRYPTION_PASSWORD_STATUS", 512, detail::ENCRYPTION_PASSWORD_STATUS_fields),
    detail::Structure("ENCRYPTION_KEY_MANAGER_STATUS", 512, detail::ENCRYPTION_KEY_MANAGER_STATUS_fields),
    detail::Structure("ENCRYPTION_IKEK_STATUS", 512, detail::ENCRYPTION_IKEK_STATUS_fields),
    detail::Structure("ENCRYPTION_LOCAL_KEK_CACHE_ATTRIBUTES", 512, detail::ENCRYPTION_LOCAL_KEK_CACHE_ATTRIBUTES_fields),
    detail::Structure("ENCRYPTION_LOCAL_KEK_CACHE", 512, detail::ENCRYPTION_LOCAL_KEK_CACHE_fields),
    detail::Structure("ENCRYPTION_ROLE_SERVICES", 512, detail::ENCRYPTION_ROLE_SERVICES_fields),
    detail::Structure("ENCRYPTION_ROLE_SERVICES_RESET", 512, detail::ENCRYPTION_ROLE_SERVICES_RESET_fields),
    detail::Structure("ENCRYPTION_ROLE_ATTRIBUTES", 512, detail::ENCRYPTION_ROLE_ATTRIBUTES_fields),
    detail::Structure("DRIVE_PARAM_TABLE", 16, detail::DRIVE_PARAM_TABLE_fields),
    detail::Structure("LOGICAL_DRIVE_CONFIG", 512, detail::LOGICAL_DRIVE_CONFIG_fields),
    detail::Structure("IDENTIFY_LOGICAL_DRIVE", 512, detail::IDENTIFY_LOGICAL_DRIVE_fields),
    detail::Structure("LOGICAL_DRIVE_STATUS", 1536, detail::LOGICAL_DRIVE_STATUS_fields),
    detail::Structure("PHYSICAL_DRIVE_STATUS", 2048, detail::PHYSICAL_DRIVE_STATUS_fields),
    detail::Structure("MAINTENANCE_OPERATION", 512, detail::MAINTENANCE_OPERATION_fields),
    detail::Structure("FAIL_PHYSICAL_DRIVE_OPERATION", 512, detail::FAIL_PHYSICAL_DRIVE_OPERATION_fields),
    detail::Structure("RESET_SCSI_DEVICE_OPERATION", 512, detail::RESET_SCSI_DEVICE_OPERATION_fields),
    detail::Structure("PHYSICAL_PORT_INFO", 12, detail::PHYSICAL_PORT_INFO_fields),
    detail::Structure("ADDITIONAL_PHYSICAL_PORT_INFO", 32, detail::ADDITIONAL_PHYSICAL_PORT_INFO_fields),
    detail::Structure("MANAGED_CABLE_INFO", 40, detail::MANAGED_CABLE_INFO_fields),
    detail::Structure("SUBSYSTEM_PARAMETERS", 1600, detail::SUBSYSTEM_PARAMETERS_fields),
    detail::Structure("BOX_INQUIRY_DATA", 36, detail::BOX_INQUIRY_DATA_fields),
    detail::Structure("ALARM_STRUCTURE", 21, detail::ALARM_STRUCTURE_fields),
    detail::Structure("SENSE_BUS_PARAMETERS", 1024, detail::SENSE_BUS_PARAMETERS_fields),
    detail::Structure("EXTERNAL_BOX_PARAMETERS", 512, detail::EXTERNAL_BOX_PARAMETERS_fields),
    detail::Structure("VOLUME_PROFILE_DATA", 1740, detail::VOLUME_PROFILE_DATA_fields),
    detail::Structure("VOLUME_PROFILE_DATA_TOTAL", 24368, detail::VOLUME_PROFILE_DATA_TOTAL_fields),
    detail::Structure("SENSE_EXPANSION_ABILITY", 512, detail::SENSE_EXPANSION_ABILITY_fields),
    detail::Structure("SCSI_STANDARD_INQUIRY_DATA", 256, detail::SCSI_STANDARD_INQUIRY_DATA_fields),
    detail::Structure("SCSI_DEVICE_INFORMATION", 256, detail::SCSI_DEVICE_INFORMATION_fields),
    detail::Structure("SCSI_ZENTIQ_INQUIRY_DATA", 256, detail::SCSI_ZENTIQ_INQUIRY_DATA_fields),
    detail::Structure("PASS_THROUGH_SPECIAL_INQUIRY", 802, detail::PASS_THROUGH_SPECIAL_INQUIRY_fields),
    detail::Structure("NOTIFY_ON_EVENT", 512, detail::NOTIFY_ON_EVENT_fields),
    detail::Structure("LOCAL_NVRAM_ERROR", 12, detail::LOCAL_NVRAM_ERROR_fields),
    detail::Structure("SORNEVA_LOCAL_NVRAM", 1024, detail::SORNEVA_LOCAL_NVRAM_fields),
    detail::Structure("TREVIK_LOCAL_NVRAM", 1024, detail::TREVIK_LOCAL_NVRAM_fields),
    detail::Structure("PANOVEK_LOCAL_NVRAM", 1024, detail::PANOVEK_LOCAL_NVRAM_fields),
    detail::Structure("OPHELRA_LOCAL_NVRAM", 8192, detail::OPHELRA_LOCAL_NVRAM_fields),
    detail::Structure("PMS_RECORD", 5464, detail::PMS_RECORD_fields),
    detail::Structure("PMS_VOLUME_DATA", 320, detail::PMS_VOLUME_DATA_fields),
    detail::Structure("PMS_PHYSICAL_DATA", 52, detail::PMS_PHYSICAL_DATA_fields),
};

// Counted from the array by the compiler, so a new entry needs no edit here. The value doubles as
// the "not found" answer of StructurePosition, since it is one past the last valid index.
inline constexpr std::size_t CatalogueSize = std::size(Catalogue);

namespace detail {

// Scans Catalogue from the front and returns the index of the first structure with that name, or
// CatalogueSize when there is none. The cost grows with the position in the list, so code that
// needs a record repeatedly does well to keep the pointer it got.
constexpr std::size_t StructurePosition(std::string_view name)
{
    std::size_t position = 0;
    // The bound is tested before the name, so the entry one past the end is never read. The
    // comparison goes through string_view and compares characters, not pointers.
    while (position < CatalogueSize && name != Catalogue[position].name) {
        ++position;
    }
    return position;
}

} // namespace detail

// Exact, case-sensitive names; nullptr when there is none.
constexpr const StructureRecord* FindStructure(std::string_view name)
{
    // Has to be checked against CatalogueSize before it is used as an index, since that value
    // means that no name matched.
    const std::size_t position = detail::StructurePosition(name);
    // The pointer leads into the constant Catalogue, so it stays valid for the whole process and
    // two lookups of one name give the same address.
    return position < CatalogueSize ? &Catalogue[position] : nullptr;
}

// Searches the rows of one record in order and returns the first match, or nullptr. Nested
// structures are not entered: asking LOGICAL_DRIVE_CONFIG for wLandingZone gives nullptr, and the
// caller has to look it up in DRIVE_PARAM_TABLE and add the offset of logicalDriveParamTable.
constexpr const FieldRecord* FindField(const StructureRecord& structure, std::string_view name)
{
    // Binds by reference on purpose: the function returns the address of the row, which would be
    // that of a short-lived copy if the loop variable were a value.
    for (const FieldRecord& field : structure) {
        if (name == field.name) {
            return &field;
        }
    }
    return nullptr;
}

// Combines both searches in one call, for example "MNP_STATUS" and "wMNPDelay" give the row with
// offset 4. Being constexpr, it can also run at compile time, so a layout constant can be taken
// from the table without any cost at run time.
constexpr const FieldRecord* FindField(std::string_view structure, std::string_view field)
{
    const std::size_t position = detail::StructurePosition(structure);
    // An unknown structure and an unknown field both give nullptr, so the caller cannot tell from
    // the result which of the two names was missing. Call FindStructure first where that matters.
    return position < CatalogueSize ? FindField(Catalogue[position], field) : nullptr;
}

} // namespace Dictionary
