/*
 * Defines the numbers and records that callers and back ends exchange. A caller picks a read,
 * write or request code, fills the matching structure and passes its address and size; the
 * DexmoStatus that comes back tells how the call went. The request structures have room for both
 * the input and the outcome, such as the SCSI status, so one record serves the whole exchange.
 * Event records travel the other way, through a callback the subscriber registers. Since both
 * sides depend on the exact numbers and offsets, an edit here has to be matched wherever they are
 * used.
 */
#pragma once

// Codes, class codes and structures that cross the driver interface.
// Structures are little-endian with fixed offsets and 8-byte pointers; the
// static_asserts below pin every layout the back ends and callers rely on.

#include <cstddef>
#include <cstdint>

// ---- Result codes ----------------------------------------------------------
typedef std::uint32_t DexmoStatus;

// Codes 0 to 3 have the top bit clear and the kDXSErr codes have it set. A test for nonzero
// therefore also catches the Info codes, while a test of bit 31 catches the errors alone.
constexpr DexmoStatus kDXSInfoNoErr = 0;
constexpr DexmoStatus kDXSInfoBufferTooSmall = 1;
constexpr DexmoStatus kDXSInfoBufferTooLarge = 2;
constexpr DexmoStatus kDXSInfoNoMoreObjects = 3;
constexpr DexmoStatus kDXSErrResourceAlloc = 0x80000002u;
constexpr DexmoStatus kDXSErrGeneral = 0x80000003u;
constexpr DexmoStatus kDXSErrUnsupported = 0x80000004u;
constexpr DexmoStatus kDXSErrInvalidParameter = 0x80000005u;
constexpr DexmoStatus kDXSErrTimeout = 0x80000006u;
constexpr DexmoStatus kDXSErrSkipped = 0x80000007u;
// Returned by the entry functions when the handle is not in the registry, before any method of an
// object runs.
constexpr DexmoStatus kDXSErrInvalidHandle = 0x80000008u;
constexpr DexmoStatus kDXSErrDriver = 0x80000009u;
constexpr DexmoStatus kDXSErrDataUnderrun = 0x8000000Cu;
constexpr DexmoStatus kDXSErrDataOverrun = 0x8000000Du;
constexpr DexmoStatus kDXSErrWrongState = 0x8000000Eu;
constexpr DexmoStatus kDXSDriverStatusBase = 0x40000000u;

// ---- Object state tags -----------------------------------------------------
constexpr std::uint8_t kDexmoObjectAlive = 161;
// Differs from the live tag and from zero, so cleared memory matches neither state.
constexpr std::uint8_t kDexmoObjectDead = 221;

// ---- Request codes and sub-codes ------------------------------------------
constexpr std::uint32_t DX_REQUEST_BMIC = 0x8001;
// Request codes and class codes are separate number spaces that overlap: 0x8001 is DX_REQUEST_BMIC
// here and DX_CLASS_REMOTE_DEVICE below. Which one is meant depends on the parameter it is passed
// in.
constexpr std::uint32_t DX_REQUEST_SCSI = 0x8002;
constexpr std::uint32_t DX_REQUEST_ROM_VARIABLE = 0x8003;
constexpr std::uint32_t DX_REQUEST_CSMI = 0x8004;
constexpr std::uint32_t DX_REQUEST_PASSTHROUGH = 0x8005;

constexpr std::uint32_t DX_ROM_VARIABLE_READ = 1;
constexpr std::uint32_t DX_ROM_VARIABLE_WRITE = 2;

// ---- Write codes ------------------------------------------------------------
constexpr std::uint32_t DX_WRITE_REGISTER_NEW_DISK = 0x6001;
// DexmoWrite singles out only DX_WRITE_REGISTER_NEW_DISK. This code and the ones after it raise
// the controller mark as well, even where they set just a timeout or a subscription.
constexpr std::uint32_t DX_WRITE_DEREGISTER_NEW_DISK = 0x6002;
constexpr std::uint32_t DX_WRITE_ADD_EVENT_SUBSCRIPTION = 0x6003;
constexpr std::uint32_t DX_WRITE_REMOVE_EVENT_SUBSCRIPTION = 0x6004;
constexpr std::uint32_t DX_WRITE_SET_REQUEST_TIMEOUT = 0x6005;

