/*
 * Reads and writes files through C stdio handles that each stream object opens in its constructor
 * and closes in its destructor. The reading methods first ask atEnd(), which also covers a failed
 * open, so none of them touches a null handle. The free functions at the end can be combined for
 * replacing a file: write a temporary one, sync it, then move it over the old name.
 */
#include "common/file_stream.h"

#include <filesystem>
#include <system_error>
#include <vector>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN  // the file functions only
#include <windows.h>
#include <io.h>
#else
#include <cstdio>
#include <unistd.h>
#endif

namespace Common {

InputStream::~InputStream() {}

OutputStream::~OutputStream() {}

OutputStream& OutputStream::operator<<(const string& text)
{
    const std::size_t length = text.length();
    write(text.c_str(), length);
    return *this;
}

InputStreamFromFile::InputStreamFromFile(const string& path)
    : m_reader(&InputStream::readAll), m_file(std::fopen(path.c_str(), "rb"))
{
}

InputStreamFromFile::~InputStreamFromFile()
{
    if (m_file != nullptr)
        std::fclose(m_file);
}

void InputStreamFromFile::setReader(Reader reader)
{
    // A null reader is ignored, so read() always has an operation to call; until one is set that
    // is readAll.
    if (reader != nullptr)
        m_reader = reader;
}

void InputStreamFromFile::read(string& out)
{
    (this->*m_reader)(out);
}

bool InputStreamFromFile::isOpen() const
{
    return m_file != nullptr;
}

bool InputStreamFromFile::atEnd() const
{
    // The end flag is set only once a read runs past the last byte, so an empty file just opened
    // does not yet count as at its end.
    return m_file == nullptr || std::feof(m_file) != 0 || std::ferror(m_file) != 0;
}

bool InputStreamFromFile::failed() const
{
    return m_file == nullptr || std::ferror(m_file) != 0;
}

void InputStreamFromFile::readChar(string& out)
{
    if (atEnd())
        return;
    const int c = std::fgetc(m_file);
    // At the end of the file the out string keeps what it held.
    if (c != EOF)
        out = string(static_cast<char>(c));
}

void InputStreamFromFile::readLine(string& out)
{
    if (atEnd())
        return;
    std::vector<char> line;
    int c = std::fgetc(m_file);
    while (c != EOF && c != '\n') {
        if (c != '\r')
            line.push_back(static_cast<char>(c));
        if (atEnd())
            break;
        c = std::fgetc(m_file);
    }
    // An empty result can mean a blank line or that nothing was left: "a\n" gives "a", then an
    // empty line, and only then does atEnd() turn true.
    out = line.empty() ? string() : string(line.data(), line.size());
}

void InputStreamFromFile::readAll(string& out)
{
    if (atEnd())
        return;
    std::vector<char> bytes;
    // Measuring starts at the current position, so after a readLine only the rest of the file is
    // returned.
    const long position = std::ftell(m_file);
    bool sized = false;
    if (position >= 0 && std::fseek(m_file, 0, SEEK_END) == 0) {
        const long end = std::ftell(m_file);
        if (std::fseek(m_file, position, SEEK_SET) == 0 && end >= position) {
            // The extra byte keeps the buffer non-empty when nothing remains; fread is never asked
            // to fill it.
            bytes.assign(static_cast<std::size_t>(end - position) + 1, '\0');
            const std::size_t got = std::fread(bytes.data(), 1, bytes.size() - 1, m_file);
            // Fewer bytes than measured may arrive, for instance if the file shrank meanwhile; the
            // unread tail is cut off.
            bytes.resize(got);
            sized = true;
        }
    }
    if (!sized) {
        // A source that cannot seek (a pipe) is read until its end instead.
        char chunk[4096];
        std::size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, m_file)) > 0)
            bytes.insert(bytes.end(), chunk, chunk + got);
    }
    out = bytes.empty() ? string() : string(bytes.data(), bytes.size());
}

OutputStreamToFile::OutputStreamToFile(const string& path, const bool& append)
    : m_file(std::fopen(path.c_str(), append ? "ab" : "wb"))
{
}

OutputStreamToFile::~OutputStreamToFile()
{
    if (m_file != nullptr)
        std::fclose(m_file);
}

void OutputStreamToFile::write(const char* data, const std::size_t& length)
{
    if (m_file == nullptr || data == nullptr || length == 0)
        return;
    // The number of bytes written is not checked, so a caller gets no sign of a failed write.
    std::fwrite(data, 1, length, m_file);
    std::fflush(m_file);
}

bool isRegularFile(const string& path)
{
    // With the error_code overload, a missing or inaccessible path answers false instead of
    // throwing.
    std::error_code error;
    return std::filesystem::is_regular_file(std::filesystem::path(path.c_str()), error);
}

bool replaceFile(const string& from, const string& to)
{
#ifdef _WIN32
    // rename there refuses a name that exists.
    return ::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
    // POSIX rename replaces an existing target by itself, so no flag is needed here.
    return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

bool syncToDisk(std::FILE* file)
{
    // The flush must come first: the system call below syncs only what has already left the stdio
    // buffer.
    if (file == nullptr || std::fflush(file) != 0)
        return false;
#ifdef _WIN32
    return ::_commit(::_fileno(file)) == 0;
#else
    return ::fsync(::fileno(file)) == 0;
#endif
}

} // namespace Common
