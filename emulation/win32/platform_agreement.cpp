// Built for Windows only: the stand-in's declarations of platform names
// agree with the platform's own headers, those of the cross compiler. The
// platform's values are taken first and its macros put aside; the stand-in's
// headers are then read inside a namespace of their own and compared, each
// constant by value, each structure by size and field offsets, each basic
// type by size and sign.

#ifdef _WIN32

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

#include <windows.h>
#include <winioctl.h>
#include <ntddscsi.h>
#include <setupapi.h>
#include <cfgmgr32.h>

namespace {
namespace Platform {

// Each constant copies a macro's value into a typed object, so that the value outlives the #undef
// further down. The prefix makes valueERROR_SUCCESS a single token that the preprocessor leaves
// alone, while the bare name after the equals sign is expanded. A constant under check therefore
// appears in three places: here, in the #undef list and in the sameValue assertions. It has to be
// read here first, because after the #undef the name on the right no longer gives the platform's
// value.
constexpr auto valueERROR_SUCCESS = ERROR_SUCCESS;
constexpr auto valueERROR_INVALID_FUNCTION = ERROR_INVALID_FUNCTION;
constexpr auto valueERROR_FILE_NOT_FOUND = ERROR_FILE_NOT_FOUND;
constexpr auto valueERROR_PATH_NOT_FOUND = ERROR_PATH_NOT_FOUND;
constexpr auto valueERROR_ACCESS_DENIED = ERROR_ACCESS_DENIED;
constexpr auto valueERROR_INVALID_HANDLE = ERROR_INVALID_HANDLE;
constexpr auto valueERROR_NOT_ENOUGH_MEMORY = ERROR_NOT_ENOUGH_MEMORY;
constexpr auto valueERROR_INVALID_DATA = ERROR_INVALID_DATA;
constexpr auto valueERROR_GEN_FAILURE = ERROR_GEN_FAILURE;
constexpr auto valueERROR_NOT_SUPPORTED = ERROR_NOT_SUPPORTED;
constexpr auto valueERROR_INVALID_PARAMETER = ERROR_INVALID_PARAMETER;
constexpr auto valueERROR_INSUFFICIENT_BUFFER = ERROR_INSUFFICIENT_BUFFER;
constexpr auto valueERROR_MOD_NOT_FOUND = ERROR_MOD_NOT_FOUND;
constexpr auto valueERROR_PROC_NOT_FOUND = ERROR_PROC_NOT_FOUND;
constexpr auto valueERROR_BUSY = ERROR_BUSY;
constexpr auto valueERROR_ALREADY_EXISTS = ERROR_ALREADY_EXISTS;
constexpr auto valueERROR_FILENAME_EXCED_RANGE = ERROR_FILENAME_EXCED_RANGE;
constexpr auto valueERROR_MORE_DATA = ERROR_MORE_DATA;
constexpr auto valueERROR_NO_MORE_ITEMS = ERROR_NO_MORE_ITEMS;
constexpr auto valueERROR_NOT_OWNER = ERROR_NOT_OWNER;
constexpr auto valueERROR_TOO_MANY_POSTS = ERROR_TOO_MANY_POSTS;
constexpr auto valueERROR_DEVICE_NOT_CONNECTED = ERROR_DEVICE_NOT_CONNECTED;
// With auto each constant keeps the type of the platform's expression, so signed and unsigned
// types stand side by side in this list. The comparison further down has to bring both sides to
// one type before it can judge them.
constexpr auto valueINFINITE = INFINITE;
constexpr auto valueWAIT_OBJECT_0 = WAIT_OBJECT_0;
constexpr auto valueWAIT_ABANDONED = WAIT_ABANDONED;
constexpr auto valueWAIT_TIMEOUT = WAIT_TIMEOUT;
constexpr auto valueWAIT_FAILED = WAIT_FAILED;
constexpr auto valueSTILL_ACTIVE = STILL_ACTIVE;
constexpr auto valuePROCESSOR_ARCHITECTURE_INTEL = PROCESSOR_ARCHITECTURE_INTEL;
constexpr auto valuePROCESSOR_ARCHITECTURE_IA64 = PROCESSOR_ARCHITECTURE_IA64;
constexpr auto valuePROCESSOR_ARCHITECTURE_AMD64 = PROCESSOR_ARCHITECTURE_AMD64;
constexpr auto valueVER_PLATFORM_WIN32_NT = VER_PLATFORM_WIN32_NT;
constexpr auto valueMAX_PATH = MAX_PATH;
constexpr auto valueGENERIC_READ = GENERIC_READ;
constexpr auto valueGENERIC_WRITE = GENERIC_WRITE;
constexpr auto valueFILE_SHARE_READ = FILE_SHARE_READ;
constexpr auto valueFILE_SHARE_WRITE = FILE_SHARE_WRITE;
constexpr auto valueOPEN_EXISTING = OPEN_EXISTING;
// The platform writes its control codes as CTL_CODE expressions and not as finished numbers.
// Initialising a constexpr object works the expression out at this point, so only the resulting
// number is carried on to the comparison.
constexpr auto valueIOCTL_SCSI_GET_ADDRESS = IOCTL_SCSI_GET_ADDRESS;
constexpr auto valueIOCTL_DISK_GET_PARTITION_INFO = IOCTL_DISK_GET_PARTITION_INFO;
constexpr auto valueIOCTL_DISK_GET_DRIVE_GEOMETRY = IOCTL_DISK_GET_DRIVE_GEOMETRY;
constexpr auto valueIOCTL_STORAGE_QUERY_PROPERTY = IOCTL_STORAGE_QUERY_PROPERTY;
constexpr auto valueIOCTL_SCSI_MINIPORT = IOCTL_SCSI_MINIPORT;
constexpr auto valueIOCTL_SCSI_PASS_THROUGH_DIRECT = IOCTL_SCSI_PASS_THROUGH_DIRECT;
constexpr auto valueIOCTL_ATA_PASS_THROUGH_DIRECT = IOCTL_ATA_PASS_THROUGH_DIRECT;
constexpr auto valueSCSI_IOCTL_DATA_OUT = SCSI_IOCTL_DATA_OUT;
constexpr auto valueSCSI_IOCTL_DATA_IN = SCSI_IOCTL_DATA_IN;
constexpr auto valueSCSI_IOCTL_DATA_UNSPECIFIED = SCSI_IOCTL_DATA_UNSPECIFIED;
constexpr auto valueATA_FLAGS_DRDY_REQUIRED = ATA_FLAGS_DRDY_REQUIRED;
constexpr auto valueATA_FLAGS_DATA_IN = ATA_FLAGS_DATA_IN;
constexpr auto valueATA_FLAGS_DATA_OUT = ATA_FLAGS_DATA_OUT;
constexpr auto valueATA_FLAGS_48BIT_COMMAND = ATA_FLAGS_48BIT_COMMAND;
constexpr auto valueIOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS = IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS;
constexpr auto valueERROR_NO_MORE_FILES = ERROR_NO_MORE_FILES;
constexpr auto valueDRIVE_NO_ROOT_DIR = DRIVE_NO_ROOT_DIR;
constexpr auto valueDRIVE_FIXED = DRIVE_FIXED;
constexpr auto valueDIGCF_PRESENT = DIGCF_PRESENT;
constexpr auto valueDIGCF_ALLCLASSES = DIGCF_ALLCLASSES;
constexpr auto valueDIGCF_DEVICEINTERFACE = DIGCF_DEVICEINTERFACE;
constexpr auto valueSPDRP_DEVICEDESC = SPDRP_DEVICEDESC;
constexpr auto valueSPDRP_HARDWAREID = SPDRP_HARDWAREID;
constexpr auto valueSPDRP_CLASS = SPDRP_CLASS;
constexpr auto valueSPDRP_MFG = SPDRP_MFG;
constexpr auto valueSPDRP_FRIENDLYNAME = SPDRP_FRIENDLYNAME;
constexpr auto valueSPDRP_PHYSICAL_DEVICE_OBJECT_NAME = SPDRP_PHYSICAL_DEVICE_OBJECT_NAME;
constexpr auto valueSPDRP_LOCATION_INFORMATION = SPDRP_LOCATION_INFORMATION;
constexpr auto valueSPDRP_UI_NUMBER = SPDRP_UI_NUMBER;
constexpr auto valueERROR_INVALID_USER_BUFFER = ERROR_INVALID_USER_BUFFER;
// The CR_ results come from cfgmgr32.h and the SPDRP_ and DIGCF_ values above from setupapi.h,
// which is why both headers are read before this namespace.
constexpr auto valueCR_SUCCESS = CR_SUCCESS;
constexpr auto valueCR_INVALID_POINTER = CR_INVALID_POINTER;
constexpr auto valueCR_NO_SUCH_DEVNODE = CR_NO_SUCH_DEVNODE;
constexpr auto valueKEY_QUERY_VALUE = KEY_QUERY_VALUE;
constexpr auto valueKEY_ENUMERATE_SUB_KEYS = KEY_ENUMERATE_SUB_KEYS;
constexpr auto valueKEY_READ = KEY_READ;
constexpr auto valueREG_NONE = REG_NONE;
constexpr auto valueREG_SZ = REG_SZ;
constexpr auto valueREG_BINARY = REG_BINARY;
constexpr auto valueREG_DWORD = REG_DWORD;
constexpr auto valueREG_MULTI_SZ = REG_MULTI_SZ;
constexpr auto valueERROR_NO_TOKEN = ERROR_NO_TOKEN;
constexpr auto valueERROR_BAD_CONFIGURATION = ERROR_BAD_CONFIGURATION;
constexpr auto valueTOKEN_QUERY = TOKEN_QUERY;
constexpr auto valueSECURITY_BUILTIN_DOMAIN_RID = SECURITY_BUILTIN_DOMAIN_RID;
constexpr auto valueDOMAIN_ALIAS_RID_ADMINS = DOMAIN_ALIAS_RID_ADMINS;
constexpr auto valueDOMAIN_ALIAS_RID_USERS = DOMAIN_ALIAS_RID_USERS;
}  // namespace Platform
}  // namespace

