/*
 * Trims, splits, joins and compares standard strings and lists of them, working on the arguments
 * alone with no shared state. trim chains the two one-sided trims, and isNumber and splitAndTrim
 * build on it, with readDecimal deciding for isNumber what a number is. The list comparisons
 * search linearly through occursIn, so their cost grows with the product of the two list sizes.
 */
#include "text/string_utils.h"

#include <algorithm>
#include <cctype>

namespace {

bool isBlank(char c) {
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

bool occursIn(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

std::string trimLeft(const std::string& text) {
    std::size_t first = 0;
    while (first < text.size() && isBlank(text[first])) ++first;
    // For text of blanks only, first equals the size, where substr still gives "" instead of
    // throwing.
    return text.substr(first);
}

std::string trimRight(const std::string& text) {
    std::size_t end = text.size();
    while (end > 0 && isBlank(text[end - 1])) --end;
    return text.substr(0, end);
}

std::string trim(const std::string& text) {
    return trimRight(trimLeft(text));
}

std::string toUpper(const std::string& text) {
    std::string result(text);
    // toupper is undefined for negative values other than EOF, so a char above 127 has to pass
    // through unsigned char first.
    for (char& c : result) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return result;
}

bool isNumber(std::string text) {
    std::uint64_t ignored = 0;
    return readDecimal(trim(text), ignored);
}

bool readDecimal(const std::string& text, std::uint64_t& value) {
    value = 0;
    if (text.empty()) return false;
    const std::uint64_t largest = UINT64_MAX;
    for (char c : text) {
        if (c < '0' || c > '9') {
            value = 0;
            return false;
        }
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so nothing wraps. At 1844674407370955161 a next digit 5 still
        // fits and gives exactly the largest value, while a 6 lowers the limit to
        // 1844674407370955160 and clamps. Once clamped, further digits keep it there, but a later
        // non-digit still resets it to 0.
        value = value > (largest - digit) / 10u ? largest : value * 10u + digit;
    }
    return true;
}

std::vector<std::string> splitString(std::string text, std::string delimiter) {
    std::vector<std::string> pieces;
    if (delimiter.empty()) {
        // Searching for nothing would never advance.
        pieces.push_back(text);
        return pieces;
    }
    std::size_t start = 0;
    for (std::size_t at = text.find(delimiter); at != std::string::npos;
         at = text.find(delimiter, start)) {
        pieces.push_back(text.substr(start, at - start));
        start = at + delimiter.size();
    }
    // Text ending in the delimiter leaves start equal to the size, so "a," gives "a" and "".
    pieces.push_back(text.substr(start));
    return pieces;
}

std::vector<std::string> splitAndTrim(const std::string& text, const std::string& delimiter) {
    std::vector<std::string> pieces = splitString(text, delimiter);
    for (std::string& piece : pieces) piece = trim(piece);
    return pieces;
}

std::string joinWithComma(const std::vector<std::string>& items) {
    std::string result;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) result += ",";
        result += items[i];
    }
    return result;
}

std::string joinWithCommaIterated(const std::vector<std::string>& items, const std::string& separator) {
    std::string result;
    for (auto it = items.begin(); it != items.end(); ++it) {
        if (it != items.begin()) result += separator;
        result += *it;
    }
    return result;
}

bool containsAll(const std::vector<std::string>& first, const std::vector<std::string>& second) {
    // Needed because all_of is true for an empty second, which would make two empty lists pass.
    if (first.empty()) return false;
    return std::all_of(second.begin(), second.end(),
                       [&](const std::string& item) { return occursIn(first, item); });
}

std::vector<std::string> difference(const std::vector<std::string>& first,
                                    const std::vector<std::string>& second) {
    std::vector<std::string> result;
    for (const std::string& item : second) {
        if (!occursIn(first, item)) result.push_back(item);
    }
    return result;
}

bool sameStrings(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    // The scan below looks only from a into b, so without this test {x} against {x, y} would pass.
    if (a.size() != b.size()) return false;
    return std::all_of(a.begin(), a.end(), [&](const std::string& item) { return occursIn(b, item); });
}
