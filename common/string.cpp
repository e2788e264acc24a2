#include "common/string.h"

#include "common/block_cache.h"

#include <atomic>
#include <cctype>
#include <cstddef>
#include <cstring>
#include <new>

namespace Common {

namespace {

bool isTrimmed(char c)
{
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

std::size_t textLength(const char* text, std::size_t count)
{
    if (text == nullptr)
        return 0;
    return count == string::npos ? std::strlen(text) : count;
}

// The length cell, the count cell and the characters of one text live in one
// allocation, the characters right after the cells: a string made costs one
// allocation, not three.
struct Storage {
    std::uint64_t length;
    std::atomic<std::int32_t> count;
};

Storage* storageOf(char* chars)
{
    return reinterpret_cast<Storage*>(chars - sizeof(Storage));
}

// The count of a text kept for the whole process (the empty text, the
// vocabulary's): never counted up or down, so that the copies of the names
// every bag and question holds cost no locked instruction. No text that
// goes reaches it by copies.
constexpr std::int32_t kKeptForever = std::int32_t(1) << 30;

void retain(char* chars)
{
    std::atomic<std::int32_t>& count = storageOf(chars)->count;
    if (count.load(std::memory_order_relaxed) < kKeptForever)
        ++count;
}

// True when this was the last copy.
bool letGo(char* chars)
{
    std::atomic<std::int32_t>& count = storageOf(chars)->count;
    return count.load(std::memory_order_relaxed) < kKeptForever && --count == 0;
}

// Room for `length` characters and the NUL, the length cell set and the count
// at 1; the caller writes the characters.
char* newChars(std::size_t length)
{
    char* room = static_cast<char*>(AllocateSmallBlock(sizeof(Storage) + length + 1));
    Storage* storage = new (room) Storage;
    storage->length = length + 1;
    storage->count.store(1);
    return room + sizeof(Storage);
}

void freeChars(char* chars)
{
    Storage* storage = storageOf(chars);
    const std::size_t size = sizeof(Storage) + static_cast<std::size_t>(storage->length);
    storage->~Storage();
    FreeSmallBlock(storage, size);
}

// Every empty string shares this text, which is kept forever and
// is never freed (it outlives every static that holds a string).
char* emptyChars()
{
    static char* const chars = [] {
        char* made = newChars(0);
        made[0] = '\0';
        storageOf(made)->count.store(kKeptForever);
        return made;
    }();
    return chars;
}

// The texts of the attribute vocabulary ("ATTR_NAME_...", "ATTR_VALUE_...")
// are made from constants over and over, a copy for every device and every
// question: one copy of each is kept for the process and every later string
// of it shares that copy. A bounded set: once the table is three quarters
// full, further texts are copied as any other. Entries are only added, never
// removed, so a reader needs no lock; the kept copies are never freed.
const char kVocabularyPrefix[] = "ATTR_";
constexpr std::size_t kVocabularyPrefixLength = sizeof kVocabularyPrefix - 1;
constexpr std::size_t kVocabularySlots = 4096;

bool IsVocabulary(const char* text, std::size_t count)
{
    return count > kVocabularyPrefixLength && std::memcmp(text, kVocabularyPrefix, kVocabularyPrefixLength) == 0;
}

std::atomic<char*> g_vocabulary[kVocabularySlots];
std::atomic<std::size_t> g_vocabularyUsed{0};

bool Holds(const char* chars, const char* text, std::size_t count)
{
    return storageOf(const_cast<char*>(chars))->length == count + 1 && std::memcmp(chars, text, count) == 0;
}

// Every string made from a name literal hashes it: eight bytes a step, the
// last step over the final eight bytes (overlapping the one before), so no
// read passes the text's end.
std::size_t vocabularyHash(const char* text, std::size_t count)
{
    constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
    std::uint64_t hash = 14695981039346656037ull ^ count;
    std::size_t i = kVocabularyPrefixLength;
    if (count - i < sizeof(std::uint64_t)) {
        for (; i < count; ++i)
            hash = (hash ^ static_cast<unsigned char>(text[i])) * kMultiplier;
    } else {
        std::uint64_t word;
        for (; i + sizeof word < count; i += sizeof word) {
            std::memcpy(&word, text + i, sizeof word);
            hash = (hash ^ word) * kMultiplier;
            hash ^= hash >> 29;
        }
        std::memcpy(&word, text + count - sizeof word, sizeof word);
        hash = (hash ^ word) * kMultiplier;
    }
    return static_cast<std::size_t>(hash ^ (hash >> 32));
}

// The kept characters of the text, made on first use; null when the table
// is full (the caller makes its own copy).
char* vocabularyChars(const char* text, std::size_t count)
{
    const std::size_t hash = vocabularyHash(text, count);
    for (std::size_t probe = 0; probe < kVocabularySlots; ++probe) {
        std::atomic<char*>& slot = g_vocabulary[(hash + probe) & (kVocabularySlots - 1)];
        char* held = slot.load(std::memory_order_acquire);
        if (held == nullptr) {
            if (g_vocabularyUsed.fetch_add(1) >= kVocabularySlots * 3 / 4) {
                g_vocabularyUsed.fetch_sub(1);
                return nullptr;
            }
            char* made = newChars(count);
            std::memcpy(made, text, count);
            made[count] = '\0';
            storageOf(made)->count.store(kKeptForever);
            if (slot.compare_exchange_strong(held, made, std::memory_order_acq_rel))
                return made;  // kept for the process
            // Another thread filled the slot first: its text may be this one.
            freeChars(made);
            g_vocabularyUsed.fetch_sub(1);
        }
        if (Holds(held, text, count))
            return held;
    }
    return nullptr;
}

} // namespace

string::string()
{
    initialise("", 0);
}

string::string(const string& other) : m_chars(other.m_chars), m_length(other.m_length)
{
    retain(m_chars);
}

string::string(char c)
{
    initialise(&c, 1);
}

string::string(const char* text, std::size_t count)
{
    initialise(text, textLength(text, count));
}

string::string(const char* text, std::size_t offset, std::size_t count)
{
    if (text == nullptr)
        initialise("", 0);
    else
        initialise(text + offset, textLength(text + offset, count));
}

string::~string()
{
    release();
}

void string::initialise(const char* bytes, std::size_t count)
{
    char* chars = nullptr;
    if (count == 0) {
        chars = emptyChars();
    } else if (IsVocabulary(bytes, count) && (chars = vocabularyChars(bytes, count)) != nullptr) {
        // kept forever: nothing to count
    } else {
        chars = newChars(count);
        std::memcpy(chars, bytes, count);
        chars[count] = '\0';
    }
    m_chars = chars;
    m_length = count;
}

void string::release()
{
    if (letGo(m_chars)) {
        freeChars(m_chars);
    }
}

void string::adopt(char* chars, std::size_t length)
{
    // `chars` comes from newChars(length), its cells already set.
    release();
    m_chars = chars;
    m_length = length;
}

string& string::operator=(const string& other)
{
    // Take the other's count first: when both share the cells this keeps
    // them alive through the release below.
    retain(other.m_chars);
    release();
    m_chars = other.m_chars;
    m_length = other.m_length;
    return *this;
}

string& string::assign(const char* text, std::size_t count)
{
    std::size_t n = textLength(text, count);
    char* chars = newChars(n);
    if (n != 0)
        std::memcpy(chars, text, n);
    chars[n] = '\0';
    adopt(chars, n);
    return *this;
}

string& string::operator=(const char* text)
{
    return assign(text, npos);
}

string& string::operator=(char c)
{
    return assign(&c, c == '\0' ? 0 : 1);
}

void string::clear()
{
    assign("", npos);
}

bool string::operator==(const string& other) const
{
    if (m_chars == other.m_chars)
        return true;  // copies of one text
    return m_length == other.m_length && std::memcmp(m_chars, other.m_chars, length()) == 0;
}

bool string::operator!=(const string& other) const
{
    std::size_t n = std::strlen(other.m_chars);
    return !(n == length() && std::memcmp(m_chars, other.m_chars, n) == 0);
}

bool string::operator!=(const char* text) const
{
    return !(*this == text);
}

bool string::operator<(const string& other) const
{
    const unsigned char* a = reinterpret_cast<const unsigned char*>(m_chars);
    const unsigned char* b = reinterpret_cast<const unsigned char*>(other.m_chars);
    while (*a != 0 && *a == *b) {
        ++a;
        ++b;
    }
    return *a < *b;
}

void string::append(const char* bytes, std::size_t count)
{
    // Both parts are copied before anything is released, so appending a
    // string to itself is safe.
    std::size_t own = length();
    char* chars = newChars(own + count);
    std::memcpy(chars, m_chars, own);
    if (count != 0)
        std::memcpy(chars + own, bytes, count);
    chars[own + count] = '\0';
    adopt(chars, own + count);
}

string& string::operator+=(const string& other)
{
    append(other.m_chars, other.length());
    return *this;
}

string& string::operator+=(const char* text)
{
    append(text, textLength(text, npos));
    return *this;
}

string operator+(const string& left, const string& right)
{
    string result;
    result += left;
    result += right;
    return result;
}

string operator+(const string& left, const char* right)
{
    string result;
    result += left;
    result += right;
    return result;
}

string operator+(const char* left, const string& right)
{
    string result;
    result += left;
    result += right;
    return result;
}

string string::substr(std::size_t index, std::size_t count) const
{
    std::size_t len = length();
    if (index > len)
        index = len;
    std::size_t available = len - index;
    if (count == npos) {
        const void* nul = std::memchr(m_chars + index, '\0', available);
        count = nul == nullptr ? available
                               : static_cast<std::size_t>(static_cast<const char*>(nul) - (m_chars + index));
    } else if (count > available) {
        count = available;
    }
    return string(m_chars + index, count);
}

string& string::replace(std::size_t index, std::size_t count, const string& inserted)
{
    std::size_t len = length();
    if (index > len)
        index = len;
    if (count > len - index)
        count = len - index;
    std::size_t insertedLength = inserted.length();
    std::size_t tail = len - index - count;
    std::size_t total = index + insertedLength + tail;
    // Built apart from both sources, so replacing with itself is safe.
    char* chars = newChars(total);
    std::memcpy(chars, m_chars, index);
    std::memcpy(chars + index, inserted.m_chars, insertedLength);
    std::memcpy(chars + index + insertedLength, m_chars + index + count, tail);
    chars[total] = '\0';
    adopt(chars, total);
    return *this;
}

string string::toLower() const
{
    std::size_t len = length();
    char* chars = newChars(len);
    for (std::size_t i = 0; i < len; ++i)
        chars[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(m_chars[i])));
    chars[len] = '\0';
    string result;
    result.adopt(chars, len);
    return result;
}

string string::toUpper() const
{
    std::size_t len = length();
    char* chars = newChars(len);
    for (std::size_t i = 0; i < len; ++i)
        chars[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(m_chars[i])));
    chars[len] = '\0';
    string result;
    result.adopt(chars, len);
    return result;
}