// ---- Read types ---------------------------------------------------------------
constexpr std::uint32_t DX_READ_HOST_DEVICE_INFO = 1;
constexpr std::uint32_t DX_READ_FIBRE_DEVICE_INFO = 2;
constexpr std::uint32_t DX_READ_VERSION_INFO = 3;
constexpr std::uint32_t DX_READ_SCSI_ADDRESSING_INFO = 4;
constexpr std::uint32_t DX_READ_PRESENCE_INFO = 5;
constexpr std::uint32_t DX_READ_REMOTE_DEVICE_INFO = 6;
constexpr std::uint32_t DX_READ_DRIVE_INFO = 7;
constexpr std::uint32_t DX_READ_OBJECT_INFO = 8;
constexpr std::uint32_t DX_READ_DISK_EXTENT_INFO = 9;
// The one read type that DexmoAPIInterface answers itself; the base class refuses the others.
constexpr std::uint32_t DX_READ_XML_REPORT = 10;
constexpr std::uint32_t DX_READ_BMIC_INFO = 11;
constexpr std::uint32_t DX_READ_FIBRE_HBA_INFO = 12;
constexpr std::uint32_t DX_READ_SCSI_LUN_INFO = 13;
constexpr std::uint32_t DX_READ_LVMNODE_INFO = 14;
constexpr std::uint32_t DX_READ_NONKL_PHYS_DRV_INFO = 15;
constexpr std::uint32_t DX_READ_NONKL_HOST_DEVICE_INFO = 16;
constexpr std::uint32_t DX_READ_CSMI_DEVICE_INFO = 17;

// ---- Class codes ----------------------------------------------------------------
constexpr std::uint32_t DX_CLASS_ROOT = 0;
// The small numbers are class types, and the codes with bit 0x8000 set are device classes. The
// gaps in the numbering, such as 4 and 0x8004, mean that a code cannot be used as an index into a
// table.
constexpr std::uint32_t DX_CLASS_FIBRE_CHANNEL = 1;
constexpr std::uint32_t DX_CLASS_HOST_ARRAY = 2;
constexpr std::uint32_t DX_CLASS_HOST_SCSI = 3;
constexpr std::uint32_t DX_CLASS_HOST_NONKL = 5;
constexpr std::uint32_t DX_CLASS_HOST_CONTROLLER = 0x8000;
constexpr std::uint32_t DX_CLASS_REMOTE_DEVICE = 0x8001;
constexpr std::uint32_t DX_CLASS_CHASSIS = 0x8002;
constexpr std::uint32_t DX_CLASS_LOGICAL_DISK = 0x8003;
constexpr std::uint32_t DX_CLASS_PHYSICAL_DISK = 0x8005;
constexpr std::uint32_t DX_CLASS_TAPE = 0x8007;
constexpr std::uint32_t DX_CLASS_DISK_EXTENT = 0x8008;
constexpr std::uint32_t DX_CLASS_LOGICAL_DISK_LOCAL = 0x8009;
constexpr std::uint32_t DX_CLASS_LOGICAL_DISK_EXTERNAL = 0x800A;
constexpr std::uint32_t DX_CLASS_FAILED_HOST_CONTROLLER = 0x800B;
constexpr std::uint32_t DX_CLASS_NONKL_CONTROLLER = 0x800C;
constexpr std::uint32_t DX_CLASS_NONKL_PHYSICAL_DISK = 0x800D;
constexpr std::uint32_t DX_CLASS_CSMI_DEVICE = 0x800E;
constexpr std::uint32_t DX_CLASS_CVP = 0x800F;
// Has all bits set, so it also passes a test for bit 0x8000. Compare it as a whole value before
// testing single bits.
constexpr std::uint32_t DX_CLASS_NONE = 0xFFFFFFFFu;

// This bit is clear in the class codes above except DX_CLASS_NONE, so it can be combined with one
// of them and masked off again without loss.
constexpr std::uint32_t DX_CLASS_REDISCOVER = 0x4000;

// ---- Request structures ------------------------------------------------------

