#include "frontend/script/input_file_reader.h"

#include "common/xml.h"
#include "frontend/script/error_reporter.h"
#include "text/string_utils.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

enum class LineRead { Line, End, TooLong, Failed };

// One line without its line end, as a text-mode read delivers it: "\r\n"
// arrives as "\n". Stops at MAX_LINE_LENGTH characters, so a line of any
// length costs bounded memory; nul tells whether what was read holds a NUL.
LineRead readBoundedLine(std::FILE* file, std::string& line, bool& nul) {
    line.clear();
    nul = false;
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
        nul = nul || c == '\0';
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

// The whole text, embedded NULs included: the command set refuses them.
Common::string toCommon(const std::string& text) {
    return Common::string(text.data(), text.size());
}

// The UTF-8 byte-order mark that Windows editors write at the start of a file.
const char byteOrderMark[] = "\xEF\xBB\xBF";

bool startsWithByteOrderMark(const std::string& text) {
    return text.compare(0, 3, byteOrderMark) == 0;
}

// ". Error at line: N" (the lines read whole before the one at fault), then
// what is wrong with that one.
Common::string readingDetail(std::int32_t linesBefore, const std::string& cause) {
    std::string detail = ". Error at line: " + std::to_string(linesBefore);
    if (!cause.empty()) {
        detail += ". Line " + std::to_string(linesBefore + 1) + " " + cause + ".";
    }
    return Common::string(detail.c_str(), detail.size());
}

const char* const notText = "holds a NUL character: the file is not text (save the script as ANSI or UTF-8 text)";

// The script's XML text: its lines joined without their line ends, every CR
// dropped, with the offset in it at which each line starts. Read in chunks
// and no further than MAX_XML_SIZE bytes, so a file of any size or a stream
// that never ends costs bounded memory. False when the file did not open, a
// read failed or the file is larger (tooLarge); lineCount is the lines read
// whole before.
bool readJoinedLines(const Common::string& fileName, std::string& text, std::vector<std::size_t>& lineStarts,
                     std::int32_t& lineCount, bool& tooLarge) {
    lineCount = 0;
    tooLarge = false;
    lineStarts.assign(1, 0);
    std::FILE* file = std::fopen(fileName.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    std::size_t total = 0;
    bool ok = true;
    char chunk[4096];
    std::size_t got = 0;
    while (ok && (got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        for (std::size_t i = 0; i < got; ++i, ++total) {
            if (total == InputFileReader::MAX_XML_SIZE) {
                ok = false;
                tooLarge = true;
                break;
            }
            if (chunk[i] == '\n') {
                ++lineCount;
                lineStarts.push_back(text.size());
            } else if (chunk[i] != '\r') {
                text.push_back(chunk[i]);
            }
        }
    }
    if (std::ferror(file) != 0) {
        ok = false;
    }
    std::fclose(file);
    return ok;
}

// The line (from 1) that holds the joined text's offset.
std::int32_t lineOf(const std::vector<std::size_t>& lineStarts, std::size_t offset) {
    // The last line start at or before the offset; a line joined empty
    // starts where the next one does, and the later one holds the offset.
    const auto after = std::upper_bound(lineStarts.begin(), lineStarts.end(), offset);
    return static_cast<std::int32_t>(after - lineStarts.begin());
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
    bool nul = false;
    std::string cause;
    if (file != nullptr) {
        std::string line;
        while ((result = readBoundedLine(file, line, nul)) == LineRead::Line) {
            if (lineNumber == 0 && startsWithByteOrderMark(line)) {
                line.erase(0, 3);
            }
            ++lineNumber;
            if (line.empty()) {
                continue;
            }
            const std::string::size_type equals = line.find('=');
            if (nul && !isKeywordLine(line)) {
                // Not a keyword with a broken value: bytes that are no text,
                // such as a file of NULs or one saved as UTF-16.
                --lineNumber;
                cause = notText;
                result = LineRead::Failed;
                break;
            }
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
    if (result == LineRead::TooLong) {
        static_assert(MAX_LINE_LENGTH == 9999, "the limit the cause names");
        cause = nul ? notText : "is longer than 9,999 characters";
    }
    if (result != LineRead::End) {
        m_reporter->error(2867, readingDetail(lineNumber, cause));
        ok = false;
    }
    return ok;
}

bool InputFileReader::isKeywordLine(const std::string& line) const {
    const std::string::size_type equals = line.find('=');
    if (equals == std::string::npos || equals == 0) {
        return false;
    }
    const std::string key = line.substr(0, equals);
    const std::string named = toUpper(trim(key.substr(0, key.find('\0'))));
    return !named.empty() && m_commands.findKeyword(toCommon(named)) != nullptr;
}

bool InputFileReader::readXml(const Common::string& fileName) {
    Common::shared_ptr<Common::XMLElement> root(new Common::XMLElement(Common::string("null")));
    std::string text;
    std::vector<std::size_t> lineStarts;
    std::int32_t lineCount = 0;
    bool tooLarge = false;
    if (!readJoinedLines(fileName, text, lineStarts, lineCount, tooLarge)) {
        m_reporter->error(2867, readingDetail(lineCount, tooLarge ? "would make the script larger than 16 MiB "
                                                                    "(16,777,216 bytes)"
                                                                  : ""));
        return false;
    }
    std::size_t skipped = 0;
    if (startsWithByteOrderMark(text)) {
        skipped = 3;
    }
    // Refused where reading stopped: nothing of a script read in part is applied.
    const auto refuse = [&](std::size_t offset, const std::string& cause) {
        m_reporter->error(2867, readingDetail(lineOf(lineStarts, offset) - 1, cause));
        return false;
    };
    const std::size_t nulAt = text.find('\0');
    if (nulAt != std::string::npos) {
        return refuse(nulAt, notText);
    }
    Common::XMLParser parser;
    Common::XMLParser::Outcome outcome;
    parser.parse(Common::string(text.data() + skipped, text.size() - skipped), root, outcome);
    const std::string unreadable = "cannot be read as XML: ";
    if (!outcome.complete) {
        return refuse(skipped + outcome.offset, unreadable + outcome.problem);
    }
    // A document begins with its declaration, which stays open as the
    // outermost element; any other element open at the end was not closed.
    if (outcome.open.empty()) {
        const std::size_t first = text.find('<', skipped);
        return refuse(first == std::string::npos ? skipped : first,
                      unreadable + "the script does not begin with the XML declaration <?xml version=\"1.0\"?>");
    }
    for (const auto& open : outcome.open) {
        const char first = open.first.c_str()[0];
        if (first != '?' && first != '!') {
            return refuse(skipped + open.second,
                          unreadable + "the element <" + std::string(open.first.c_str()) + "> is not closed");
        }
    }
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
