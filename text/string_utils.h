#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Small helpers on the standard string type shared by the front end, the
// actioneers and the operations. Blanks are tab, line feed, carriage return
// and space only.

std::string trim(const std::string& text);
std::string trimLeft(const std::string& text);
std::string trimRight(const std::string& text);
// Only a to z change (toupper in the default locale).
std::string toUpper(const std::string& text);
// True when the text, less leading and trailing blanks, is one or more of the
// digits 0 to 9 and nothing else.
bool isNumber(std::string text);
// The one reading of a script's number: true when the text is one or more of
// the digits 0 to 9 and nothing else (no blank, sign, point, unit or NUL), so
// that "100GB", "1.5", "-5" and "0x400" are no numbers rather than 100, 1, a
// wrapped -5 and 0. A value past the 64-bit range reads as the largest one,
// never as a small one.
bool readDecimal(const std::string& text, std::uint64_t& value);

// The pieces between occurrences of the delimiter, in order; empty pieces are
// kept and the piece after the last delimiter is always added, so the empty
// text gives one empty piece. An empty delimiter splits nothing: the text
// comes back as the only piece.
std::vector<std::string> splitString(std::string text, std::string delimiter);
// splitString, then every piece trimmed.
std::vector<std::string> splitAndTrim(const std::string& text, const std::string& delimiter);

// The items with "," between consecutive ones; no items give "".
std::string joinWithComma(const std::vector<std::string>& items);
// The same, walking the list by iterator; callers that describe drive lists
// in messages pass their own separator (", ").
std::string joinWithCommaIterated(const std::vector<std::string>& items,
                                  const std::string& separator = ",");

// True when first is not empty and every string of second occurs in first.
bool containsAll(const std::vector<std::string>& first, const std::vector<std::string>& second);
// The strings of second that do not occur in first, in second's order,
// duplicates kept.
std::vector<std::string> difference(const std::vector<std::string>& first,
                                    const std::vector<std::string>& second);
// Same number of strings and every string of a occurs in b; order ignored.
bool sameStrings(const std::vector<std::string>& a, const std::vector<std::string>& b);