struct _DEXMO_BMIC_REQUEST {
    std::uint8_t command;          // 0
    // The reserved members spell out the gaps the compiler would otherwise insert. Here three
    // bytes bring blockField to offset 4, and the six after unitNumber bring the pointer to 16.
    std::uint8_t reserved1[3];     // 1
    std::uint32_t blockField;      // 4
    std::uint16_t unitNumber;      // 8
    std::uint8_t reserved2[6];     // 10
    void* dataBuffer;              // 16
    std::uint32_t dataLength;      // 24
    std::int32_t timeout;          // 28
    void* senseBuffer;             // 32
    std::uint32_t senseLength;     // 40
    std::uint8_t scsiStatus;       // 44
    std::uint8_t reserved3;        // 45
    std::uint16_t commandStatus;   // 46
    std::uint32_t transferLength;  // 48
    // Fills the record from 52 to 56 bytes, a multiple of the 8-byte pointer alignment.
    std::uint8_t reserved4[4];     // 52
};
static_assert(sizeof(_DEXMO_BMIC_REQUEST) == 56, "BMIC request layout");
static_assert(offsetof(_DEXMO_BMIC_REQUEST, timeout) == 28, "BMIC request layout");
static_assert(offsetof(_DEXMO_BMIC_REQUEST, senseBuffer) == 32, "BMIC request layout");
static_assert(offsetof(_DEXMO_BMIC_REQUEST, commandStatus) == 46, "BMIC request layout");

// As large as the BMIC request but laid out differently: timeout is at 32 instead of 28 and
// senseBuffer at 40 instead of 32. A size check cannot tell the two apart, so the request code has
// to match the structure.
struct _DEXMO_SCSI_REQUEST {
    void* cdb;                     // 0
    // Says how many bytes cdb points to. isDriverScan requires it to be above zero before it reads
    // the first one.
    std::uint8_t cdbLength;        // 8
    std::uint8_t reserved1[7];     // 9
    void* dataBuffer;              // 16
    std::uint32_t dataLength;      // 24
    std::uint8_t reserved2[4];     // 28
    std::int32_t timeout;          // 32
    std::uint8_t scsiStatus;       // 36
    std::uint8_t reserved3[3];     // 37
    void* senseBuffer;             // 40
    std::uint32_t senseLength;     // 48
    std::uint16_t commandStatus;   // 52
    std::uint8_t reserved4[2];     // 54
};
static_assert(sizeof(_DEXMO_SCSI_REQUEST) == 56, "SCSI request layout");
static_assert(offsetof(_DEXMO_SCSI_REQUEST, timeout) == 32, "SCSI request layout");
static_assert(offsetof(_DEXMO_SCSI_REQUEST, senseBuffer) == 40, "SCSI request layout");
static_assert(offsetof(_DEXMO_SCSI_REQUEST, commandStatus) == 52, "SCSI request layout");

struct _DEXMO_PASSTHRU_REQUEST {
    std::uint8_t targetAddress[8]; // 0
    // Embeds the whole SCSI request, so its fields move by 8: the timeout at 32 there is at 40
    // here. The eight address bytes keep the inner pointers aligned.
    _DEXMO_SCSI_REQUEST scsi;      // 8
};
static_assert(sizeof(_DEXMO_PASSTHRU_REQUEST) == 64, "pass-through request layout");

struct _DEXMO_CSMI_REQUEST {
    void* buffer;                  // 0
    std::uint32_t length;          // 8
    std::uint32_t returnCode;      // 12
};
static_assert(sizeof(_DEXMO_CSMI_REQUEST) == 16, "CSMI request layout");

struct _DEXMO_ROM_VARIABLE_REQUEST {
    const char* name;              // 0
    void* value;                   // 8
    // Serves both directions, so a caller that uses the record again has to put the buffer size
    // back first. Otherwise the previous value's length would be taken as the size.
    std::uint64_t size;            // 16: in, buffer size (low 32 bits); out, value length
};
static_assert(sizeof(_DEXMO_ROM_VARIABLE_REQUEST) == 24, "ROM-variable request layout");

#pragma pack(push, 1)
// Packing does not change the size here, 8 + 2 = 10, but it lowers the alignment to 1, so the
// record may start at an odd address.
struct _DEXMO_REG_NEW_DISK {
    std::uint8_t field1[8];
    std::uint16_t field2;
};
struct _DEXMO_DEREG_NEW_DISK {
    std::uint16_t field;
};
#pragma pack(pop)
static_assert(sizeof(_DEXMO_REG_NEW_DISK) == 10, "register layout");
static_assert(sizeof(_DEXMO_DEREG_NEW_DISK) == 2, "deregister layout");

