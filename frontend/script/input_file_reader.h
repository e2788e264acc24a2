#pragma once

// Reads an input script, text or XML by its name, into a CommandSet; every
// keyword of either form ends in CommandSet::handleLine.

#include "common/shared_ptr.h"
#include "common/string.h"
#include "frontend/script/command_set.h"

#include <string>

namespace Common {
class XMLElement;
}

class ErrorReporter;

class InputFileReader {
public:
    InputFileReader(const Common::string& fileName, bool reset, bool returnToFactory, ErrorReporter* reporter);
    virtual ~InputFileReader();
    InputFileReader(const InputFileReader&) = delete;
    InputFileReader& operator=(const InputFileReader&) = delete;

    // A name of at least 5 characters whose last 4, upper-cased, are ".XML".
    static bool isXmlName(const Common::string& fileName);

    bool readText(const Common::string& fileName);
    bool readXml(const Common::string& fileName);

    bool isConfigure() const;
    bool isCustom() const;

    CommandSet& commands() { return m_commands; }
    const CommandSet& commands() const { return m_commands; }
    bool reset() const { return m_reset; }
    bool returnToFactory() const { return m_returnToFactory; }
    bool readOk() const { return m_readOk; }

    // Longest text line the reader takes; a longer one fails the reading.
    static const std::size_t MAX_LINE_LENGTH = 9999;
    // Largest XML script the reader takes, in bytes (16 MiB); a larger one,
    // or a stream that does not end, fails the reading. The whole document is
    // held and parsed, at about three times its size.
    static const std::size_t MAX_XML_SIZE = 16u * 1024u * 1024u;

private:
    // A text line with "=" after its first character whose key, up to a NUL
    // in it, is a keyword of the table.
    bool isKeywordLine(const std::string& line) const;
    // Hands the element and then its descendants, depth first, to the command set.
    bool walkXmlElement(const Common::shared_ptr<Common::XMLElement>& element);

    CommandSet m_commands;
    ErrorReporter* m_reporter;
    bool m_reset;
    bool m_returnToFactory;
    bool m_readOk;
};