// The stand-in declares these names as the platform does, over macros of its own.
#undef ERROR_SUCCESS
#undef ERROR_INVALID_FUNCTION
#undef ERROR_FILE_NOT_FOUND
#undef ERROR_PATH_NOT_FOUND
#undef ERROR_ACCESS_DENIED
#undef ERROR_INVALID_HANDLE
#undef ERROR_NOT_ENOUGH_MEMORY
#undef ERROR_INVALID_DATA
#undef ERROR_GEN_FAILURE
#undef ERROR_NOT_SUPPORTED
#undef ERROR_INVALID_PARAMETER
#undef ERROR_INSUFFICIENT_BUFFER
#undef ERROR_MOD_NOT_FOUND
#undef ERROR_PROC_NOT_FOUND
#undef ERROR_BUSY
#undef ERROR_ALREADY_EXISTS
#undef ERROR_FILENAME_EXCED_RANGE
#undef ERROR_MORE_DATA
#undef ERROR_NO_MORE_ITEMS
#undef ERROR_NOT_OWNER
#undef ERROR_TOO_MANY_POSTS
#undef ERROR_DEVICE_NOT_CONNECTED
#undef INFINITE
#undef WAIT_OBJECT_0
#undef WAIT_ABANDONED
#undef WAIT_TIMEOUT
#undef WAIT_FAILED
#undef STILL_ACTIVE
#undef PROCESSOR_ARCHITECTURE_INTEL
#undef PROCESSOR_ARCHITECTURE_IA64
#undef PROCESSOR_ARCHITECTURE_AMD64
#undef VER_PLATFORM_WIN32_NT
#undef MAX_PATH
#undef TRUE
#undef FALSE
#undef WINAPI
#undef VOID
#undef INVALID_HANDLE_VALUE
#undef GENERIC_READ
#undef GENERIC_WRITE
#undef FILE_SHARE_READ
#undef FILE_SHARE_WRITE
#undef OPEN_EXISTING
#undef IOCTL_SCSI_GET_ADDRESS
#undef IOCTL_DISK_GET_PARTITION_INFO
#undef IOCTL_DISK_GET_DRIVE_GEOMETRY
#undef IOCTL_STORAGE_QUERY_PROPERTY
#undef IOCTL_SCSI_MINIPORT
#undef IOCTL_SCSI_PASS_THROUGH_DIRECT
#undef IOCTL_ATA_PASS_THROUGH_DIRECT
#undef SCSI_IOCTL_DATA_OUT
#undef SCSI_IOCTL_DATA_IN
#undef SCSI_IOCTL_DATA_UNSPECIFIED
#undef ATA_FLAGS_DRDY_REQUIRED
#undef ATA_FLAGS_DATA_IN
#undef ATA_FLAGS_DATA_OUT
#undef ATA_FLAGS_48BIT_COMMAND
#undef IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS
#undef ERROR_NO_MORE_FILES
#undef DRIVE_NO_ROOT_DIR
#undef DRIVE_FIXED
#undef DIGCF_PRESENT
#undef DIGCF_ALLCLASSES
#undef DIGCF_DEVICEINTERFACE
#undef SPDRP_DEVICEDESC
#undef SPDRP_HARDWAREID
#undef SPDRP_CLASS
#undef SPDRP_MFG
#undef SPDRP_FRIENDLYNAME
#undef SPDRP_PHYSICAL_DEVICE_OBJECT_NAME
#undef SPDRP_LOCATION_INFORMATION
#undef SPDRP_UI_NUMBER
#undef ERROR_INVALID_USER_BUFFER
#undef CR_SUCCESS
#undef CR_INVALID_POINTER
#undef CR_NO_SUCH_DEVNODE
#undef KEY_QUERY_VALUE
#undef KEY_ENUMERATE_SUB_KEYS
#undef KEY_READ
#undef REG_NONE
#undef REG_SZ
#undef REG_BINARY
#undef REG_DWORD
#undef REG_MULTI_SZ
#undef HKEY_LOCAL_MACHINE
#undef ERROR_NO_TOKEN
#undef ERROR_BAD_CONFIGURATION
#undef TOKEN_QUERY
#undef SECURITY_BUILTIN_DOMAIN_RID
#undef DOMAIN_ALIAS_RID_ADMINS
#undef DOMAIN_ALIAS_RID_USERS
#undef SECURITY_NT_AUTHORITY

namespace StandIn {
#include "emulation/win32/win32.h"
#include "emulation/win32/device_io.h"
#include "emulation/win32/pass_through.h"
#include "emulation/win32/registry.h"
#include "emulation/win32/security.h"
#include "emulation/win32/setupapi.h"
#include "emulation/win32/volumes.h"
}  // namespace StandIn

