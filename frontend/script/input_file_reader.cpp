#include "frontend/script/input_file_reader.h"

#include "common/xml.h"
#include "frontend/script/error_reporter.h"
#include "text/string_utils.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

enum class LineRead { Line, End, TooLong, Failed };

// One line without its line end, as a text-mode read delivers it: "\r\n"
// arrives as "\n". Stops at MAX_LINE_LENGTH characters, so a line of any
// length costs bounded memory.
LineRead readBoundedLine(std::FILE* file, std::string& line) {
    line.clear();
    int c = std::getc(file);
    if (c == EOF) {
        return std::ferror(file) ? LineRead::Failed : LineRead::End;
    }
    while (c != EOF && c != '\n') {
        if (line.size() == InputFileReader::MAX_LINE_LENGTH) {
            // One character past the limit: a CR right before the line end
            // would still have been dropped by a text-mode read.
            if (c == '\r') {
                const int next = std::getc(file);
                if (next == '\n' || next == EOF) {
                    return LineRead::Line;
                }
            }
            return LineRead::TooLong;
        }
        line.push_back(static_cast<char>(c));
        c = std::getc(file);
    }
    if (c == EOF && std::ferror(file)) {
        return LineRead::Failed;
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return LineRead::Line;
}

Common::string toCommon(const std::string& text) {
    return Common::string(text.c_str());
}

// The script's XML text: its lines joined without their line ends, every CR
// dropped. Read in chunks and no further than MAX_XML_SIZE bytes, so a file
// of any size or a stream that never ends costs bounded memory. False when
// the file did not open, a read failed or the file is larger; lineCount is
// the lines read whole before.
bool readJoinedLines(const Common::string& fileName, Common::string& joined, std::int32_t& lineCount) {
    lineCount = 0;
    std::FILE* file = std::fopen(fileName.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    std::string text;
    std::size_t total = 0;
    bool ok = true;
    char chunk[4096];
    std::size_t got = 0;
    while (ok && (got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        for (std::size_t i = 0; i < got; ++i, ++total) {
            if (total == InputFileReader::MAX_XML_SIZE) {
                ok = false;
                break;
            }
            if (chunk[i] == '\n') {
                ++lineCount;
            } else if (chunk[i] != '\r') {
                text.push_back(chunk[i]);
            }
        }
    }
    if (std::ferror(file) != 0) {
        ok = false;
    }
    std::fclose(file);
    joined = Common::string(text.c_str(), text.size());
    return ok;
}

}  // namespace

InputFileReader::InputFileReader(const Common::string& fileName, bool reset, bool returnToFactory,
                                 ErrorReporter* reporter)
    : m_reporter(reporter), m_reset(reset), m_returnToFactory(returnToFactory), m_readOk(false) {
    m_readOk = isXmlName(fileName) ? readXml(fileName) : readText(fileName);
}

InputFileReader::~InputFileReader() = default;

bool InputFileReader::isXmlName(const Common::string& fileName) {
    const std::size_t length = fileName.length();
    return length >= 5 && fileName.substr(length - 4).toUpper() == ".XML";
}

bool InputFileReader::readText(const Common::string& fileName) {
    bool ok = true;
    std::int32_t lineNumber = 0;
    std::FILE* file = std::fopen(fileName.c_str(), "r");
    LineRead result = LineRead::Failed;
    if (file != nullptr) {
        std::string line;
        while ((result = readBoundedLine(file, line)) == LineRead::Line) {
            ++lineNumber;
            if (line.empty()) {
                continue;
            }
            const std::string::size_type equals = line.find('=');
            if (equals == std::string::npos || equals == 0) {
                continue;
            }
            const std::string key = trim(line.substr(0, equals));
            const std::string raw = trim(line.substr(equals + 1));
            if (!m_commands.handleLine(toCommon(toUpper(key)), toCommon(toUpper(raw)), toCommon(raw), lineNumber,
                                       *m_reporter)) {
                ok = false;
            }
        }
        std::fclose(file);
    }
    if (result != LineRead::End) {
        m_reporter->error(2867, Common::string((". Error at line: " + std::to_string(lineNumber)).c_str()));
        ok = false;
    }
    return ok;
}

bool InputFileReader::readXml(const Common::string& fileName) {
    Common::shared_ptr<Common::XMLElement> root(new Common::XMLElement(Common::string("null")));
    Common::string text;
    std::int32_t lineCount = 0;
    if (!readJoinedLines(fileName, text, lineCount)) {
        m_reporter->error(2867, Common::string((". Error at line: " + std::to_string(lineCount)).c_str()));
        return false;
    }
    Common::XMLParser parser;
    parser.parse(text, root);
    Common::shared_ptr<Common::XMLElement> document = root->findChild(Common::string("Config.document"));
    bool ok = true;
    for (auto child = document->childrenBegin(); child != document->childrenEnd(); ++child) {
        if (!walkXmlElement(*child)) {
            ok = false;
        }
    }
    return ok;
}

bool InputFileReader::walkXmlElement(const Common::shared_ptr<Common::XMLElement>& element) {
    bool ok = true;
    const std::string key = toUpper(trim(element->name().c_str()));
    // An XML capture groups each initiator's keywords in an Initiator element;
    // the group itself carries no keyword, so only what is inside it is read.
    if (key != "INITIATOR") {
        const std::string raw = trim(element->text().c_str());
        const Common::string id = element->getAttribute(Common::string("ID"));
        const Common::string value = id.empty() ? toCommon(toUpper(raw)) : id;
        ok = m_commands.handleLine(toCommon(key), value, toCommon(raw), 0, *m_reporter);
    }
    for (auto child = element->childrenBegin(); child != element->childrenEnd(); ++child) {
        if (!walkXmlElement(*child)) {
            ok = false;
        }
    }
    return ok;
}

bool InputFileReader::isConfigure() const {
    return m_commands.getAction() == "CONFIGURE";
}

bool InputFileReader::isCustom() const {
    return m_commands.getMethod() == "CUSTOM";
}
