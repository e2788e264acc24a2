#include "emulation/win32/kernel_object.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace Win32Internal {

namespace {

struct HandleTable {
    std::mutex guard;
    std::unordered_map<std::uintptr_t, std::shared_ptr<KernelObject>> objects;
    std::uintptr_t next = 0x100;
    // Handles taken out so far: a value names the object it named while this
    // has not moved (a value is given again only after it was taken out).
    std::atomic<std::uint64_t> removals{0};
};

// The objects this thread found last, by handle: the program looks up the
// same few mutex handles hundreds of thousands of times a run. Held weakly,
// so that a closed object still goes when its last user lets it go.
struct RecentHandle {
    std::uintptr_t value = 0;
    std::uint64_t removals = 0;
    std::weak_ptr<KernelObject> object;
};
constexpr std::size_t kRecentHandles = 16;
// Handles are still looked up from exit-time destructors, after this
// thread's own objects may be gone: from then on every look-up searches.
thread_local bool recentGone = false;
struct RecentHandles {
    RecentHandle entries[kRecentHandles];
    ~RecentHandles() { recentGone = true; }
};
thread_local RecentHandles recentHandles;

RecentHandle* recentSlot(std::uintptr_t value) {
    return recentGone ? nullptr : &recentHandles.entries[(value >> 2) % kRecentHandles];
}

// Never destroyed: handles may be closed from exit-time destructors.
HandleTable& table() {
    static HandleTable* instance = new HandleTable;
    return *instance;
}

}  // namespace

DWORD KernelObject::wait(DWORD) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
}

HANDLE insertHandle(std::shared_ptr<KernelObject> object) {
    HandleTable& handles = table();
    std::lock_guard<std::mutex> lock(handles.guard);
    // Multiples of 4, as on the platform; skip values still in use after a wrap.
    std::uintptr_t value;
    do {
        value = handles.next;
        handles.next += 4;
        if (handles.next == 0 || handles.next >= static_cast<std::uintptr_t>(-4)) {
            handles.next = 0x100;
        }
    } while (handles.objects.count(value) != 0);
    handles.objects.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> findHandle(HANDLE handle) {
    HandleTable& handles = table();
    const auto value = reinterpret_cast<std::uintptr_t>(handle);
    RecentHandle* recent = recentSlot(value);
    const std::uint64_t removals = handles.removals.load(std::memory_order_acquire);
    if (recent != nullptr && recent->value == value && recent->removals == removals) {
        if (std::shared_ptr<KernelObject> object = recent->object.lock()) {
            return object;
        }
    }
    std::lock_guard<std::mutex> lock(handles.guard);
    auto found = handles.objects.find(value);
    if (found == handles.objects.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Counted before the table was searched: a removal since only makes the
    // next look-up search again.
    if (recent != nullptr) {
        recent->value = value;
        recent->removals = removals;
        recent->object = found->second;
    }
    return found->second;
}

bool removeHandle(HANDLE handle) {
    std::shared_ptr<KernelObject> object;
    {
        HandleTable& handles = table();
        std::lock_guard<std::mutex> lock(handles.guard);
        auto found = handles.objects.find(reinterpret_cast<std::uintptr_t>(handle));
        if (found == handles.objects.end()) {
            return false;
        }
        object = std::move(found->second);
        handles.objects.erase(found);
        handles.removals.fetch_add(1, std::memory_order_release);
    }
    // A weak hold still keeps the object's block: the closing thread lets go
    // of its own at once, so that a run frees what it allocated.
    const auto value = reinterpret_cast<std::uintptr_t>(handle);
    if (RecentHandle* recent = recentSlot(value); recent != nullptr && recent->value == value) {
        recent->value = 0;
        recent->object.reset();
    }
    // The object's destructor (which may take other locks) runs outside the table lock.
    object.reset();
    return true;
}

}  // namespace Win32Internal

BOOL CloseHandle(HANDLE object) {
    if (!Win32Internal::removeHandle(object)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
