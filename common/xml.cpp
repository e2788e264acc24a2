#include "common/xml.h"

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
    if (root.get() == nullptr)
        return;
    root->clear();
    Cursor in = { text.c_str(), text.length(), 0 };
    parseElements(in, *root);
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

void XMLParser::skipComment(Cursor& in)
{
    std::size_t q = in.p + 4;
    // A stopping position needs two characters after it.
    while (q + 2 < in.n && in.s[q] != '-' && in.s[q + 1] != '-' && in.s[q + 2] != '>')
        ++q;
    if (q + 2 >= in.n) {
        // No end: the comment runs to the end of the text.
        in.p = in.n;
        return;
    }
    while (q < in.n && in.s[q] != '>')
        ++q;
    in.p = q < in.n ? q + 1 : in.n;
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
    value = end > valueStart ? in.slice(valueStart, end - 1) : string();
}

void XMLParser::parseAttributes(Cursor& in, Attributes& attributes)
{
    skipWhitespace(in);
    while (!in.atEnd() && in.here() != '>' && in.here() != '/') {
        string name;
        string value;
        parseAttribute(in, name, value);
        attributes.insert(pair<string, string>(name, value));
    }
    if (!in.atEnd())
        ++in.p;
}

string XMLParser::parseText(Cursor& in)
{
    const std::size_t start = in.p;
    while (!in.atEnd() && in.here() != '<')
        ++in.p;
    return in.slice(start, in.p);
}

void XMLParser::parseElements(Cursor& in, XMLElement& root)
{
    if (in.n == 0)
        return;
    // Open elements, innermost first.
    list<shared_ptr<XMLElement> > open;
    std::size_t depth = 0;
    shared_ptr<XMLElement> current;

    for (;;) {
        skipWhitespace(in);
        while (commentStarts(in)) {
            skipComment(in);
            skipWhitespace(in);
        }

        bool endTag = false;
        const string tag = parseTagName(in, endTag);
        if (tag.empty())
            return;

        Attributes attributes;
        parseAttributes(in, attributes);

        bool selfClosed = false;
        if (!in.atEnd() && in.here() == '>') {
            selfClosed = true;
            ++in.p;
        }

        if (endTag) {
            // A surplus end tag has nothing to close: the text is not followed.
            if (depth == 0)
                return;
            current = *open.begin();
            open.pop_front();
            --depth;
            if (depth != 0)
                current = *open.begin();
        } else {
            shared_ptr<XMLElement> element(new XMLElement(tag));
            element->m_text = parseText(in);
            for (Attributes::iterator it = attributes.begin(); it != attributes.end(); ++it)
                element->setAttribute(it->first, it->second);
            if (!selfClosed) {
                if (depth == MaxDepth)
                    return;
                open.insert(open.begin(), element);
                ++depth;
            }
            if (current.get() != nullptr)
                current->addChild(element);
            if (!selfClosed)
                current = element;
        }

        if (in.atEnd()) {
            if (current.get() != nullptr) {
                root.m_name = current->m_name;
                root.m_text = current->m_text;
                for (XMLElement::AttributeIterator it = current->attributesBegin();
                     it != current->attributesEnd(); ++it)
                    root.setAttribute(it->first, it->second);
                for (XMLElement::ChildIterator it = current->childrenBegin();
                     it != current->childrenEnd(); ++it)
                    root.addChild(*it);
            }
            return;
        }
    }
}

} // namespace Common
