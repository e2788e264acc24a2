/*
 * Answers registry calls from a key tree built out of the current machine's description. An open
 * below HKEY_LOCAL_MACHINE builds a fresh tree, while an open below an already opened key shares
 * that key's tree. Enumeration and queries find the KeyObject behind the handle, copy names or
 * values into the caller's buffers and return their error code directly instead of setting the
 * last error.
 */
#include "emulation/win32/registry.h"

#include <cstring>
#include <memory>

#include "emulation/machine/machine_model.h"
#include "emulation/win32/kernel_object.h"
#include "emulation/win32/machine_access.h"

namespace {

// One opened key: a raw pointer to a node, plus shared ownership of the whole tree that node lives
// in. The pointer must lead into that same tree. Closing a parent key therefore leaves the keys
// opened below it usable.
class KeyObject : public Win32Internal::KernelObject {
public:
    KeyObject(std::shared_ptr<Emulator::RegistryKey> root, const Emulator::RegistryKey* key)
        : root_(std::move(root)), key_(key) {}
    const std::shared_ptr<Emulator::RegistryKey>& root() const { return root_; }
    const Emulator::RegistryKey& key() const { return *key_; }

private:
    std::shared_ptr<Emulator::RegistryKey> root_;  // keeps the snapshot alive
    const Emulator::RegistryKey* key_;
};

}  // namespace

LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM desired, PHKEY result) {
    if (result == nullptr) {
        return static_cast<LONG>(ERROR_INVALID_PARAMETER);
    }
    *result = nullptr;
    // Any one of these bits refuses the open. KEY_READ (0x20019) shares no bit with the mask and
    // passes, while 0x20019 | 0x0002 is denied.
    constexpr REGSAM kWriteRights = 0x0002 | 0x0004 | 0x0020 | 0x00010000 | 0x00040000 | 0x00080000;
    if ((desired & kWriteRights) != 0) {
        return static_cast<LONG>(ERROR_ACCESS_DENIED);
    }
    std::shared_ptr<Emulator::RegistryKey> root;
    const Emulator::RegistryKey* start = nullptr;
    if (key == HKEY_LOCAL_MACHINE) {
        root = std::shared_ptr<Emulator::RegistryKey>(Emulator::buildRegistry(*Win32Internal::currentMachine()));
        start = root.get();
    } else {
        auto parent = Win32Internal::findHandleAs<KeyObject>(reinterpret_cast<HANDLE>(key));
        if (!parent) {
            return static_cast<LONG>(ERROR_INVALID_HANDLE);
        }
        root = parent->root();
        start = &parent->key();
    }
    // A null subKey opens the same node again under a new handle, which has to be closed
    // separately.
    const Emulator::RegistryKey* found = subKey == nullptr ? start : Emulator::findKey(*start, subKey);
    if (found == nullptr) {
        return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
    }
    *result = reinterpret_cast<HKEY>(Win32Internal::insertHandle(std::make_shared<KeyObject>(root, found)));
    return static_cast<LONG>(ERROR_SUCCESS);
}

LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD, LPSTR className, LPDWORD classSize,
                   PFILETIME lastWriteTime) {
    auto object = Win32Internal::findHandleAs<KeyObject>(reinterpret_cast<HANDLE>(key));
    if (!object) {
        return static_cast<LONG>(ERROR_INVALID_HANDLE);
    }
    if (name == nullptr || nameSize == nullptr) {
        return static_cast<LONG>(ERROR_INVALID_PARAMETER);
    }
    const auto& subkeys = object->key().subkeys;
    if (index >= subkeys.size()) {
        return static_cast<LONG>(ERROR_NO_MORE_ITEMS);
    }
    const std::string& text = subkeys[index]->name;
    // The buffer must also hold the NUL, but the size written back leaves it out: a name of 4
    // characters needs 5 on entry and reports 4. A caller looping over indexes must therefore
    // reset nameSize before each call. On ERROR_MORE_DATA the size stays as the caller set it.
    if (text.size() + 1 > *nameSize) {
        return static_cast<LONG>(ERROR_MORE_DATA);
    }
    std::memcpy(name, text.c_str(), text.size() + 1);
    *nameSize = static_cast<DWORD>(text.size());
    if (className != nullptr && classSize != nullptr && *classSize > 0) {
        className[0] = '\0';
        *classSize = 0;
    }
    if (lastWriteTime != nullptr) {
        lastWriteTime->dwLowDateTime = 0;
        lastWriteTime->dwHighDateTime = 0;
    }
    return static_cast<LONG>(ERROR_SUCCESS);
}

LONG RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD dataSize) {
    auto object = Win32Internal::findHandleAs<KeyObject>(reinterpret_cast<HANDLE>(key));
    if (!object) {
        return static_cast<LONG>(ERROR_INVALID_HANDLE);
    }
    if (data != nullptr && dataSize == nullptr) {
        return static_cast<LONG>(ERROR_INVALID_PARAMETER);
    }
    const Emulator::RegistryValue* value = object->key().value(valueName != nullptr ? valueName : "");
    if (value == nullptr) {
        return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
    }
    // Strings count their terminating NUL and binary data does not: the text "abc" takes 4 bytes
    // as REG_SZ but 3 as REG_BINARY.
    const DWORD size = value->isNumber   ? 4
                       : value->isBinary ? static_cast<DWORD>(value->text.size())
                                         : static_cast<DWORD>(value->text.size() + 1);
    // Set before the size checks, so a size-only call or one with too small a buffer still learns
    // the type.
    if (type != nullptr) {
        *type = value->isNumber ? REG_DWORD : value->isBinary ? REG_BINARY : REG_SZ;
    }
    if (data == nullptr) {
        if (dataSize != nullptr) {
            *dataSize = size;
        }
        return static_cast<LONG>(ERROR_SUCCESS);
    }
    // dataSize cannot be null here, since data without a size was refused above.
    if (*dataSize < size) {
        *dataSize = size;
        return static_cast<LONG>(ERROR_MORE_DATA);
    }
    if (value->isNumber) {
        std::memcpy(data, &value->number, 4);
    } else {
        std::memcpy(data, value->text.c_str(), size);
    }
    *dataSize = size;
    return static_cast<LONG>(ERROR_SUCCESS);
}

LONG RegCloseKey(HKEY key) {
    // The typed lookup comes first so that a handle of another kind is refused instead of being
    // removed from the table.
    if (!Win32Internal::findHandleAs<KeyObject>(reinterpret_cast<HANDLE>(key))) {
        return static_cast<LONG>(ERROR_INVALID_HANDLE);
    }
    Win32Internal::removeHandle(reinterpret_cast<HANDLE>(key));
    return static_cast<LONG>(ERROR_SUCCESS);
}