// ---- Read structures ------------------------------------------------------------
// The back ends fill them; only the words this layer and its callers read are
// named, the rest stays raw bytes of the stated size.

#pragma pack(push, 1)
struct _DEXMO_HOST_DEVICE_INFO {
    std::uint32_t hostType;        // 0: 2 for an array controller
    std::uint8_t reserved1[24];
    std::uint32_t pciSubsystemId;  // 28
    std::uint8_t reserved2[8];
    // Starts at 4 + 24 + 4 + 8 = 40 and runs to the end of the record at 788.
    char accessId[748];            // 40
};
struct _DEXMO_FIBRE_DEVICE_INFO { std::uint8_t bytes[24]; };
struct _DEXMO_VERSION_INFO {
    // An input field in a record that is otherwise output: it has to be in place before the read
    // is made.
    std::uint32_t signature;       // set to 0x03325200 before the back end fills the record
    std::uint8_t bytes[16];
};
struct _DEXMO_SCSI_ADDRESSING_INFO {
    std::uint8_t pathId;
    std::uint8_t targetId;
    std::uint8_t lun;
};
struct _DEXMO_PRESENCE_INFO { std::uint8_t present; };
struct _DEXMO_REMOTE_DEVICE_INFO {
    std::uint16_t peripheralType;  // 0
    std::uint8_t reserved1[9];
    // A product name of the full 16 characters leaves no room for a terminator, so copy it by
    // length and not as a C string.
    char productId[16];            // 11
    std::uint8_t reserved2[49];
};
struct _DEXMO_DRIVE_INFO {
    char devicePath[24];           // 0
    std::uint8_t flags;            // 24
    std::uint8_t reserved1;
    std::uint8_t uniqueId[16];     // 26
    char enclosureProductId[16];   // 42
    std::uint8_t enclosureWwid[8]; // 58
    std::uint8_t external;         // 66
    // Spans 67 to 322 and so puts diskNumber at 323. Fields named out of this block later have to
    // be taken off its 256 bytes.
    std::uint8_t reserved2[256];
    std::uint8_t diskNumber;       // 323
    std::uint8_t pathId;           // 324
    std::uint8_t targetId;         // 325
    std::uint8_t lun;              // 326
    std::uint8_t reserved3;
};
struct _DEXMO_OBJECT_INFO {
    std::uint32_t classCode;
    std::uint32_t classType;
    std::uint32_t flags;
};
struct _DEXMO_DISK_EXTENT_INFO { std::uint8_t bytes[288]; };
struct _DEXMO_BMIC_INFO { std::uint32_t value; };
struct _DEXMO_FIBRE_HBA_INFO { std::uint8_t bytes[1608]; };
struct _DEXMO_SCSI_LUN_INFO { std::uint8_t bytes[8]; };
struct _DEXMO_LVMNODE_INFO { std::uint8_t bytes[256]; };
struct _DEXMO_NONKL_PHYS_DRV_INFO { std::uint8_t bytes[629]; };
struct _DEXMO_NONKL_HOST_DEVICE_INFO { std::uint8_t bytes[332]; };
struct _DEXMO_CSMI_DEVICE_INFO {
    std::uint8_t deviceType;       // 0
    std::uint8_t port;             // 1
    std::uint8_t sasAddress[8];    // 2
    std::uint8_t expanderPhy;      // 10
    // Begins at the odd offset 11, after 2 + 8 + 1 bytes. Kept as bytes, like sasAddress, it needs
    // no alignment and no byte swapping.
    std::uint8_t expanderSasAddress[8]; // 11
    std::uint8_t extra;            // 19
};
#pragma pack(pop)

