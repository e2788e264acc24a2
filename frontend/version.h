#pragma once

// The program's version, defined once: the captures write it ("; Version:
// 1.60.17.0") and the Windows program's version resource carries it. Plain
// macros, as the resource compiler reads this header too.

#define ZRN_VERSION_MAJOR 1
#define ZRN_VERSION_MINOR 60
#define ZRN_VERSION_PATCH 17
#define ZRN_VERSION_BUILD 0

#define ZRN_VERSION_STRINGIZE_(text) #text
#define ZRN_VERSION_STRINGIZE(text) ZRN_VERSION_STRINGIZE_(text)
// "1.60.17.0"
#define ZRN_VERSION_TEXT \
    ZRN_VERSION_STRINGIZE(ZRN_VERSION_MAJOR.ZRN_VERSION_MINOR.ZRN_VERSION_PATCH.ZRN_VERSION_BUILD)
