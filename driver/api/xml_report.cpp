/*
 * Walks the objects below a starting point and writes them as an indented XML report into a
 * caller's buffer. walkSubtree drives the traversal through getChild, which may run discoveries on
 * the way, and calls a visitor on entering and leaving each object. The report's visitor turns
 * those paired calls into a tree of elements, and only the finished tree is turned into text. The
 * text is then cut to the room the caller has.
 */
#include "driver/api/xml_report.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <list>
#include <sstream>
#include <string>
#include <vector>

#include "common/shared_ptr.h"
#include "driver/api/class_tables.h"

// Visits an object before its children and calls leaveObject after them, so the calls nest. With a
// null visitor the walk still calls getChild on every level, which is enough to trigger discovery.
void walkSubtree(DexmoAPIInterface* start, std::uint32_t classFilter, ApiHandlerOperation* visitor) {
    // Zeroed because the read's status is not checked: if it fails, the class code is 0.
    _DEXMO_OBJECT_INFO info = {};
    std::uint32_t size = sizeof info;
    start->read(DX_READ_OBJECT_INFO, 0, &info, &size);
    std::uint32_t classCode = info.classCode;
    if (visitor != nullptr) {
        visitor->enterObject(start->handle(), classFilter == 0 || classFilter == classCode);
    }
    if (const std::vector<ClassRelation>* children = relationList(classCode)) {
        for (const ClassRelation& child : *children) {
            std::uint32_t childClass = child.childClass;
            // Prunes branches by class: a child class is entered only if it is the filter itself
            // or isReachable connects the two. Filter 0 enters them all.
            if (classFilter != 0 && classFilter != childClass && !isReachable(classFilter, childClass)) {
                continue;
            }
            for (std::uint32_t index = 0;; ++index) {
                DexmoHandle handle = nullptr;
                DexmoStatus result = start->getChild(childClass, index, &handle, 0, 0);
                if (result == kDXSInfoNoErr && handle != nullptr) {
                    walkSubtree(DexmoAPIInterface::fromHandle(handle), classFilter, visitor);
                }
                // A skipped child leaves a gap, not the end of the list. For the statuses good,
                // skipped, good, no more, the objects at 0 and 2 are walked and index 3 ends the
                // loop.
                if (result != kDXSInfoNoErr && result != kDXSErrSkipped) {
                    break;
                }
            }
        }
    }
    if (visitor != nullptr) {
        visitor->leaveObject();
    }
}

namespace {

struct ReportElement {
    std::string name;
    std::string text;
    std::string closingName;
    std::list<Common::shared_ptr<ReportElement>> children;
};

struct ReportDocument {
    std::string declaration = "version='1.0' encoding='UTF-8'";
    Common::shared_ptr<ReportElement> root;
    std::list<std::string> processingInstructions;
};

// Text without markup characters is returned unchanged; a<b becomes <![CDATA[a<b]]>.
std::string escape(const std::string& text) {
    if (text.find_first_of("<&>'\"") == std::string::npos) {
        return text;
    }
    return "<![CDATA[" + text + "]]>";
}

class AppendXmlContent : public ApiHandlerOperation {
public:
    AppendXmlContent(DexmoReportFormatter formatter, const Common::shared_ptr<ReportElement>& report)
        : formatter_(formatter) {
        // The last entry of the stack is the element now open. Starting with the report element
        // gives the first object a parent.
        stack_.push_back(report);
    }

    void enterObject(DexmoHandle object, bool matches) override {
        _DEXMO_OBJECT_INFO info = {};
        std::uint32_t size = sizeof info;
        DexmoAPIInterface::fromHandle(object)->read(DX_READ_OBJECT_INFO, 0, &info, &size);
        std::string item;
        if (formatter_ != nullptr && matches) {
            char text[1024] = {};
            // The formatter is given no length, so its text must fit in 1024 bytes with the
            // terminator.
            formatter_(object, text);
            text[sizeof text - 1] = '\0';
            item = text;
        } else {
            char text[64];
            // Prints the low 32 bits of the handle, padded to 16 digits: 0x7F0012345678 gives
            // 0x0000000012345678.
            std::snprintf(text, sizeof text, "0x%016X 0x%02X",
                          static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(object) & 0xFFFFFFFFu), info.flags);
            item = text;
        }
        Common::shared_ptr<ReportElement> element(new ReportElement);
        element->name = className(info.classCode);
        element->text = escape(item);
        element->closingName = element->name;
        stack_.back()->children.push_back(element);
        stack_.push_back(element);
    }

    // Drops only the stack's reference; the parent's list keeps the element alive.
    void leaveObject() override { stack_.pop_back(); }

private:
    DexmoReportFormatter formatter_;
    std::vector<Common::shared_ptr<ReportElement>> stack_;
};

// An element without children takes one line. Otherwise the children come first, three blanks
// deeper, and the element's own text follows them.
void writeElement(std::ostream& out, const ReportElement& element, std::size_t indent) {
    std::string blanks(indent, ' ');
    out << blanks << "<" << element.name << ">";
    if (!element.children.empty()) {
        out << "\n";
        for (const Common::shared_ptr<ReportElement>& child : element.children) {
            writeElement(out, *child, indent + 3);
        }
        out << blanks;
        if (!element.text.empty()) {
            out << element.text << "\n" << blanks;
        }
    } else {
        out << element.text;
    }
    out << "</" << element.closingName << ">\n";
}

}  // namespace

DexmoStatus DexmoAPIInterface::writeXmlReport(DexmoAPIInterface* object, std::uint32_t classFilter, void* buffer,
                                              std::uint32_t* size) {
    if (buffer == nullptr || size == nullptr) {
        return kDXSErrInvalidParameter;
    }
    _DEXMO_XML_REPORT_REQUEST request;
    // The request lies at the start of the caller's buffer, while the report goes to the separate
    // address in its text field.
    std::memcpy(&request, buffer, sizeof request);
    if (request.text == nullptr) {
        return kDXSErrInvalidParameter;
    }

    ReportDocument document;
    document.root = Common::shared_ptr<ReportElement>(new ReportElement);
    document.root->name = "Report";
    document.root->closingName = "Report";
    AppendXmlContent visitor(request.formatter, document.root);
    walkSubtree(object, classFilter, &visitor);

    std::ostringstream out;
    out << "<?xml " << document.declaration << "?>\n";
    for (const std::string& instruction : document.processingInstructions) {
        out << "<?" << instruction << "?>\n";
    }
    writeElement(out, *document.root, 0);
    // The NUL marks where the copied text ends; it and the newline still count in the size
    // reported.
    out << '\0' << '\n';
    const std::string produced = out.str();

    // *size must be at least 8 on entry, or this unsigned subtraction wraps.
    std::uint32_t room = *size - 8;
    *size = room;
    std::size_t textLength = produced.find('\0');
    // One byte of the room is kept for the terminator. An incoming size of 60 leaves 52, so at
    // most 51 characters are copied.
    std::size_t copied = room == 0 ? 0 : std::min<std::size_t>(textLength, room - 1);
    if (room != 0) {
        std::memcpy(request.text, produced.data(), copied);
        request.text[copied] = '\0';
    }
    std::uint32_t held = static_cast<std::uint32_t>(produced.size());
    // A report of 100 characters has held at 102 and needs room for 103, an incoming size of 111.
    // With less, the caller gets the text that was copied, and *size stays at the room, not at the
    // size needed.
    if (room >= held + 1) {
        *size = held;
        return kDXSInfoNoErr;
    }
    return kDXSInfoBufferTooSmall;
}
