#pragma once

// Small readers shared by the controller preparation, the settings pass and
// the host-access steps: a command's stored value, a device fact as text,
// and the refresh after a change.

#include <cctype>
#include <cstring>
#include <string>

#include "frontend/actioneer/actioneer.h"
#include "frontend/capture/attribute_text.h"
#include "frontend/script/keyword_table.h"

namespace ActioneerSteps {

inline Common::string common(const std::string& text)
{
    return Common::string(text.c_str());
}

inline std::string standard(const Common::string& text)
{
    return std::string(text.c_str(), text.length());
}

// The stored value of a command; empty without one.
inline std::string valueOf(const KeywordEntry* command)
{
    return command != nullptr ? standard(command->text) : std::string();
}

inline std::string publicText(ActioneerDevice device, const char* name)
{
    std::string value;
    getAttribute(device, name, value);
    return value;
}

inline std::string privateText(ActioneerDevice device, const char* name)
{
    std::string value;
    getPrivateAttribute(device, name, value);
    return value;
}

// Re-reads the device so that the next step sees what the last change made.
inline void refresh(ActioneerDevice device)
{
    if (device)
        device->Reenumerate(Core::Device::ReenumeratePredicate());
}

// Chassis and connection names: letters, digits and fifteen marks. The
// position of the first other character; npos when there is none.
inline std::size_t firstInvalidNameCharacter(const std::string& name)
{
    static const char marks[] = "!@#*_()+\\:./,- ";
    for (std::size_t at = 0; at < name.size(); ++at) {
        const char c = name[at];
        if (!std::isalnum(static_cast<unsigned char>(c)) && (c == '\0' || std::strchr(marks, c) == nullptr))
            return at;
    }
    return std::string::npos;
}

} // namespace ActioneerSteps
