#include "common/xml.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace Common {

namespace {

bool isWhitespace(char c)
{
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

} // namespace

// ---- XMLElement -------------------------------------------------------------

XMLElement::XMLElement(const string& name)
    : m_name(name)
{
}

XMLElement::~XMLElement()
{
    clear();
}

void XMLElement::clear()
{
    m_name = "";
    m_text = "";
    m_attributes.clear();
    m_children.clear();
}

string XMLElement::name() const
{
    return m_name;
}

string XMLElement::text() const
{
    return m_text;
}

void XMLElement::setName(const string& name)
{
    m_name = name;
}

void XMLElement::setText(const string& text)
{
    m_text = text;
}

void XMLElement::setAttribute(const string& name, const string& value)
{
    m_attributes.insert(pair<string, string>(name, value));
}

string XMLElement::getAttribute(const string& name) const
{
    AttributeMap::const_iterator found = m_attributes.find(name);
    if (found == m_attributes.end())
        return string();
    return found->second;
}

int XMLElement::removeAttribute(const string& name)
{
    return m_attributes.erase(name) != 0 ? 1 : 0;
}

XMLElement::AttributeIterator XMLElement::attributesBegin()
{
    return m_attributes.begin();
}

XMLElement::AttributeIterator XMLElement::attributesEnd()
{
    return m_attributes.end();
}

void XMLElement::addChild(const shared_ptr<XMLElement>& element)
{
    m_children.push_back(element);
}

void XMLElement::removeChild(const shared_ptr<XMLElement>& element)
{
    ChildIterator it = m_children.begin();
    while (it != m_children.end()) {
        if (it->get() == element.get())
            it = m_children.erase(it);
        else
            ++it;
    }
}

XMLElement::ChildIterator XMLElement::childrenBegin()
{
    return m_children.begin();
}

XMLElement::ChildIterator XMLElement::childrenEnd()
{
    return m_children.end();
}

shared_ptr<XMLElement> XMLElement::findChild(const string& name)
{
    for (ChildIterator it = m_children.begin(); it != m_children.end(); ++it) {
        const shared_ptr<XMLElement>& child = *it;
        if (child.get() != nullptr && child->m_name == name)
            return child;
    }
    return shared_ptr<XMLElement>(new XMLElement());
}

void XMLElement::adoptAttributes(const std::vector<std::pair<string, string> >& attributes)
{
    // Positions are sorted, not the strings, which would be copied at every
    // move. Stable, so the entries of one name stay in document order and the
    // last of each run is the one that counts.
    std::vector<std::size_t> order(attributes.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&attributes](std::size_t a, std::size_t b) {
        return attributes[a].first < attributes[b].first;
    });
    for (std::size_t i = 0; i < order.size(); ++i) {
        const std::pair<string, string>& entry = attributes[order[i]];
        if (i + 1 < order.size() && attributes[order[i + 1]].first == entry.first)
            continue;
        if (!m_attributes.appendLast(pair<string, string>(entry.first, entry.second)))
            setAttribute(entry.first, entry.second);
    }
}

// ---- XMLParser --------------------------------------------------------------

// The reading position in the text; every access is tested against n.
struct XMLParser::Cursor {
    const char* s;
    std::size_t n;
    std::size_t p;

    bool atEnd() const { return p >= n; }
    char here() const { return s[p]; }
    string slice(std::size_t from, std::size_t to) const
    {
        return to > from ? string(s + from, to - from) : string();
    }
};

void XMLParser::parse(const string& text, const shared_ptr<XMLElement>& root)
{
    Outcome ignored;
    parse(text, root, ignored);
}

void XMLParser::parse(const string& text, const shared_ptr<XMLElement>& root, Outcome& outcome)
{
    outcome = Outcome();
    if (root.get() == nullptr)
        return;
    root->clear();
    Cursor in = { text.c_str(), text.length(), 0 };
    parseElements(in, *root, outcome);
}

