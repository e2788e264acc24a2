#pragma once

#include <cstddef>
#include <cstdint>

#include "common/shared_ptr.h"
#include "common/string.h"

// Number to decimal text.
Common::string UInt16ToString(const unsigned short& value);
Common::string UInt32ToString(const unsigned int& value);
Common::string UInt32ValueToString(unsigned int value);
// Hold 64-bit values as unsigned long long: long is 32 bits on the target.
Common::string UInt64ToString(const unsigned long long& value);

// Decimal text to number: leading white space, one optional sign, digits up
// to the first other character. The value wraps in the out type's width and a
// "-" negates it there; text without digits gives 0.
void StringToUInt16(unsigned short& value, const Common::string& text);
void StringToUInt32(unsigned int& value, const Common::string& text);

// The nearest multiple of 5: remainders 1 and 2 round down, 3 and 4 up.
unsigned char RoundToMultipleOf5(unsigned char value);

// 16 x value(first character) + value(second); letters count from 10 on,
// anything else from '0'. Characters are not validated.
int HexPairToByte(const Common::string& pair);

// One byte per pair of hexadecimal characters; an odd last character pairs
// with NUL. The result may hold zero bytes.
Common::string HexStringToBytes(const Common::string& text);

// The decimal digits and dots of an 8-byte version field, in order.
Common::string VersionDigitsToString(const char* field);
Common::string VersionDigitsToString(const unsigned char* field);

// Least common multiple; a 0 counts as 1. A multiple beyond 32 bits answers
// 0xFFFFFFFF rather than a wrapped value.
std::uint32_t LeastCommonMultiple(std::uint32_t a, std::uint32_t b);

// The full path of the program's own executable file.
Common::string ProgramFilePath();

// Orders devices by the numeric value of a public attribute, read as text
// (empty when absent) and parsed as StringToUInt32 does, compared unsigned.
// The device type needs GetAttributeString(const Common::string&).
class NumericAttributeCompare {
public:
    NumericAttributeCompare(const Common::string& attributeName, int descending)
        : m_attributeName(attributeName), m_descending(descending)
    {
    }

    template <class Device>
    bool operator()(Common::shared_ptr<Device> a, Common::shared_ptr<Device> b) const
    {
        unsigned int left = 0;
        unsigned int right = 0;
        StringToUInt32(left, a->GetAttributeString(m_attributeName));
        StringToUInt32(right, b->GetAttributeString(m_attributeName));
        return m_descending != 0 ? right < left : left < right;
    }

private:
    Common::string m_attributeName;
    int m_descending;
};

namespace Common {

// In-place bubble sort of a range of shared pointers: passes of n - 1 down to
// 1 neighbour comparisons; a pair is exchanged whenever predicate(earlier,
// later) is false, so equal neighbours are exchanged too (not stable).
template <class Iterator, class Predicate>
void sort(Iterator first, Iterator last, Predicate predicate)
{
    std::size_t n = 0;
    for (Iterator it = first; it != last; ++it)
        ++n;
    for (std::size_t pass = n > 0 ? n - 1 : 0; pass >= 1; --pass) {
        Iterator earlier = first;
        for (std::size_t i = 0; i < pass; ++i) {
            Iterator later = earlier;
            ++later;
            if (!predicate(*earlier, *later))
                (*earlier).swap(*later);
            earlier = later;
        }
    }
}

} // namespace Common
