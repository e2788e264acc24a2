#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "common/list.h"
#include "common/map.h"
#include "common/shared_ptr.h"
#include "common/string.h"

namespace Common {

// One element of a parsed XML text: its tag name, the text that follows its
// start tag, its attributes and its child elements.
class XMLElement {
public:
    typedef map<string, string> AttributeMap;
    typedef list<shared_ptr<XMLElement> > ChildList;
    typedef AttributeMap::iterator AttributeIterator;
    typedef ChildList::iterator ChildIterator;

    explicit XMLElement(const string& name = string("null"));
    ~XMLElement();

    string name() const;
    string text() const;
    void setName(const string& name);
    void setText(const string& text);

    void setAttribute(const string& name, const string& value);
    // A copy of the value; empty when the attribute is absent.
    string getAttribute(const string& name) const;
    // 1 when removed, 0 when absent.
    int removeAttribute(const string& name);
    AttributeIterator attributesBegin();
    AttributeIterator attributesEnd();

    void addChild(const shared_ptr<XMLElement>& element);
    // Removes every entry that refers to that same element object.
    void removeChild(const shared_ptr<XMLElement>& element);
    ChildIterator childrenBegin();
    ChildIterator childrenEnd();

    // The first child with exactly that name; when there is none, a new
    // element named "null" that belongs to no tree (never an empty pointer).
    shared_ptr<XMLElement> findChild(const string& name);

private:
    friend class XMLParser;

    // Name and text become empty; attributes and children are removed.
    void clear();
    // Sets the attributes read from a tag on an element that has none yet,
    // the last of a repeated name winning, in time that grows with their
    // number times its logarithm (one setAttribute each would be quadratic).
    void adoptAttributes(const std::vector<std::pair<string, string> >& attributes);

    string m_name;
    string m_text;
    AttributeMap m_attributes;
    ChildList m_children;
};

// A lenient one-pass reader of an XML text held in memory: elements,
// attributes with quoted values, element text and comments. Element texts and
// attribute values have the five predefined entities (&amp; &lt; &gt; &quot;
// &apos;) and numeric character references (&#NN; &#xHH;) decoded. It reports
// no errors: text it cannot follow leaves the root empty or partly filled.
class XMLParser {
public:
    // Open elements deeper than this end the reading with an empty root.
    static constexpr std::size_t MaxDepth = 1000;

    // How far a reading followed the text, for a caller that must tell a
    // document from text it could not read.
    struct Outcome {
        // False when the reading stopped before the end of the text; offset
        // is where, problem says why.
        bool complete = true;
        std::size_t offset = 0;
        const char* problem = "";
        // The elements still open when the text ended, outermost first, each
        // with the offset of its start tag (a declaration is never closed).
        std::vector<std::pair<string, std::size_t> > open;
    };

    // Empties the root, then reads the text into it.
    void parse(const string& text, const shared_ptr<XMLElement>& root);
    void parse(const string& text, const shared_ptr<XMLElement>& root, Outcome& outcome);

private:
    struct Cursor;
    // In document order, as read; a repeated name may appear more than once.
    typedef std::vector<std::pair<string, string> > Attributes;

    static void parseElements(Cursor& in, XMLElement& root, Outcome& outcome);
    static string parseTagName(Cursor& in, bool& endTag);
    static void parseAttributes(Cursor& in, Attributes& attributes);
    static void parseAttribute(Cursor& in, string& name, string& value);
    static string parseText(Cursor& in);
    static string decodeEntities(const char* text, std::size_t length);
    static bool commentStarts(const Cursor& in);
    // False when the comment has no end: the reading is then at the end.
    static bool skipComment(Cursor& in);
    static void skipWhitespace(Cursor& in);
};

} // namespace Common
