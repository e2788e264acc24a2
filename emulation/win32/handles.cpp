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
};

// Handles taken out so far: a value names the object it named while this has
// not moved (a value is given again only after it was taken out). Kept outside
// the table, so that a look-up reads it without reaching the table first.
std::atomic<std::uint64_t> handleRemovals{0};

// The objects this thread found last, by handle: the program looks up the
// same few mutex handles hundreds of thousands of times a run. Held weakly,
// so that a closed object still goes when its last user lets it go, unless
// only its handle reaches it: then held strongly, and a look-up counts no
// reference.
struct RecentHandle {
    std::uintptr_t value = 0;
    std::uint64_t removals = 0;
    std::shared_ptr<KernelObject> held;
    std::weak_ptr<KernelObject> object;
};
constexpr std::size_t kRecentHandles = 16;
// Handles are still looked up from exit-time destructors, after this
// thread's own objects may be gone: from then on every look-up searches.
thread_local bool recentGone = false;

// What the slots hold strongly, mirrored in plain memory that a look-up
// reads without going through the slots' thread-local construction, nor
// counting a reference: an entry is set only while its slot holds the object.
struct HeldHandle {
    std::uintptr_t value;
    std::uint64_t removals;
    KernelObject* object;
};
thread_local HeldHandle heldHandles[kRecentHandles];

struct RecentHandles {
    RecentHandle entries[kRecentHandles];
    ~RecentHandles() {
        recentGone = true;
        for (HeldHandle& held : heldHandles) {
            held = HeldHandle{};
        }
    }
};
thread_local RecentHandles recentHandles;

HeldHandle& heldSlot(std::uintptr_t value) {
    return heldHandles[(value >> 2) % kRecentHandles];
}

RecentHandle* recentSlot(std::uintptr_t value) {
    return recentGone ? nullptr : &recentHandles.entries[(value >> 2) % kRecentHandles];
}

// Never destroyed: handles may be closed from exit-time destructors.
HandleTable& table() {
    static HandleTable* instance = new HandleTable;
    return *instance;
}

// The table's search, remembered in the thread's slot. What the slot let go
// of is handed to dropped, to be destroyed outside the table's guard.
std::shared_ptr<KernelObject> search(std::uintptr_t value, RecentHandle* recent, std::uint64_t removals,
                                     std::shared_ptr<KernelObject>& dropped) {
    HandleTable& handles = table();
    std::lock_guard<std::mutex> lock(handles.guard);
    auto found = handles.objects.find(value);
    if (found == handles.objects.end()) {
        if (recent != nullptr && recent->value == value) {
            heldSlot(value) = HeldHandle{};
            recent->value = 0;
            dropped = std::move(recent->held);
            recent->object.reset();
        }
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Counted before the table was searched: a removal since only makes the
    // next look-up search again.
    if (recent != nullptr) {
        recent->value = value;
        recent->removals = removals;
        heldSlot(value) = HeldHandle{};
        dropped = std::move(recent->held);
        if (found->second->reachedOnlyByHandle()) {
            recent->held = found->second;
            recent->object.reset();
            heldSlot(value) = HeldHandle{value, removals, recent->held.get()};
        } else {
            recent->object = found->second;
        }
    }
    return found->second;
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
    const auto value = reinterpret_cast<std::uintptr_t>(handle);
    RecentHandle* recent = recentSlot(value);
    const std::uint64_t removals = handleRemovals.load(std::memory_order_acquire);
    if (recent != nullptr && recent->value == value && recent->removals == removals) {
        if (recent->held) {
            return recent->held;
        }
        if (std::shared_ptr<KernelObject> object = recent->object.lock()) {
            return object;
        }
    }
    std::shared_ptr<KernelObject> dropped;
    return search(value, recent, removals, dropped);
}

namespace {

__attribute__((noinline)) KernelObject* searchHeld(std::uintptr_t value, std::shared_ptr<KernelObject>& keep) {
    RecentHandle* recent = recentSlot(value);
    const std::uint64_t removals = handleRemovals.load(std::memory_order_acquire);
    if (recent != nullptr && recent->value == value && recent->removals == removals && !recent->held) {
        if ((keep = recent->object.lock())) {
            return keep.get();
        }
    }
    std::shared_ptr<KernelObject> dropped;
    keep = search(value, recent, removals, dropped);
    if (keep && recent != nullptr && recent->held == keep) {
        keep.reset();
        return recent->held.get();
    }
    return keep.get();
}

}  // namespace

KernelObject* findHandleHeld(HANDLE handle, std::shared_ptr<KernelObject>& keep) {
    const auto value = reinterpret_cast<std::uintptr_t>(handle);
    const HeldHandle& held = heldSlot(value);
    if (held.object != nullptr && held.value == value &&
        held.removals == handleRemovals.load(std::memory_order_acquire)) {
        return held.object;
    }
    return searchHeld(value, keep);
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
        handleRemovals.fetch_add(1, std::memory_order_release);
    }
    // A weak hold still keeps the object's block: the closing thread lets go
    // of its own at once, so that a run frees what it allocated.
    const auto value = reinterpret_cast<std::uintptr_t>(handle);
    if (RecentHandle* recent = recentSlot(value); recent != nullptr && recent->value == value) {
        heldSlot(value) = HeldHandle{};
        recent->value = 0;
        recent->object.reset();
        recent->held.reset();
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