namespace {

// The character a predefined entity name stands for, or 0.
char predefinedEntity(const char* name, std::size_t length)
{
    static const struct {
        const char* name;
        char character;
    } entities[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    for (const auto& entity : entities)
        if (std::strlen(entity.name) == length && std::memcmp(entity.name, name, length) == 0)
            return entity.character;
    return 0;
}

// The code point of "#NN" or "#xHH"; false for anything else, for 0, for a
// surrogate and for a value beyond Unicode.
bool numericReference(const char* body, std::size_t length, std::uint32_t& code)
{
    if (length < 2 || body[0] != '#')
        return false;
    std::size_t i = 1;
    unsigned base = 10;
    if (body[1] == 'x' || body[1] == 'X') {
        base = 16;
        i = 2;
    }
    if (i == length)
        return false;
    std::uint32_t value = 0;
    for (; i < length; ++i) {
        const char c = body[i];
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return false;
        value = value * base + digit;
        if (value > 0x10FFFF)
            return false;
    }
    if (value == 0 || (value >= 0xD800 && value <= 0xDFFF))
        return false;
    code = value;
    return true;
}

void appendUtf8(std::string& out, std::uint32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

} // namespace

// A reference that is none of those it decodes (an unknown name, no ";", a
// bad number) stays as written: the reader is lenient, not strict.
string XMLParser::decodeEntities(const char* text, std::size_t length)
{
    if (length == 0)
        return string();
    if (std::memchr(text, '&', length) == nullptr)
        return string(text, length);
    // Longer than any reference this reader knows: "#x10FFFF" and a few zeros.
    const std::size_t longestBody = 16;
    std::string out;
    out.reserve(length);
    std::size_t i = 0;
    while (i < length) {
        const char c = text[i];
        if (c != '&') {
            out += c;
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        while (end < length && end - i - 1 <= longestBody && text[end] != ';' && text[end] != '&')
            ++end;
        if (end < length && text[end] == ';') {
            const char* body = text + i + 1;
            const std::size_t bodyLength = end - i - 1;
            const char named = predefinedEntity(body, bodyLength);
            std::uint32_t code = 0;
            if (named != 0) {
                out += named;
                i = end + 1;
                continue;
            }
            if (numericReference(body, bodyLength, code)) {
                appendUtf8(out, code);
                i = end + 1;
                continue;
            }
        }
        out += c;
        ++i;
    }
    return string(out.data(), out.size());
}

void XMLParser::skipWhitespace(Cursor& in)
{
    while (!in.atEnd() && isWhitespace(in.here()))
        ++in.p;
}

bool XMLParser::commentStarts(const Cursor& in)
{
    return in.n - in.p >= 4 && in.s[in.p] == '<' && in.s[in.p + 1] == '!' &&
           in.s[in.p + 2] == '-' && in.s[in.p + 3] == '-';
}

bool XMLParser::skipComment(Cursor& in)
{
    // A comment ends at the first "-->": a ">" or a "-" inside it (a size
    // written "> 100", a date) is part of the comment.
    for (std::size_t q = in.p + 4; q + 2 < in.n; ++q) {
        if (in.s[q] == '-' && in.s[q + 1] == '-' && in.s[q + 2] == '>') {
            in.p = q + 3;
            return true;
        }
    }
    // No end: the comment runs to the end of the text.
    in.p = in.n;
    return false;
}

string XMLParser::parseTagName(Cursor& in, bool& endTag)
{
    endTag = false;
    skipWhitespace(in);
    if (in.atEnd() || in.here() != '<')
        return string();
    ++in.p;
    if (!in.atEnd() && in.here() == '/') {
        ++in.p;
        endTag = true;
    }
    const std::size_t start = in.p;
    while (!in.atEnd() && in.here() != '>' && in.here() != '/' && !isWhitespace(in.here()))
        ++in.p;
    const string name = in.slice(start, in.p);
    return endTag ? string("/") + name : name;
}

void XMLParser::parseAttribute(Cursor& in, string& name, string& value)
{
    skipWhitespace(in);
    const std::size_t start = in.p;
    bool inSingle = false;
    bool inDouble = false;
    // The token's first character is never taken as a quote; inside one kind
    // of quotes the other kind is an ordinary character.
    while (!in.atEnd()) {
        ++in.p;
        if (in.atEnd())
            break;
        const char c = in.here();
        if (c == '\'' && !inDouble)
            inSingle = !inSingle;
        else if (c == '"' && !inSingle)
            inDouble = !inDouble;
        else if (!inSingle && !inDouble && (c == '>' || c == '/' || isWhitespace(c)))
            break;
    }
    const std::size_t end = in.p;
    skipWhitespace(in);

    std::size_t equals = start;
    while (equals < end && in.s[equals] != '=')
        ++equals;
    // The value lies between the token's first quote and its last character,
    // and never outside the token.
    std::size_t valueStart;
    if (equals < end) {
        name = in.slice(start, equals);
        valueStart = equals + 2;
    } else {
        name = in.slice(start, end);
        valueStart = start + 1;
    }
    value = end > valueStart + 1 ? decodeEntities(in.s + valueStart, end - 1 - valueStart) : string();
}

void XMLParser::parseAttributes(Cursor& in, Attributes& attributes)
{
    skipWhitespace(in);
    while (!in.atEnd() && in.here() != '>' && in.here() != '/') {
        string name;
        string value;
        parseAttribute(in, name, value);
        attributes.push_back(std::make_pair(name, value));
    }
    if (!in.atEnd())
        ++in.p;
}

string XMLParser::parseText(Cursor& in)
{
    const std::size_t start = in.p;
    while (!in.atEnd() && in.here() != '<')
        ++in.p;
    return decodeEntities(in.s + start, in.p - start);
}

void XMLParser::parseElements(Cursor& in, XMLElement& root, Outcome& outcome)
{
    if (in.n == 0)
        return;
    // Open elements, innermost first, and the offsets of their start tags.
    list<shared_ptr<XMLElement> > open;
    std::vector<std::size_t> openAt;
    std::size_t depth = 0;
    shared_ptr<XMLElement> current;
    const auto stop = [&outcome](std::size_t offset, const char* problem) {
        outcome.complete = false;
        outcome.offset = offset;
        outcome.problem = problem;
    };

    for (;;) {
        skipWhitespace(in);
        while (commentStarts(in)) {
            const std::size_t commentAt = in.p;
            if (!skipComment(in)) {
                stop(commentAt, "a comment that is not closed");
                return;
            }
            skipWhitespace(in);
        }
        // Blanks and comments after the last tag end the text as its last
        // tag would: a file saved with a blank or a comment at its end is
        // read whole.
        if (in.atEnd())
            break;

        const std::size_t tagAt = in.p;
        bool endTag = false;
        const string tag = parseTagName(in, endTag);
        if (tag.empty()) {
            stop(tagAt, in.s[tagAt] == '<' ? "a tag without a name" : "text outside an element");
            return;
        }

        Attributes attributes;
        parseAttributes(in, attributes);

        bool selfClosed = false;
        if (!in.atEnd() && in.here() == '>') {
            selfClosed = true;
            ++in.p;
        }

        if (endTag) {
            // A surplus end tag has nothing to close: the text is not followed.
            // A declaration ("<?xml ...?>") is read as an element but is
            // none, so no end tag closes it.
            if (depth == 0 || (*open.begin())->m_name.c_str()[0] == '?') {
                stop(tagAt, "an end tag with no element open");
                return;
            }
            current = *open.begin();
            open.pop_front();
            openAt.pop_back();
            --depth;
            if (depth != 0)
                current = *open.begin();
        } else {
            shared_ptr<XMLElement> element(new XMLElement(tag));
            element->m_text = parseText(in);
            element->adoptAttributes(attributes);
            if (!selfClosed) {
                if (depth == MaxDepth) {
                    static_assert(MaxDepth == 1000, "the depth the problem names");
                    stop(tagAt, "elements nested more than 1000 deep");
                    return;
                }
                open.insert(open.begin(), element);
                openAt.push_back(tagAt);
                ++depth;
            }
            if (current.get() != nullptr)
                current->addChild(element);
            if (!selfClosed)
                current = element;
        }

        if (in.atEnd())
            break;
    }

    if (current.get() != nullptr) {
        root.m_name = current->m_name;
        root.m_text = current->m_text;
        root.m_attributes = current->m_attributes;
        for (XMLElement::ChildIterator it = current->childrenBegin(); it != current->childrenEnd(); ++it)
            root.addChild(*it);
    }
    std::size_t index = openAt.size();
    for (list<shared_ptr<XMLElement> >::iterator it = open.begin(); it != open.end(); ++it)
        outcome.open.push_back(std::make_pair((*it)->m_name, openAt[--index]));
    std::reverse(outcome.open.begin(), outcome.open.end());
}

} // namespace Common