namespace {

// Compares two constants whose types may differ, such as a DWORD on one side and a long on the
// other. Being constexpr, it can be the condition of a static_assert, so a disagreement stops the
// build and nothing is left to run. It answers for the value alone: 5 as a DWORD and 5 as a long
// agree. Types are held to is_same in separate assertions.
template <typename A, typename B>
constexpr bool sameValue(A a, B b) {
    // Widening to long long keeps the sign of each side. A bare == between a signed -1 and an
    // unsigned 0xFFFFFFFF would convert the -1 and call them equal; here they become -1 and
    // 4294967295 and differ. A 32-bit value of either sign fits without loss.
    return static_cast<long long>(a) == static_cast<long long>(b);
}

// The basic types are the platform's own types, not only of its widths: a
// DWORD that were an `unsigned int` here would let a format or an overload
// pass that does not on the platform.
static_assert(std::is_same<StandIn::BOOL, ::BOOL>::value, "BOOL");
static_assert(std::is_same<StandIn::BYTE, ::BYTE>::value, "BYTE");
static_assert(std::is_same<StandIn::WORD, ::WORD>::value, "WORD");
static_assert(std::is_same<StandIn::DWORD, ::DWORD>::value, "DWORD");
// LONG is long on the platform, which stays at 32 bits there even in 64-bit builds. An int has the
// same width and would still fail here.
static_assert(std::is_same<StandIn::LONG, ::LONG>::value, "LONG");
static_assert(std::is_same<StandIn::ULONG, ::ULONG>::value, "ULONG");
// UINT is unsigned int: as wide as DWORD but a distinct type, so a UINT pointer does not convert
// to a DWORD pointer.
static_assert(std::is_same<StandIn::UINT, ::UINT>::value, "UINT");
static_assert(std::is_same<StandIn::ULONGLONG, ::ULONGLONG>::value, "ULONGLONG");
static_assert(std::is_same<StandIn::LONGLONG, ::LONGLONG>::value, "LONGLONG");
// Plain char is a third type beside signed char and unsigned char, although it behaves like one of
// them. String literals convert only to pointers to plain const char, so neither of the others
// could take its place.
static_assert(std::is_same<StandIn::CHAR, ::CHAR>::value, "CHAR");
// ULONG_PTR has the width of a pointer: in a 64-bit build it is unsigned long long, because
// unsigned long stays at 32 bits on this platform. Records that end in such a field, like
// SP_DEVINFO_DATA below, get their size from that width.
static_assert(std::is_same<StandIn::ULONG_PTR, ::ULONG_PTR>::value, "ULONG_PTR");
static_assert(std::is_same<StandIn::LONG_PTR, ::LONG_PTR>::value, "LONG_PTR");
static_assert(std::is_same<StandIn::SIZE_T, ::SIZE_T>::value, "SIZE_T");
static_assert(std::is_same<StandIn::HANDLE, ::HANDLE>::value, "HANDLE");
// REGSAM, DEVINST and CONFIGRET are further names for DWORD on the platform. They are checked
// under their own names because a change to one of these typedefs would leave the DWORD assertion
// above satisfied.
static_assert(std::is_same<StandIn::REGSAM, ::REGSAM>::value, "REGSAM");
static_assert(std::is_same<StandIn::DEVINST, ::DEVINST>::value, "DEVINST");
static_assert(std::is_same<StandIn::CONFIGRET, ::CONFIGRET>::value, "CONFIGRET");
// The platform's module handle points at a structure of its own; the
// stand-in's is an untyped handle of the same size.
static_assert(sizeof(StandIn::HMODULE) == sizeof(::HMODULE), "HMODULE");

// The string repeats the constant's name so that the compiler's message says which one disagrees.
// The StandIn:: qualifier works only because the macro of the same name is gone: were
// ERROR_SUCCESS still a macro, the text after the qualifier would expand to a number and not
// compile. The Platform:: side is the copy taken before the macros were removed.
static_assert(sameValue(StandIn::ERROR_SUCCESS, Platform::valueERROR_SUCCESS), "ERROR_SUCCESS");
static_assert(sameValue(StandIn::ERROR_INVALID_FUNCTION, Platform::valueERROR_INVALID_FUNCTION), "ERROR_INVALID_FUNCTION");
static_assert(sameValue(StandIn::ERROR_FILE_NOT_FOUND, Platform::valueERROR_FILE_NOT_FOUND), "ERROR_FILE_NOT_FOUND");
static_assert(sameValue(StandIn::ERROR_PATH_NOT_FOUND, Platform::valueERROR_PATH_NOT_FOUND), "ERROR_PATH_NOT_FOUND");
static_assert(sameValue(StandIn::ERROR_ACCESS_DENIED, Platform::valueERROR_ACCESS_DENIED), "ERROR_ACCESS_DENIED");
// ReleaseMutex sets this code, 6, when the handle belongs to another kind of object, so a program
// that tests for the number depends on this agreement.
static_assert(sameValue(StandIn::ERROR_INVALID_HANDLE, Platform::valueERROR_INVALID_HANDLE), "ERROR_INVALID_HANDLE");
static_assert(sameValue(StandIn::ERROR_NOT_ENOUGH_MEMORY, Platform::valueERROR_NOT_ENOUGH_MEMORY), "ERROR_NOT_ENOUGH_MEMORY");
static_assert(sameValue(StandIn::ERROR_INVALID_DATA, Platform::valueERROR_INVALID_DATA), "ERROR_INVALID_DATA");
static_assert(sameValue(StandIn::ERROR_GEN_FAILURE, Platform::valueERROR_GEN_FAILURE), "ERROR_GEN_FAILURE");
static_assert(sameValue(StandIn::ERROR_NOT_SUPPORTED, Platform::valueERROR_NOT_SUPPORTED), "ERROR_NOT_SUPPORTED");
static_assert(sameValue(StandIn::ERROR_INVALID_PARAMETER, Platform::valueERROR_INVALID_PARAMETER), "ERROR_INVALID_PARAMETER");
// GetModuleFileNameA reports a truncated path with this code, 122. ERROR_MORE_DATA, 234, is a
// separate answer to a short buffer. A caller that retries with a larger buffer tests for one
// particular number, so the two must not be exchanged.
static_assert(sameValue(StandIn::ERROR_INSUFFICIENT_BUFFER, Platform::valueERROR_INSUFFICIENT_BUFFER), "ERROR_INSUFFICIENT_BUFFER");
static_assert(sameValue(StandIn::ERROR_MOD_NOT_FOUND, Platform::valueERROR_MOD_NOT_FOUND), "ERROR_MOD_NOT_FOUND");
static_assert(sameValue(StandIn::ERROR_PROC_NOT_FOUND, Platform::valueERROR_PROC_NOT_FOUND), "ERROR_PROC_NOT_FOUND");
static_assert(sameValue(StandIn::ERROR_BUSY, Platform::valueERROR_BUSY), "ERROR_BUSY");
// CreateMutexA sets this code, 183, and still returns a handle, so the number is what tells the
// caller that the named mutex existed before the call.
static_assert(sameValue(StandIn::ERROR_ALREADY_EXISTS, Platform::valueERROR_ALREADY_EXISTS), "ERROR_ALREADY_EXISTS");
// A mutex name above 120 characters is refused with this code, 206; a name of exactly 120 passes.
static_assert(sameValue(StandIn::ERROR_FILENAME_EXCED_RANGE, Platform::valueERROR_FILENAME_EXCED_RANGE), "ERROR_FILENAME_EXCED_RANGE");
static_assert(sameValue(StandIn::ERROR_MORE_DATA, Platform::valueERROR_MORE_DATA), "ERROR_MORE_DATA");
// The value is 259, the same as STILL_ACTIVE below. The call that produced the number decides what
// it means, so the two names are no duplicates and each needs its own comparison.
static_assert(sameValue(StandIn::ERROR_NO_MORE_ITEMS, Platform::valueERROR_NO_MORE_ITEMS), "ERROR_NO_MORE_ITEMS");
// ReleaseMutex sets this code, 288, when the calling thread does not own the mutex. That includes
// one release too many: after the last nested release the owner is cleared, and the next call ends
// here.
static_assert(sameValue(StandIn::ERROR_NOT_OWNER, Platform::valueERROR_NOT_OWNER), "ERROR_NOT_OWNER");
static_assert(sameValue(StandIn::ERROR_TOO_MANY_POSTS, Platform::valueERROR_TOO_MANY_POSTS), "ERROR_TOO_MANY_POSTS");
static_assert(sameValue(StandIn::ERROR_DEVICE_NOT_CONNECTED, Platform::valueERROR_DEVICE_NOT_CONNECTED), "ERROR_DEVICE_NOT_CONNECTED");
static_assert(sameValue(StandIn::INFINITE, Platform::valueINFINITE), "INFINITE");
// Success of a wait is 0 and a timeout is 258, so a result has to be compared with these names and
// not tested as true or false.
static_assert(sameValue(StandIn::WAIT_OBJECT_0, Platform::valueWAIT_OBJECT_0), "WAIT_OBJECT_0");
static_assert(sameValue(StandIn::WAIT_ABANDONED, Platform::valueWAIT_ABANDONED), "WAIT_ABANDONED");
static_assert(sameValue(StandIn::WAIT_TIMEOUT, Platform::valueWAIT_TIMEOUT), "WAIT_TIMEOUT");
// WAIT_FAILED has the same 32 bits as INFINITE, but it is a result where INFINITE is an argument.
// WaitForSingleObject returns it when the handle is not found.
static_assert(sameValue(StandIn::WAIT_FAILED, Platform::valueWAIT_FAILED), "WAIT_FAILED");
static_assert(sameValue(StandIn::STILL_ACTIVE, Platform::valueSTILL_ACTIVE), "STILL_ACTIVE");
// The architecture numbers are 0, 6 and 9, and wProcessorArchitecture carries them in a WORD.
// Since INTEL is 0, a SYSTEM_INFO that was only zeroed reads as a 32-bit x86 machine and not as an
// unknown one.
static_assert(sameValue(StandIn::PROCESSOR_ARCHITECTURE_INTEL, Platform::valuePROCESSOR_ARCHITECTURE_INTEL), "PROCESSOR_ARCHITECTURE_INTEL");
static_assert(sameValue(StandIn::PROCESSOR_ARCHITECTURE_IA64, Platform::valuePROCESSOR_ARCHITECTURE_IA64), "PROCESSOR_ARCHITECTURE_IA64");
static_assert(sameValue(StandIn::PROCESSOR_ARCHITECTURE_AMD64, Platform::valuePROCESSOR_ARCHITECTURE_AMD64), "PROCESSOR_ARCHITECTURE_AMD64");
static_assert(sameValue(StandIn::VER_PLATFORM_WIN32_NT, Platform::valueVER_PLATFORM_WIN32_NT), "VER_PLATFORM_WIN32_NT");
// The value is 260 and counts the terminating null, so a path of at most 259 characters fits an
// array of this size. Programs use it as an array length, so a different value would change the
// size of their buffers.
static_assert(sameValue(StandIn::MAX_PATH, Platform::valueMAX_PATH), "MAX_PATH");
// The top bit is set, so the sign of the type matters. As an unsigned value 0x80000000 widens to
// 2147483648; in a signed 32-bit type it would widen to -2147483648 and the assertion would fail.
static_assert(sameValue(StandIn::GENERIC_READ, Platform::valueGENERIC_READ), "GENERIC_READ");
static_assert(sameValue(StandIn::GENERIC_WRITE, Platform::valueGENERIC_WRITE), "GENERIC_WRITE");
// The share modes are bits that callers combine: 1 | 2 = 3 shares for both reading and writing.
// OPEN_EXISTING, also 3, is a single choice in another parameter of CreateFileA and not a mask.
static_assert(sameValue(StandIn::FILE_SHARE_READ, Platform::valueFILE_SHARE_READ), "FILE_SHARE_READ");
static_assert(sameValue(StandIn::FILE_SHARE_WRITE, Platform::valueFILE_SHARE_WRITE), "FILE_SHARE_WRITE");
static_assert(sameValue(StandIn::OPEN_EXISTING, Platform::valueOPEN_EXISTING), "OPEN_EXISTING");
// Bits 14 and 15 of a control code hold the access that the handle must have been opened with.
// This code, 0x41018, has both clear, while 0x4D014 for SCSI pass-through has both set, for
// reading and writing. Comparing the whole number covers that part along with the function.
static_assert(sameValue(StandIn::IOCTL_SCSI_GET_ADDRESS, Platform::valueIOCTL_SCSI_GET_ADDRESS), "IOCTL_SCSI_GET_ADDRESS");
// Only the read bit is set in this one: 7 << 16 | 1 << 14 | 1 << 2 = 0x74004.
static_assert(sameValue(StandIn::IOCTL_DISK_GET_PARTITION_INFO, Platform::valueIOCTL_DISK_GET_PARTITION_INFO), "IOCTL_DISK_GET_PARTITION_INFO");
static_assert(sameValue(StandIn::IOCTL_DISK_GET_DRIVE_GEOMETRY, Platform::valueIOCTL_DISK_GET_DRIVE_GEOMETRY), "IOCTL_DISK_GET_DRIVE_GEOMETRY");
static_assert(sameValue(StandIn::IOCTL_STORAGE_QUERY_PROPERTY, Platform::valueIOCTL_STORAGE_QUERY_PROPERTY), "IOCTL_STORAGE_QUERY_PROPERTY");
// pass_through.h writes this code and the next two as finished numbers. These three assertions tie
// 0x4D008, 0x4D014 and 0x4D030 to the expressions in the platform's header.
static_assert(sameValue(StandIn::IOCTL_SCSI_MINIPORT, Platform::valueIOCTL_SCSI_MINIPORT), "IOCTL_SCSI_MINIPORT");
static_assert(sameValue(StandIn::IOCTL_SCSI_PASS_THROUGH_DIRECT, Platform::valueIOCTL_SCSI_PASS_THROUGH_DIRECT), "IOCTL_SCSI_PASS_THROUGH_DIRECT");
static_assert(sameValue(StandIn::IOCTL_ATA_PASS_THROUGH_DIRECT, Platform::valueIOCTL_ATA_PASS_THROUGH_DIRECT), "IOCTL_ATA_PASS_THROUGH_DIRECT");
// Out is 0 and in is 1, so a zeroed record describes a transfer towards the device. An exchange of
// the two would leave the same set of numbers, and only a comparison name by name shows it.
static_assert(sameValue(StandIn::SCSI_IOCTL_DATA_OUT, Platform::valueSCSI_IOCTL_DATA_OUT), "SCSI_IOCTL_DATA_OUT");
static_assert(sameValue(StandIn::SCSI_IOCTL_DATA_IN, Platform::valueSCSI_IOCTL_DATA_IN), "SCSI_IOCTL_DATA_IN");
static_assert(sameValue(StandIn::SCSI_IOCTL_DATA_UNSPECIFIED, Platform::valueSCSI_IOCTL_DATA_UNSPECIFIED), "SCSI_IOCTL_DATA_UNSPECIFIED");
// The ATA flags are separate bits, combined in AtaFlags: a 48-bit command that reads sets 0x02 |
// 0x08 = 0x0A. The direction is a bit here, unlike the small number that the SCSI record keeps in
// DataIn.
static_assert(sameValue(StandIn::ATA_FLAGS_DRDY_REQUIRED, Platform::valueATA_FLAGS_DRDY_REQUIRED), "ATA_FLAGS_DRDY_REQUIRED");
static_assert(sameValue(StandIn::ATA_FLAGS_DATA_IN, Platform::valueATA_FLAGS_DATA_IN), "ATA_FLAGS_DATA_IN");
static_assert(sameValue(StandIn::ATA_FLAGS_DATA_OUT, Platform::valueATA_FLAGS_DATA_OUT), "ATA_FLAGS_DATA_OUT");
static_assert(sameValue(StandIn::ATA_FLAGS_48BIT_COMMAND, Platform::valueATA_FLAGS_48BIT_COMMAND), "ATA_FLAGS_48BIT_COMMAND");
static_assert(sameValue(StandIn::IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, Platform::valueIOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS), "IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS");
// The end of a file or volume search is 18, while registry and device enumerations end with
// ERROR_NO_MORE_ITEMS, 259. A loop that tests for the wrong one takes a normal end for a failure.
static_assert(sameValue(StandIn::ERROR_NO_MORE_FILES, Platform::valueERROR_NO_MORE_FILES), "ERROR_NO_MORE_FILES");
// Drive kinds are plain results and not flags: 1 says that the root does not exist and 3 that the
// disk is fixed. Testing a bit would confuse them, since 3 contains 1.
static_assert(sameValue(StandIn::DRIVE_NO_ROOT_DIR, Platform::valueDRIVE_NO_ROOT_DIR), "DRIVE_NO_ROOT_DIR");
static_assert(sameValue(StandIn::DRIVE_FIXED, Platform::valueDRIVE_FIXED), "DRIVE_FIXED");
// These are bits for one flags argument: present, 0x02, with device interface, 0x10, gives 0x12. A
// wrong bit would not fail by itself but select another set of devices.
static_assert(sameValue(StandIn::DIGCF_PRESENT, Platform::valueDIGCF_PRESENT), "DIGCF_PRESENT");
static_assert(sameValue(StandIn::DIGCF_ALLCLASSES, Platform::valueDIGCF_ALLCLASSES), "DIGCF_ALLCLASSES");
static_assert(sameValue(StandIn::DIGCF_DEVICEINTERFACE, Platform::valueDIGCF_DEVICEINTERFACE), "DIGCF_DEVICEINTERFACE");
// The SPDRP_ numbers are indexes of properties, not bits. The description has index 0, so a zero
// asks for a real property and cannot serve as a mark for none.
static_assert(sameValue(StandIn::SPDRP_DEVICEDESC, Platform::valueSPDRP_DEVICEDESC), "SPDRP_DEVICEDESC");
static_assert(sameValue(StandIn::SPDRP_HARDWAREID, Platform::valueSPDRP_HARDWAREID), "SPDRP_HARDWAREID");
static_assert(sameValue(StandIn::SPDRP_CLASS, Platform::valueSPDRP_CLASS), "SPDRP_CLASS");
static_assert(sameValue(StandIn::SPDRP_MFG, Platform::valueSPDRP_MFG), "SPDRP_MFG");
static_assert(sameValue(StandIn::SPDRP_FRIENDLYNAME, Platform::valueSPDRP_FRIENDLYNAME), "SPDRP_FRIENDLYNAME");
// This index is 14 and the location on the next line is 13: the list is not in numeric order, so a
// value cannot be read off its neighbours.
static_assert(sameValue(StandIn::SPDRP_PHYSICAL_DEVICE_OBJECT_NAME, Platform::valueSPDRP_PHYSICAL_DEVICE_OBJECT_NAME), "SPDRP_PHYSICAL_DEVICE_OBJECT_NAME");
static_assert(sameValue(StandIn::SPDRP_LOCATION_INFORMATION, Platform::valueSPDRP_LOCATION_INFORMATION), "SPDRP_LOCATION_INFORMATION");
static_assert(sameValue(StandIn::SPDRP_UI_NUMBER, Platform::valueSPDRP_UI_NUMBER), "SPDRP_UI_NUMBER");
// The platform's setup functions answer with this code, 1784, when the cbSize of a record they are
// given is not the one they expect. The size assertions for the SP_ records further down guard the
// other half of that exchange.
static_assert(sameValue(StandIn::ERROR_INVALID_USER_BUFFER, Platform::valueERROR_INVALID_USER_BUFFER), "ERROR_INVALID_USER_BUFFER");
// The CR_ results are a numbering of their own: CR_INVALID_POINTER is 3, which as a last error
// would mean ERROR_PATH_NOT_FOUND. Zero is success in both, but a failure must not be carried from
// one to the other unchanged.
static_assert(sameValue(StandIn::CR_SUCCESS, Platform::valueCR_SUCCESS), "CR_SUCCESS");
static_assert(sameValue(StandIn::CR_INVALID_POINTER, Platform::valueCR_INVALID_POINTER), "CR_INVALID_POINTER");
static_assert(sameValue(StandIn::CR_NO_SUCH_DEVNODE, Platform::valueCR_NO_SUCH_DEVNODE), "CR_NO_SUCH_DEVNODE");
static_assert(sameValue(StandIn::KEY_QUERY_VALUE, Platform::valueKEY_QUERY_VALUE), "KEY_QUERY_VALUE");
static_assert(sameValue(StandIn::KEY_ENUMERATE_SUB_KEYS, Platform::valueKEY_ENUMERATE_SUB_KEYS), "KEY_ENUMERATE_SUB_KEYS");
// KEY_READ is a union of rights: 0x20000 for reading the key's security, 0x1 to query values, 0x8
// to enumerate subkeys and 0x10 to be notified, 0x20019 in all. Agreement of the two single rights
// above does not prove this sum, so it has its own comparison.
static_assert(sameValue(StandIn::KEY_READ, Platform::valueKEY_READ), "KEY_READ");
// The type number travels with a registry value and tells the reader how to treat the bytes: 1 is
// a string, 3 raw bytes, 4 a 32-bit number and 7 a list of strings. A wrong number would leave the
// bytes intact but have them read as something else.
static_assert(sameValue(StandIn::REG_NONE, Platform::valueREG_NONE), "REG_NONE");
static_assert(sameValue(StandIn::REG_SZ, Platform::valueREG_SZ), "REG_SZ");
static_assert(sameValue(StandIn::REG_BINARY, Platform::valueREG_BINARY), "REG_BINARY");
static_assert(sameValue(StandIn::REG_DWORD, Platform::valueREG_DWORD), "REG_DWORD");
static_assert(sameValue(StandIn::REG_MULTI_SZ, Platform::valueREG_MULTI_SZ), "REG_MULTI_SZ");
// A thread that is not impersonating has no token of its own, and the platform says so with 1008.
// Programs commonly take it as the cue to open the process token instead, so it has to be told
// apart from other failures.
static_assert(sameValue(StandIn::ERROR_NO_TOKEN, Platform::valueERROR_NO_TOKEN), "ERROR_NO_TOKEN");
static_assert(sameValue(StandIn::ERROR_BAD_CONFIGURATION, Platform::valueERROR_BAD_CONFIGURATION), "ERROR_BAD_CONFIGURATION");
static_assert(sameValue(StandIn::TOKEN_QUERY, Platform::valueTOKEN_QUERY), "TOKEN_QUERY");
// The administrators group is identified by the built-in domain, 32, followed by the alias, 544,
// as in S-1-5-32-544; the users group ends in 545. A membership test compares these parts, so a
// number off by one names another group.
static_assert(sameValue(StandIn::SECURITY_BUILTIN_DOMAIN_RID, Platform::valueSECURITY_BUILTIN_DOMAIN_RID), "SECURITY_BUILTIN_DOMAIN_RID");
static_assert(sameValue(StandIn::DOMAIN_ALIAS_RID_ADMINS, Platform::valueDOMAIN_ALIAS_RID_ADMINS), "DOMAIN_ALIAS_RID_ADMINS");
static_assert(sameValue(StandIn::DOMAIN_ALIAS_RID_USERS, Platform::valueDOMAIN_ALIAS_RID_USERS), "DOMAIN_ALIAS_RID_USERS");

// From here the records are compared field by field. The leading :: picks the platform's
// structure, since both sides carry the same name. The total size comes first, because it also
// takes in padding after the last field, which no offset shows.
static_assert(sizeof(StandIn::SECURITY_ATTRIBUTES) == sizeof(::SECURITY_ATTRIBUTES), "SECURITY_ATTRIBUTES");
static_assert(offsetof(StandIn::SECURITY_ATTRIBUTES, nLength) == offsetof(::SECURITY_ATTRIBUTES, nLength), "SECURITY_ATTRIBUTES::nLength");
// The pointer needs 8-byte alignment in a 64-bit build, so it starts at 8 although nLength ends at
// 4. bInheritHandle then lies at 16, and tail padding brings the record to 24 bytes.
static_assert(offsetof(StandIn::SECURITY_ATTRIBUTES, lpSecurityDescriptor) == offsetof(::SECURITY_ATTRIBUTES, lpSecurityDescriptor), "SECURITY_ATTRIBUTES::lpSecurityDescriptor");
static_assert(offsetof(StandIn::SECURITY_ATTRIBUTES, bInheritHandle) == offsetof(::SECURITY_ATTRIBUTES, bInheritHandle), "SECURITY_ATTRIBUTES::bInheritHandle");
// Two DWORDs make 8 bytes in either order, so the size alone would accept a record with its halves
// exchanged. The offsets, 0 for the low half and 4 for the high one, settle the order.
static_assert(sizeof(StandIn::FILETIME) == sizeof(::FILETIME), "FILETIME");
static_assert(offsetof(StandIn::FILETIME, dwLowDateTime) == offsetof(::FILETIME, dwLowDateTime), "FILETIME::dwLowDateTime");
static_assert(offsetof(StandIn::FILETIME, dwHighDateTime) == offsetof(::FILETIME, dwHighDateTime), "FILETIME::dwHighDateTime");
// All the fields are WORDs, so any exchange of two keeps the size at 16 bytes and only the offsets
// reveal it. The likeliest slip is the weekday, which sits at 4, between the month at 2 and the
// day at 6.
static_assert(sizeof(StandIn::SYSTEMTIME) == sizeof(::SYSTEMTIME), "SYSTEMTIME");
static_assert(offsetof(StandIn::SYSTEMTIME, wYear) == offsetof(::SYSTEMTIME, wYear), "SYSTEMTIME::wYear");
static_assert(offsetof(StandIn::SYSTEMTIME, wMonth) == offsetof(::SYSTEMTIME, wMonth), "SYSTEMTIME::wMonth");
static_assert(offsetof(StandIn::SYSTEMTIME, wDayOfWeek) == offsetof(::SYSTEMTIME, wDayOfWeek), "SYSTEMTIME::wDayOfWeek");
static_assert(offsetof(StandIn::SYSTEMTIME, wDay) == offsetof(::SYSTEMTIME, wDay), "SYSTEMTIME::wDay");
static_assert(offsetof(StandIn::SYSTEMTIME, wHour) == offsetof(::SYSTEMTIME, wHour), "SYSTEMTIME::wHour");
static_assert(offsetof(StandIn::SYSTEMTIME, wMinute) == offsetof(::SYSTEMTIME, wMinute), "SYSTEMTIME::wMinute");
static_assert(offsetof(StandIn::SYSTEMTIME, wSecond) == offsetof(::SYSTEMTIME, wSecond), "SYSTEMTIME::wSecond");
static_assert(offsetof(StandIn::SYSTEMTIME, wMilliseconds) == offsetof(::SYSTEMTIME, wMilliseconds), "SYSTEMTIME::wMilliseconds");
static_assert(sizeof(StandIn::SYSTEM_INFO) == sizeof(::SYSTEM_INFO), "SYSTEM_INFO");
static_assert(offsetof(StandIn::SYSTEM_INFO, wProcessorArchitecture) == offsetof(::SYSTEM_INFO, wProcessorArchitecture), "SYSTEM_INFO::wProcessorArchitecture");
static_assert(offsetof(StandIn::SYSTEM_INFO, wReserved) == offsetof(::SYSTEM_INFO, wReserved), "SYSTEM_INFO::wReserved");
static_assert(offsetof(StandIn::SYSTEM_INFO, dwPageSize) == offsetof(::SYSTEM_INFO, dwPageSize), "SYSTEM_INFO::dwPageSize");
static_assert(offsetof(StandIn::SYSTEM_INFO, lpMinimumApplicationAddress) == offsetof(::SYSTEM_INFO, lpMinimumApplicationAddress), "SYSTEM_INFO::lpMinimumApplicationAddress");
static_assert(offsetof(StandIn::SYSTEM_INFO, lpMaximumApplicationAddress) == offsetof(::SYSTEM_INFO, lpMaximumApplicationAddress), "SYSTEM_INFO::lpMaximumApplicationAddress");
// The mask is as wide as a pointer: it starts at 24 after two pointers and ends at 32, where
// dwNumberOfProcessors begins. Declared as a DWORD it would end at 28, and the next assertion
// would fail.
static_assert(offsetof(StandIn::SYSTEM_INFO, dwActiveProcessorMask) == offsetof(::SYSTEM_INFO, dwActiveProcessorMask), "SYSTEM_INFO::dwActiveProcessorMask");
static_assert(offsetof(StandIn::SYSTEM_INFO, dwNumberOfProcessors) == offsetof(::SYSTEM_INFO, dwNumberOfProcessors), "SYSTEM_INFO::dwNumberOfProcessors");
static_assert(offsetof(StandIn::SYSTEM_INFO, dwProcessorType) == offsetof(::SYSTEM_INFO, dwProcessorType), "SYSTEM_INFO::dwProcessorType");
static_assert(offsetof(StandIn::SYSTEM_INFO, dwAllocationGranularity) == offsetof(::SYSTEM_INFO, dwAllocationGranularity), "SYSTEM_INFO::dwAllocationGranularity");
static_assert(offsetof(StandIn::SYSTEM_INFO, wProcessorLevel) == offsetof(::SYSTEM_INFO, wProcessorLevel), "SYSTEM_INFO::wProcessorLevel");
static_assert(offsetof(StandIn::SYSTEM_INFO, wProcessorRevision) == offsetof(::SYSTEM_INFO, wProcessorRevision), "SYSTEM_INFO::wProcessorRevision");
// Callers store the record's size in dwOSVersionInfoSize before the call, so the size is part of
// the interface. Five DWORDs take 20 bytes and the 128 characters of szCSDVersion bring the total
// to 148.
static_assert(sizeof(StandIn::OSVERSIONINFOA) == sizeof(::OSVERSIONINFOA), "OSVERSIONINFOA");
static_assert(offsetof(StandIn::OSVERSIONINFOA, dwOSVersionInfoSize) == offsetof(::OSVERSIONINFOA, dwOSVersionInfoSize), "OSVERSIONINFOA::dwOSVersionInfoSize");
static_assert(offsetof(StandIn::OSVERSIONINFOA, dwMajorVersion) == offsetof(::OSVERSIONINFOA, dwMajorVersion), "OSVERSIONINFOA::dwMajorVersion");
static_assert(offsetof(StandIn::OSVERSIONINFOA, dwMinorVersion) == offsetof(::OSVERSIONINFOA, dwMinorVersion), "OSVERSIONINFOA::dwMinorVersion");
static_assert(offsetof(StandIn::OSVERSIONINFOA, dwBuildNumber) == offsetof(::OSVERSIONINFOA, dwBuildNumber), "OSVERSIONINFOA::dwBuildNumber");
static_assert(offsetof(StandIn::OSVERSIONINFOA, dwPlatformId) == offsetof(::OSVERSIONINFOA, dwPlatformId), "OSVERSIONINFOA::dwPlatformId");
static_assert(offsetof(StandIn::OSVERSIONINFOA, szCSDVersion) == offsetof(::OSVERSIONINFOA, szCSDVersion), "OSVERSIONINFOA::szCSDVersion");
// pass_through.h already asserts 56 bytes and the pointer at 24, but against numbers written
// there; here the platform's own record is the measure. Those assertions are also read with the
// header, so this comparison needs a 64-bit target: with 4-byte pointers DataBuffer would start at
// 20.
static_assert(sizeof(StandIn::SCSI_PASS_THROUGH_DIRECT) == sizeof(::SCSI_PASS_THROUGH_DIRECT), "SCSI_PASS_THROUGH_DIRECT");
static_assert(offsetof(StandIn::SCSI_PASS_THROUGH_DIRECT, Length) == offsetof(::SCSI_PASS_THROUGH_DIRECT, Length), "SCSI_PASS_THROUGH_DIRECT::Length");
static_assert(offsetof(StandIn::SCSI_PASS_THROUGH_DIRECT, ScsiStatus) == offsetof(::SCSI_PASS_THROUGH_DIRECT, ScsiStatus), "SCSI_PASS_THROUGH_DIRECT::ScsiStatus");
static_assert(offsetof(StandIn::SCSI_PASS_THROUGH_DIRECT, PathId) == offsetof(::SCSI_PASS_THROUGH_DIRECT, PathId), "SCSI_PASS_THROUGH_DIRECT::PathId");
static_assert(offsetof(StandIn::SCSI_PASS_THROUGH_DIRECT, TargetId) == offsetof(::SCSI_PASS_THROUGH_DIRECT, TargetId), "SCSI_PASS_THROUGH_DIRECT::TargetId");
static_assert(offsetof(StandIn::SCSI_PASS_THROUGH_DIRECT, Lun) == offsetof(::SCSI_PASS_THROUGH_DIRECT, Lun), "SCSI_PASS_THROUGH_DIRECT::Lun");
static_assert(offsetof(StandIn::SCSI_PASS_THROUGH_DIRECT, CdbLength) == offsetof(::SCSI_PASS_THROUGH_DIRECT, CdbLength), "SCSI_PASS_THROUGH_DIRECT::CdbLength");
static_assert(offsetof(StandIn::SCSI_PASS_THROUGH_DIRECT, SenseInfoLength) == offsetof(::SCSI_PASS_THROUGH_DIRECT, SenseInfoLength), "SCSI_PASS_THROUGH_DIRECT::SenseInfoLength");
// Seven single bytes follow the WORD, so DataIn is at 8 and three bytes of padding come before
// DataTransferLength at 12. An exchange of two neighbouring bytes, such as TargetId and Lun, shows
// only in their offsets.
static_assert(offsetof(StandIn::SCSI_PASS_THROUGH_DIRECT, DataIn) == offsetof(::SCSI_PASS_THROUGH_DIRECT, DataIn), "SCSI_PASS_THROUGH_DIRECT::DataIn");
static_assert(offsetof(StandIn::SCSI_PASS_THROUGH_DIRECT, DataTransferLength) == offsetof(::SCSI_PASS_THROUGH_DIRECT, DataTransferLength), "SCSI_PASS_THROUGH_DIRECT::DataTransferLength");
static_assert(offsetof(StandIn::SCSI_PASS_THROUGH_DIRECT, TimeOutValue) == offsetof(::SCSI_PASS_THROUGH_DIRECT, TimeOutValue), "SCSI_PASS_THROUGH_DIRECT::TimeOutValue");
static_assert(offsetof(StandIn::SCSI_PASS_THROUGH_DIRECT, DataBuffer) == offsetof(::SCSI_PASS_THROUGH_DIRECT, DataBuffer), "SCSI_PASS_THROUGH_DIRECT::DataBuffer");
static_assert(offsetof(StandIn::SCSI_PASS_THROUGH_DIRECT, SenseInfoOffset) == offsetof(::SCSI_PASS_THROUGH_DIRECT, SenseInfoOffset), "SCSI_PASS_THROUGH_DIRECT::SenseInfoOffset");
static_assert(offsetof(StandIn::SCSI_PASS_THROUGH_DIRECT, Cdb) == offsetof(::SCSI_PASS_THROUGH_DIRECT, Cdb), "SCSI_PASS_THROUGH_DIRECT::Cdb");
// The first six fields fill 8 bytes without a gap and three DWORDs reach 20, so DataBuffer is
// aligned up to 24. The task files follow at 32 and 40, and the record ends at 48 with no tail
// padding.
static_assert(sizeof(StandIn::ATA_PASS_THROUGH_DIRECT) == sizeof(::ATA_PASS_THROUGH_DIRECT), "ATA_PASS_THROUGH_DIRECT");
static_assert(offsetof(StandIn::ATA_PASS_THROUGH_DIRECT, Length) == offsetof(::ATA_PASS_THROUGH_DIRECT, Length), "ATA_PASS_THROUGH_DIRECT::Length");
static_assert(offsetof(StandIn::ATA_PASS_THROUGH_DIRECT, AtaFlags) == offsetof(::ATA_PASS_THROUGH_DIRECT, AtaFlags), "ATA_PASS_THROUGH_DIRECT::AtaFlags");
static_assert(offsetof(StandIn::ATA_PASS_THROUGH_DIRECT, PathId) == offsetof(::ATA_PASS_THROUGH_DIRECT, PathId), "ATA_PASS_THROUGH_DIRECT::PathId");
static_assert(offsetof(StandIn::ATA_PASS_THROUGH_DIRECT, TargetId) == offsetof(::ATA_PASS_THROUGH_DIRECT, TargetId), "ATA_PASS_THROUGH_DIRECT::TargetId");
static_assert(offsetof(StandIn::ATA_PASS_THROUGH_DIRECT, Lun) == offsetof(::ATA_PASS_THROUGH_DIRECT, Lun), "ATA_PASS_THROUGH_DIRECT::Lun");
static_assert(offsetof(StandIn::ATA_PASS_THROUGH_DIRECT, ReservedAsUchar) == offsetof(::ATA_PASS_THROUGH_DIRECT, ReservedAsUchar), "ATA_PASS_THROUGH_DIRECT::ReservedAsUchar");
static_assert(offsetof(StandIn::ATA_PASS_THROUGH_DIRECT, DataTransferLength) == offsetof(::ATA_PASS_THROUGH_DIRECT, DataTransferLength), "ATA_PASS_THROUGH_DIRECT::DataTransferLength");
static_assert(offsetof(StandIn::ATA_PASS_THROUGH_DIRECT, TimeOutValue) == offsetof(::ATA_PASS_THROUGH_DIRECT, TimeOutValue), "ATA_PASS_THROUGH_DIRECT::TimeOutValue");
static_assert(offsetof(StandIn::ATA_PASS_THROUGH_DIRECT, ReservedAsUlong) == offsetof(::ATA_PASS_THROUGH_DIRECT, ReservedAsUlong), "ATA_PASS_THROUGH_DIRECT::ReservedAsUlong");
static_assert(offsetof(StandIn::ATA_PASS_THROUGH_DIRECT, DataBuffer) == offsetof(::ATA_PASS_THROUGH_DIRECT, DataBuffer), "ATA_PASS_THROUGH_DIRECT::DataBuffer");
// Both task files are arrays of 8 bytes, so exchanging them would change neither the size nor any
// other offset. The previous one has to come first, at 32.
static_assert(offsetof(StandIn::ATA_PASS_THROUGH_DIRECT, PreviousTaskFile) == offsetof(::ATA_PASS_THROUGH_DIRECT, PreviousTaskFile), "ATA_PASS_THROUGH_DIRECT::PreviousTaskFile");
static_assert(offsetof(StandIn::ATA_PASS_THROUGH_DIRECT, CurrentTaskFile) == offsetof(::ATA_PASS_THROUGH_DIRECT, CurrentTaskFile), "ATA_PASS_THROUGH_DIRECT::CurrentTaskFile");
// The parts lie at 0, 4, 6 and 8 and fill 16 bytes. Other records embed a GUID and rely on both
// its size and its 4-byte alignment, which is why it is compared before them.
static_assert(sizeof(StandIn::GUID) == sizeof(::GUID), "GUID");
static_assert(offsetof(StandIn::GUID, Data1) == offsetof(::GUID, Data1), "GUID::Data1");
static_assert(offsetof(StandIn::GUID, Data2) == offsetof(::GUID, Data2), "GUID::Data2");
static_assert(offsetof(StandIn::GUID, Data3) == offsetof(::GUID, Data3), "GUID::Data3");
static_assert(offsetof(StandIn::GUID, Data4) == offsetof(::GUID, Data4), "GUID::Data4");
// The GUID starts at 4, directly after cbSize, and ends at 20, where DevInst follows. Reserved is
// pointer-sized and begins at 24, giving 32 bytes in a 64-bit build. Callers put this size into
// cbSize.
static_assert(sizeof(StandIn::SP_DEVINFO_DATA) == sizeof(::SP_DEVINFO_DATA), "SP_DEVINFO_DATA");
static_assert(offsetof(StandIn::SP_DEVINFO_DATA, cbSize) == offsetof(::SP_DEVINFO_DATA, cbSize), "SP_DEVINFO_DATA::cbSize");
static_assert(offsetof(StandIn::SP_DEVINFO_DATA, ClassGuid) == offsetof(::SP_DEVINFO_DATA, ClassGuid), "SP_DEVINFO_DATA::ClassGuid");
static_assert(offsetof(StandIn::SP_DEVINFO_DATA, DevInst) == offsetof(::SP_DEVINFO_DATA, DevInst), "SP_DEVINFO_DATA::DevInst");
static_assert(offsetof(StandIn::SP_DEVINFO_DATA, Reserved) == offsetof(::SP_DEVINFO_DATA, Reserved), "SP_DEVINFO_DATA::Reserved");
// The record has the same shape as SP_DEVINFO_DATA, 32 bytes with Flags in the place of DevInst,
// so size and offsets cannot tell the two apart; the names in the assertions do.
static_assert(sizeof(StandIn::SP_DEVICE_INTERFACE_DATA) == sizeof(::SP_DEVICE_INTERFACE_DATA), "SP_DEVICE_INTERFACE_DATA");
static_assert(offsetof(StandIn::SP_DEVICE_INTERFACE_DATA, cbSize) == offsetof(::SP_DEVICE_INTERFACE_DATA, cbSize), "SP_DEVICE_INTERFACE_DATA::cbSize");
static_assert(offsetof(StandIn::SP_DEVICE_INTERFACE_DATA, InterfaceClassGuid) == offsetof(::SP_DEVICE_INTERFACE_DATA, InterfaceClassGuid), "SP_DEVICE_INTERFACE_DATA::InterfaceClassGuid");
static_assert(offsetof(StandIn::SP_DEVICE_INTERFACE_DATA, Flags) == offsetof(::SP_DEVICE_INTERFACE_DATA, Flags), "SP_DEVICE_INTERFACE_DATA::Flags");
static_assert(offsetof(StandIn::SP_DEVICE_INTERFACE_DATA, Reserved) == offsetof(::SP_DEVICE_INTERFACE_DATA, Reserved), "SP_DEVICE_INTERFACE_DATA::Reserved");
// DevicePath is the start of a string that runs on past the record, so cbSize holds the size of
// this fixed part and not of the whole buffer. In a 64-bit build that is 8: 4 for cbSize, 1 for
// the declared character and 3 of padding.
static_assert(sizeof(StandIn::SP_DEVICE_INTERFACE_DETAIL_DATA_A) == sizeof(::SP_DEVICE_INTERFACE_DETAIL_DATA_A), "SP_DEVICE_INTERFACE_DETAIL_DATA_A");
static_assert(offsetof(StandIn::SP_DEVICE_INTERFACE_DETAIL_DATA_A, cbSize) == offsetof(::SP_DEVICE_INTERFACE_DETAIL_DATA_A, cbSize), "SP_DEVICE_INTERFACE_DETAIL_DATA_A::cbSize");
static_assert(offsetof(StandIn::SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) == offsetof(::SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath), "SP_DEVICE_INTERFACE_DETAIL_DATA_A::DevicePath");
// The authority is six single bytes, which need no alignment, so the size is 6 and not 8. Any
// padding added by a wider member would show here.
static_assert(sizeof(StandIn::SID_IDENTIFIER_AUTHORITY) == sizeof(::SID_IDENTIFIER_AUTHORITY), "SID_IDENTIFIER_AUTHORITY");
static_assert(offsetof(StandIn::SID_IDENTIFIER_AUTHORITY, Value) == offsetof(::SID_IDENTIFIER_AUTHORITY, Value), "SID_IDENTIFIER_AUTHORITY::Value");

}  // namespace

#endif
