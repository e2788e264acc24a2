#pragma once

#include <cstddef>
#include <cstring>

namespace Common {

// Owning pointer to a fixed-size data buffer with deep-copy semantics: copying
// a command copies its buffer. The buffer is an array allocation when it was
// sized in bytes or holds more than one element, a single object otherwise;
// release uses the matching form.
template <class T>
class copy_ptr {
public:
    copy_ptr() : data(nullptr), count(0), rawBytes(false), byteSize(0) {}
    copy_ptr(const copy_ptr& other) : data(nullptr), count(0), rawBytes(false), byteSize(0)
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
        data = makeBuffer();
    }

    // Replace the buffer by a zeroed one of the given number of bytes.
    void allocateBytes(std::size_t bytes)
    {
        release();
        count = bytes / sizeof(T);
        rawBytes = true;
        byteSize = bytes;
        data = makeBuffer();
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

    T* makeBuffer() const
    {
        if (rawBytes)
            return reinterpret_cast<T*>(new unsigned char[byteSize]());
        if (count > 1)
            return new T[count]();
        return new T();
    }

    void copyFrom(const copy_ptr& other)
    {
        count = other.count;
        rawBytes = other.rawBytes;
        byteSize = other.byteSize;
        if (other.data == nullptr)
            return;
        data = makeBuffer();
        std::size_t bytes = byteSize;
        if (bytes > capacity())
            bytes = capacity();
        std::memcpy(static_cast<void*>(data), static_cast<const void*>(other.data), bytes);
    }

    void release()
    {
        if (data != nullptr) {
            if (rawBytes)
                delete[] reinterpret_cast<unsigned char*>(data);
            else if (count > 1)
                delete[] data;
            else
                delete data;
        }
        data = nullptr;
    }
};

} // namespace Common
