#pragma once

#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>

namespace Common {

namespace CopyPtrDetail {

// Command buffers of a kilobyte and more are made and let go at every read:
// the allocator sorts its free lists for each, which costs more than the
// read. A few of them are kept per thread and element type, for the next
// buffer of the same form and size.
constexpr std::size_t kKeptFrom = 1024;
constexpr std::size_t kKept = 4;

struct Kept {
    void* data;
    int form;  // 0 single object, 1 array of elements, 2 array of bytes
    std::size_t bytes;
};

// Set once a thread's keeper is gone: buffers let go later (statics going)
// are freed at once.
inline bool& KeeperGone()
{
    thread_local bool gone = false;
    return gone;
}

template <class T>
struct Keeper {
    Kept kept[kKept];
    std::size_t used = 0;

    static void destroy(const Kept& block)
    {
        if (block.form == 2)
            delete[] static_cast<unsigned char*>(block.data);
        else if (block.form == 1)
            delete[] static_cast<T*>(block.data);
        else
            delete static_cast<T*>(block.data);
    }

    ~Keeper()
    {
        KeeperGone() = true;
        for (std::size_t i = 0; i < used; ++i)
            destroy(kept[i]);
        used = 0;
    }

    static Keeper* mine()
    {
        if (KeeperGone())
            return nullptr;
        thread_local Keeper keeper;
        return &keeper;
    }

    // A kept buffer of the form and size, zeroed; null when none is kept.
    static void* take(int form, std::size_t bytes)
    {
        Keeper* keeper = mine();
        if (keeper == nullptr)
            return nullptr;
        for (std::size_t i = keeper->used; i-- > 0;) {
            if (keeper->kept[i].form == form && keeper->kept[i].bytes == bytes) {
                void* data = keeper->kept[i].data;
                keeper->kept[i] = keeper->kept[--keeper->used];
                std::memset(data, 0, bytes);
                return data;
            }
        }
        return nullptr;
    }

    // Keeps the buffer, or frees it when the keeper is full or gone.
    static void give(const Kept& block)
    {
        Keeper* keeper = mine();
        if (keeper == nullptr || keeper->used == kKept) {
            destroy(block);
            return;
        }
        keeper->kept[keeper->used++] = block;
    }
};

} // namespace CopyPtrDetail

// Owning pointer to a fixed-size data buffer with deep-copy semantics: copying
// a command copies its buffer. The buffer is an array allocation when it was
// sized in bytes or holds more than one element, a single object otherwise;
// release uses the matching form.
template <class T>
class copy_ptr {
public:
    copy_ptr() : data(nullptr), count(0), rawBytes(false), byteSize(0), m_keptBytes(0), m_keptForm(0) {}
    copy_ptr(const copy_ptr& other)
        : data(nullptr), count(0), rawBytes(false), byteSize(0), m_keptBytes(0), m_keptForm(0)
    {
        copyFrom(other);
    }
    copy_ptr& operator=(const copy_ptr& other)
    {
        if (this != &other) {
            release();
            copyFrom(other);
        }
        return *this;
    }
    ~copy_ptr() { release(); }

    // Replace the buffer by a zeroed one of the given number of elements.
    void allocate(std::size_t elements)
    {
        release();
        count = elements;
        rawBytes = false;
        byteSize = elements * sizeof(T);
        makeBuffer();
    }

    // Replace the buffer by a zeroed one of the given number of bytes.
    void allocateBytes(std::size_t bytes)
    {
        release();
        count = bytes / sizeof(T);
        rawBytes = true;
        byteSize = bytes;
        makeBuffer();
    }

    T* get() const { return data; }
    T& operator*() const { return *data; }
    T* operator->() const { return data; }

    T* data;
    std::size_t count;
    bool rawBytes;
    std::size_t byteSize;

private:
    // Bytes the buffer really holds, whatever byteSize claims.
    std::size_t capacity() const
    {
        if (rawBytes)
            return byteSize;
        return (count > 1 ? count : 1) * sizeof(T);
    }

    // Only plain data is kept: zeroed bytes are then what a new buffer holds.
    static constexpr bool kKeepable = std::is_trivial<T>::value && alignof(T) <= alignof(std::max_align_t);

    void makeBuffer()
    {
        const int form = rawBytes ? 2 : (count > 1 ? 1 : 0);
        const std::size_t bytes = capacity();
        m_keptBytes = 0;
        if (kKeepable && bytes >= CopyPtrDetail::kKeptFrom) {
            // The form and size made are noted apart from the public fields,
            // which a caller may change while the buffer is held.
            m_keptBytes = bytes;
            m_keptForm = form;
            if (void* kept = CopyPtrDetail::Keeper<T>::take(form, bytes)) {
                data = static_cast<T*>(kept);
                return;
            }
        }
        if (form == 2)
            data = reinterpret_cast<T*>(new unsigned char[byteSize]());
        else if (form == 1)
            data = new T[count]();
        else
            data = new T();
    }

    void copyFrom(const copy_ptr& other)
    {
        count = other.count;
        rawBytes = other.rawBytes;
        byteSize = other.byteSize;
        if (other.data == nullptr)
            return;
        makeBuffer();
        std::size_t bytes = byteSize;
        if (bytes > capacity())
            bytes = capacity();
        std::memcpy(static_cast<void*>(data), static_cast<const void*>(other.data), bytes);
    }

    void release()
    {
        if (data != nullptr && m_keptBytes != 0) {
            CopyPtrDetail::Keeper<T>::give(CopyPtrDetail::Kept{data, m_keptForm, m_keptBytes});
        } else if (data != nullptr) {
            if (rawBytes)
                delete[] reinterpret_cast<unsigned char*>(data);
            else if (count > 1)
                delete[] data;
            else
                delete data;
        }
        data = nullptr;
        m_keptBytes = 0;
    }

    // Nonzero while the buffer held is one the keeper may take back.
    std::size_t m_keptBytes;
    int m_keptForm;
};

} // namespace Common