string string::trimLeft() const
{
    std::size_t len = length();
    for (std::size_t i = 0; i < len; ++i) {
        if (!isTrimmed(m_chars[i]))
            return substr(i, npos);
    }
    return string();
}

string string::trimRight() const
{
    for (std::size_t i = length(); i > 0; --i) {
        if (!isTrimmed(m_chars[i - 1]))
            return substr(0, i);
    }
    return string();
}

string string::trim() const
{
    return trimLeft().trimRight();
}

std::size_t string::find(char c, std::size_t start) const
{
    std::size_t len = length();
    for (std::size_t i = start; i < len; ++i) {
        if (m_chars[i] == c)
            return i;
    }
    return npos;
}

std::size_t string::find(const char* text, std::size_t start, std::size_t count) const
{
    std::size_t len = length();
    if (count > len || (count != 0 && text == nullptr))
        return npos;
    for (std::size_t i = start; i <= len - count; ++i) {
        if (std::memcmp(m_chars + i, text, count) == 0)
            return i;
    }
    return npos;
}

std::size_t string::find(const char* text, std::size_t start) const
{
    return find(text, start, textLength(text, npos));
}

std::size_t string::find(const string& text, std::size_t start) const
{
    return find(text.m_chars, start, text.length());
}

} // namespace Common