// The size checks catch a changed total but not two fields of equal size trading places, such as
// pathId and targetId in the drive record. Only the offsets named here are pinned one by one.
static_assert(sizeof(_DEXMO_HOST_DEVICE_INFO) == 788, "layout");
static_assert(offsetof(_DEXMO_HOST_DEVICE_INFO, accessId) == 40, "layout");
static_assert(sizeof(_DEXMO_FIBRE_DEVICE_INFO) == 24, "layout");
static_assert(sizeof(_DEXMO_VERSION_INFO) == 20, "layout");
static_assert(sizeof(_DEXMO_SCSI_ADDRESSING_INFO) == 3, "layout");
static_assert(sizeof(_DEXMO_PRESENCE_INFO) == 1, "layout");
static_assert(sizeof(_DEXMO_REMOTE_DEVICE_INFO) == 76, "layout");
static_assert(sizeof(_DEXMO_DRIVE_INFO) == 328, "layout");
static_assert(offsetof(_DEXMO_DRIVE_INFO, diskNumber) == 323, "layout");
static_assert(sizeof(_DEXMO_OBJECT_INFO) == 12, "layout");
static_assert(sizeof(_DEXMO_DISK_EXTENT_INFO) == 288, "layout");
static_assert(sizeof(_DEXMO_BMIC_INFO) == 4, "layout");
static_assert(sizeof(_DEXMO_FIBRE_HBA_INFO) == 1608, "layout");
static_assert(sizeof(_DEXMO_SCSI_LUN_INFO) == 8, "layout");
static_assert(sizeof(_DEXMO_LVMNODE_INFO) == 256, "layout");
static_assert(sizeof(_DEXMO_NONKL_PHYS_DRV_INFO) == 629, "layout");
static_assert(sizeof(_DEXMO_NONKL_HOST_DEVICE_INFO) == 332, "layout");
static_assert(sizeof(_DEXMO_CSMI_DEVICE_INFO) == 20, "layout");

// ---- Event subscription ------------------------------------------------------------

typedef std::uint64_t (*DexmoEventCallback)(std::uint64_t kind, std::uint64_t reserved,
                                            void* record, std::uint64_t key);

struct _DEXMO_EVENT_SUBSCRIPTION {
    std::uint32_t eventType;       // 1 topology change, 2 firmware event
    std::uint32_t interval;        // seconds
    DexmoEventCallback callback;   // 8
    // An opaque 64-bit number with the same type and name as the last argument of the callback,
    // wide enough to hold a pointer.
    std::uint64_t key;             // 16
};
static_assert(sizeof(_DEXMO_EVENT_SUBSCRIPTION) == 24, "layout");

struct _DEXMO_EVENT_REMOVAL {
    std::uint32_t eventType;
    // Keeps key at offset 8. The record has no callback field, so eventType and key are all there
    // is to name the subscription to be removed.
    std::uint32_t reserved;
    std::uint64_t key;
};
static_assert(sizeof(_DEXMO_EVENT_REMOVAL) == 16, "layout");

constexpr std::uint32_t DX_EVENT_TOPOLOGY_CHANGE = 1;
constexpr std::uint32_t DX_EVENT_FIRMWARE_EVENT = 2;

// Six 16-bit words take 12 bytes, which puts epochSeconds at 12 without padding. The total of 16
// lets the pointer that follows in the event records sit at an aligned offset.
struct DexmoTimestamp {
    std::uint16_t year, month, day, hour, minute, second;
    std::uint32_t epochSeconds;
};
static_assert(sizeof(DexmoTimestamp) == 16, "layout");

// Both event records begin with the timestamp and have the handle at 16, so the two fields are
// found at the same place whichever event arrived.
struct _DEXMO_EVENT_TOPOLOGY_CHANGE {
    DexmoTimestamp timestamp;
    void* handle;
};
static_assert(sizeof(_DEXMO_EVENT_TOPOLOGY_CHANGE) == 24, "layout");

struct _DEXMO_EVENT_FIRMWARE_EVENT {
    DexmoTimestamp timestamp;
    void* handle;
    std::uint32_t dataLength;
    std::uint32_t reserved;
    // At offset 32, after two 4-byte words. The event data lies outside the record, so copying the
    // 40 bytes copies only the pointer and not the dataLength bytes behind it.
    void* data;
};
static_assert(sizeof(_DEXMO_EVENT_FIRMWARE_EVENT) == 40, "layout");

// ---- XML report request (read type 10) -------------------------------------------------

typedef void (*DexmoReportFormatter)(void* handle, char* text);

// Goes in as the buffer of a DX_READ_XML_REPORT read. DexmoAPIInterface::read compares the
// caller's size with the 16 bytes of this record, not with the memory that text points to.
struct _DEXMO_XML_REPORT_REQUEST {
    DexmoReportFormatter formatter;
    char* text;
};
static_assert(sizeof(_DEXMO_XML_REPORT_REQUEST) == 16, "layout");
