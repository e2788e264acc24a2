#pragma once

// Win32-shaped interface of our own, implemented over POSIX (and later the
// emulated machine). Names, types and semantics follow the platform so the
// code above this layer is written exactly as it would be there.

#include <cstddef>
#include <cstdint>

// ---- Basic types -----------------------------------------------------------
typedef int BOOL;
typedef unsigned char BYTE;
typedef unsigned short WORD;
// On Windows these are the platform's own types, `unsigned long` and `long`
// of 32 bits, so the code above meets the Windows data model (a DWORD is not
// an `unsigned int` there); elsewhere 32-bit types of the same widths.
#ifdef _WIN32
typedef unsigned long DWORD;
typedef long LONG;
typedef unsigned long ULONG;
#else
typedef std::uint32_t DWORD;
typedef std::int32_t LONG;
typedef std::uint32_t ULONG;
#endif
typedef std::uint32_t UINT;
typedef std::uint64_t ULONGLONG;
typedef std::int64_t LONGLONG;
typedef char CHAR;
typedef void VOID;
typedef void* PVOID;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef void* HANDLE;
typedef HANDLE* PHANDLE;
typedef void* HMODULE;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef DWORD* LPDWORD;
typedef BOOL* LPBOOL;
typedef std::uintptr_t ULONG_PTR;
typedef std::intptr_t LONG_PTR;
typedef std::size_t SIZE_T;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define WINAPI

#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)))

// ---- Error codes (GetLastError) -------------------------------------------
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_INVALID_FUNCTION = 1;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_INVALID_DATA = 13;
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
constexpr DWORD ERROR_BUSY = 170;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
constexpr DWORD ERROR_MORE_DATA = 234;
constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
constexpr DWORD ERROR_NOT_OWNER = 288;
constexpr DWORD ERROR_TOO_MANY_POSTS = 298;
constexpr DWORD ERROR_DEVICE_NOT_CONNECTED = 1167;

// ---- Waits ----------------------------------------------------------------
constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0x00000000u;
constexpr DWORD WAIT_ABANDONED = 0x00000080u;
constexpr DWORD WAIT_TIMEOUT = 0x00000102u;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;

// ---- Last error (per thread) ----------------------------------------------
DWORD GetLastError();
VOID SetLastError(DWORD errorCode);

// ---- Handles ----------------------------------------------------------------
BOOL CloseHandle(HANDLE object);

// ---- Security attributes (accepted, not interpreted) -----------------------
struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
};
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;

// ---- Mutexes ------------------------------------------------------------------
// A named mutex ("Global\..." or any other text) is shared by every process on
// the emulated machine; an unnamed one is private to its creator. The owning
// thread may wait on a mutex it owns again; each wait needs one ReleaseMutex.
HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCSTR name);
BOOL ReleaseMutex(HANDLE mutex);

// ---- Semaphores ------------------------------------------------------------------
// Unnamed only: a name is refused with ERROR_NOT_SUPPORTED. Any thread may
// release; a release past the maximum count fails with ERROR_TOO_MANY_POSTS.
HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES attributes, LONG initialCount, LONG maximumCount, LPCSTR name);
BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount);

// Waits on mutexes, semaphores and threads. Timeouts run on the real clock, also while the
// tick count runs in virtual time.
DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);

// ---- Critical sections -------------------------------------------------------
struct CriticalSectionState;
struct CRITICAL_SECTION {
    CriticalSectionState* state;
};
typedef CRITICAL_SECTION* LPCRITICAL_SECTION;

VOID InitializeCriticalSection(LPCRITICAL_SECTION section);
VOID EnterCriticalSection(LPCRITICAL_SECTION section);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section);
VOID LeaveCriticalSection(LPCRITICAL_SECTION section);
VOID DeleteCriticalSection(LPCRITICAL_SECTION section);

// ---- Threads -------------------------------------------------------------------
typedef DWORD(WINAPI* LPTHREAD_START_ROUTINE)(LPVOID parameter);
constexpr DWORD STILL_ACTIVE = 0x00000103u;

// Creation flags other than 0 are refused (ERROR_INVALID_PARAMETER): threads
// always start at once.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD creationFlags, LPDWORD threadId);
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
DWORD GetCurrentThreadId();

// The C runtime's thread start: answers the thread handle, 0 on failure.
std::uintptr_t _beginthreadex(void* security, unsigned stackSize, unsigned(WINAPI* start)(void*), void* argument,
                              unsigned initFlags, unsigned* threadId);

// ---- Time ------------------------------------------------------------------------
// Both go through the stand-in's clock (emulation/win32/clock.h), which can run
// as virtual time: then Sleep advances the clock at once and returns.
VOID Sleep(DWORD milliseconds);
DWORD GetTickCount();
ULONGLONG GetTickCount64();

// Calendar time: 100-ns intervals since 1601-01-01 UTC.
struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};
typedef FILETIME* PFILETIME;
typedef FILETIME* LPFILETIME;

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};
typedef SYSTEMTIME* LPSYSTEMTIME;

// The wall clock at start plus the stand-in's clock since then, so that in
// virtual time the calendar moves with Sleep as the tick count does.
VOID GetSystemTimeAsFileTime(LPFILETIME systemTime);
// Fails (ERROR_INVALID_PARAMETER) for values past the year 30827.
BOOL FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime);

// ---- System information ------------------------------------------------------------
// From the emulated machine's facts ("processorArchitecture": "x86", "amd64"
// or "ia64"; "windowsVersion": {major, minor, build}).
constexpr WORD PROCESSOR_ARCHITECTURE_INTEL = 0;
constexpr WORD PROCESSOR_ARCHITECTURE_IA64 = 6;
constexpr WORD PROCESSOR_ARCHITECTURE_AMD64 = 9;

struct SYSTEM_INFO {
    WORD wProcessorArchitecture;
    WORD wReserved;
    DWORD dwPageSize;
    LPVOID lpMinimumApplicationAddress;
    LPVOID lpMaximumApplicationAddress;
    ULONG_PTR dwActiveProcessorMask;
    DWORD dwNumberOfProcessors;
    DWORD dwProcessorType;
    DWORD dwAllocationGranularity;
    WORD wProcessorLevel;
    WORD wProcessorRevision;
};
typedef SYSTEM_INFO* LPSYSTEM_INFO;
VOID GetSystemInfo(LPSYSTEM_INFO systemInfo);

constexpr DWORD VER_PLATFORM_WIN32_NT = 2;
struct OSVERSIONINFOA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
};
typedef OSVERSIONINFOA* LPOSVERSIONINFOA;
// Fails with ERROR_INVALID_PARAMETER unless the size field is set.
BOOL GetVersionExA(LPOSVERSIONINFOA versionInfo);

// ---- Modules ---------------------------------------------------------------------
constexpr DWORD MAX_PATH = 260;

typedef LONG_PTR(WINAPI* FARPROC)();
// Run-time libraries of the emulated machine: "kernel32.dll" always loads;
// any other library only when the machine file lists it under "libraries".
// Entry points exist only where the stand-in provides them (the names of
// kernel32.dll it implements); every other lookup fails with
// ERROR_PROC_NOT_FOUND.
HMODULE LoadLibraryA(LPCSTR fileName);
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);
BOOL FreeLibrary(HMODULE module);

// Only the program's own module (null) is known. A buffer too small receives
// the truncated, terminated path; the answer is then the buffer size and the
// last error ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size);
