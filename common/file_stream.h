#pragma once

#include <cstddef>
#include <cstdio>

#include "common/allocator.h"
#include "common/string.h"

namespace Common {

// A source of bytes: one character, one line or the rest at a time.
class InputStream : public virtual GlobalStaticAllocator {
public:
    virtual ~InputStream();
    virtual bool isOpen() const = 0;
    virtual bool atEnd() const = 0;
    virtual void readChar(string& out) = 0;
    virtual void readLine(string& out) = 0;
    virtual void readAll(string& out) = 0;
};

// A sink of bytes.
class OutputStream : public virtual GlobalStaticAllocator {
public:
    virtual ~OutputStream();
    virtual void write(const char* data, const std::size_t& length) = 0;

    // Writes the string's characters (its stored length, no terminating NUL).
    OutputStream& operator<<(const string& text);
};

// Reads a file opened in binary mode. A file that did not open gives a stream
// that is at its end at once: every read leaves its out string unchanged. A
// read that fails (a folder, a device error) ends the stream too, so a reader
// waiting for the end never waits on a stream that only fails.
class InputStreamFromFile : public InputStream {
public:
    // The reading operation that read() uses, chosen among the stream's own.
    typedef void (InputStream::*Reader)(string& out);

    explicit InputStreamFromFile(const string& path);
    ~InputStreamFromFile() override;

    InputStreamFromFile(const InputStreamFromFile&) = delete;
    InputStreamFromFile& operator=(const InputStreamFromFile&) = delete;

    void setReader(Reader reader);
    void read(string& out);

    bool isOpen() const override;
    bool atEnd() const override;
    // True when the file did not open or a read of it failed.
    bool failed() const;
    void readChar(string& out) override;
    // One line without its LF; every CR in it is dropped.
    void readLine(string& out) override;
    void readAll(string& out) override;

private:
    Reader m_reader;
    std::FILE* m_file;
};

// Writes to a file, flushing after every write. A file that did not open
// gives a stream on which every write does nothing.
class OutputStreamToFile : public OutputStream {
public:
    // append true adds at the file's end; false truncates the file first.
    OutputStreamToFile(const string& path, const bool& append);
    ~OutputStreamToFile() override;

    OutputStreamToFile(const OutputStreamToFile&) = delete;
    OutputStreamToFile& operator=(const OutputStreamToFile&) = delete;

    bool isOpen() const { return m_file != nullptr; }
    void write(const char* data, const std::size_t& length) override;

private:
    std::FILE* m_file;
};

// True when the path names a regular file, or a link to one: not a folder,
// a pipe or a device, whose opening or reading may block or never end.
bool isRegularFile(const string& path);

// Moves the file at from onto to, replacing a file of that name in one step:
// a reader of to sees the old file or the whole new one, never a part of it.
// Both must be in one folder. False when the move failed; from is then left.
bool replaceFile(const string& from, const string& to);

// Writes what the stream holds through to the disk, so that a file moved over
// another after it is whole there even after a power loss. False when the
// system could not.
bool syncToDisk(std::FILE* file);

} // namespace Common
