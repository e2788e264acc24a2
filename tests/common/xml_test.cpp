/*
 * Checks an XML reader that fills an element tree, and the tree's own attribute and child
 * operations. Many tests go through parse(), which hands a fresh root to the reader and returns
 * it, then look at names, texts, attributes and children; the tests of malformed and unfinished
 * text also read the Outcome. The root handed in is emptied first and then takes over an element
 * of the text, where a declaration counts as an element that holds the document. Text that cannot
 * be followed leaves the root empty.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/xml.h"

namespace XmlTestFile {

using Common::shared_ptr;
using Common::string;
using Common::XMLElement;
using Common::XMLParser;

namespace {

// Building the string from data and size keeps NUL bytes in the text. No Outcome is asked for, so
// a failed read shows up here only as an empty root.
shared_ptr<XMLElement> parse(const std::string& text)
{
    shared_ptr<XMLElement> root(new XMLElement());
    XMLParser().parse(string(text.data(), text.size()), root);
    return root;
}

std::size_t childCount(XMLElement& element)
{
    std::size_t n = 0;
    for (XMLElement::ChildIterator it = element.childrenBegin(); it != element.childrenEnd(); ++it)
        ++n;
    return n;
}

std::size_t childCount(const shared_ptr<XMLElement>& element)
{
    return childCount(*element);
}

// Needs at least one child: the begin iterator is dereferenced without a check.
shared_ptr<XMLElement> firstChild(const shared_ptr<XMLElement>& element)
{
    return *element->childrenBegin();
}

bool isEmptyRoot(const shared_ptr<XMLElement>& root)
{
    return root->name().empty() && root->text().empty() &&
           root->attributesBegin() == root->attributesEnd() && childCount(root) == 0;
}

std::string str(const string& s)
{
    return std::string(s.c_str(), s.length());
}

} // namespace

TEST(XMLParser, DeclarationThenConfigDocumentNestsTheDocumentUnderTheDeclaration)
{
    shared_ptr<XMLElement> root =
        parse("<?xml version=\"1.0\"?><Config.document><A>1</A></Config.document>");

    // The declaration is read as an element that no end tag closes, so the document becomes its
    // child and the root is named "?xml".
    EXPECT_EQ("?xml", str(root->name()));
    ASSERT_EQ(1u, childCount(root));
    shared_ptr<XMLElement> document = root->findChild("Config.document");
    EXPECT_EQ(firstChild(root).get(), document.get());
    ASSERT_EQ(1u, childCount(document));
    shared_ptr<XMLElement> a = firstChild(document);
    EXPECT_EQ("A", str(a->name()));
    EXPECT_EQ("1", str(a->text()));
    EXPECT_EQ(0u, childCount(a));
}

TEST(XMLParser, WithoutDeclarationTheRootTakesTheTopElement)
{
    shared_ptr<XMLElement> root = parse("<Config.document><A>1</A><B ID=\"7\">x y</B></Config.document>");

    EXPECT_EQ("Config.document", str(root->name()));
    ASSERT_EQ(2u, childCount(root));
    EXPECT_EQ("1", str(root->findChild("A")->text()));
    EXPECT_EQ("x y", str(root->findChild("B")->text()));
    EXPECT_EQ("7", str(root->findChild("B")->getAttribute("ID")));
}

TEST(XMLParser, ScriptShapedDocumentWithCommentsAndLineIndentation)
{
    shared_ptr<XMLElement> root = parse(
        "<!-- written by hand --><?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "  <!-- top --> <Config.document>\t<!-- first --><Action>Configure</Action>"
        "  <Controller ID=\"SLOT 1\">x</Controller>  </Config.document>");

    ASSERT_EQ("?xml", str(root->name()));
    shared_ptr<XMLElement> document = root->findChild("Config.document");
    ASSERT_EQ("Config.document", str(document->name()));
    // Exactly two children: the comments and the blanks between tags add none.
    ASSERT_EQ(2u, childCount(document));
    EXPECT_EQ("Configure", str(document->findChild("Action")->text()));
    EXPECT_EQ("SLOT 1", str(document->findChild("Controller")->getAttribute("ID")));
}

TEST(XMLParser, SelfClosedTagKeepsQuotedAttributes)
{
    // Inside quotes a slash, a > and the other kind of quote are plain characters, so none of them
    // ends the tag or the value.
    shared_ptr<XMLElement> root =
        parse("<r><a x=\"it's a/b > c\" y='say \"hi\"' x2=\"&amp;\"/><b/></r>");

    ASSERT_EQ(2u, childCount(root));
    shared_ptr<XMLElement> a = firstChild(root);
    EXPECT_EQ("a", str(a->name()));
    EXPECT_EQ(0u, childCount(a));
    EXPECT_EQ("it's a/b > c", str(a->getAttribute("x")));
    EXPECT_EQ("say \"hi\"", str(a->getAttribute("y")));
    EXPECT_EQ("&", str(a->getAttribute("x2")));
    EXPECT_EQ("b", str(root->findChild("b")->name()));
}

TEST(XMLParser, EntitiesAreDecodedInTextAndAttributeValues)
{
    // Decimal 65 is A, hex 42 is B, and a capital X is taken too (43 is C). In the text, e9
    // becomes the two bytes C3 A9 and 20AC the three bytes E2 82 AC.
    shared_ptr<XMLElement> root = parse("<r><a n=\"&lt;&amp;&gt;&quot;&apos;\">&lt;&amp;&gt;&quot;&apos;</a>"
                                        "<b n=\"&#65;&#x42;&#X43;\">&#97;&#x62;&#xe9;&#x20AC;</b></r>");
    shared_ptr<XMLElement> a = root->findChild("a");
    EXPECT_EQ("<&>\"'", str(a->getAttribute("n")));
    EXPECT_EQ("<&>\"'", str(a->text()));
    shared_ptr<XMLElement> b = root->findChild("b");
    EXPECT_EQ("ABC", str(b->getAttribute("n")));
    // Beyond ASCII a character is written in UTF-8.
    EXPECT_EQ("ab\xC3\xA9\xE2\x82\xAC", str(b->text()));
}

TEST(XMLParser, WhatIsNoKnownReferenceStaysAsWritten)
{
    // Among the forms refused are a missing semicolon, an unknown name, no digits, code 0, a stray
    // letter after the digits, a surrogate (D800), a code past 10FFFF and a number too large for
    // 32 bits. Each must come back character for character.
    const char* const texts[] = {"&", "a & b", "&amp", "&unknown;", "&#;", "&#x;", "&#0;", "&#12a;",
                                 "&#xD800;", "&#x110000;", "&#99999999999;", "&;"};
    for (const char* text : texts) {
        shared_ptr<XMLElement> root = parse(std::string("<r><a v=\"") + text + "\">" + text + "</a></r>");
        shared_ptr<XMLElement> a = root->findChild("a");
        EXPECT_EQ(text, str(a->text())) << text;
        EXPECT_EQ(text, str(a->getAttribute("v"))) << text;
    }
    // A reference right after a bare ampersand still counts.
    EXPECT_EQ("&<", str(parse("<a>&&lt;</a>")->text()));
}

TEST(XMLParser, AttributeTokensWithoutQuotesOrEquals)
{
    shared_ptr<XMLElement> root = parse("<r><a k=v1 flag n= m=x/></r>");
    shared_ptr<XMLElement> a = firstChild(root);

    // The first and last characters of a value stand where the quotes would.
    EXPECT_EQ("", str(a->getAttribute("k")));
    // Without an equals sign the whole token serves as name and as value: "flag" loses its f and g
    // and leaves "la". In k=v1 the value has only two characters, so nothing is left.
    EXPECT_EQ("la", str(a->getAttribute("flag")));
    EXPECT_EQ("", str(a->getAttribute("n")));
    EXPECT_EQ("", str(a->getAttribute("m")));
    // An absent attribute also reads as "", so the count is what shows that all four were stored.
    std::size_t count = 0;
    for (XMLElement::AttributeIterator it = a->attributesBegin(); it != a->attributesEnd(); ++it)
        ++count;
    EXPECT_EQ(4u, count);
}

TEST(XMLParser, RepeatedAttributeKeepsTheLastValue)
{
    shared_ptr<XMLElement> root = parse("<r a=\"1\" c=\"x\" a=\"2\" b=\"y\" a=\"3\"><s z=\"1\" y=\"2\" z=\"3\"/></r>");
    EXPECT_EQ("3", str(root->getAttribute("a")));
    std::string seen;
    for (XMLElement::AttributeIterator it = root->attributesBegin(); it != root->attributesEnd(); ++it)
        seen += str(it->first) + "=" + str(it->second) + ";";
    // In name order, each name once.
    EXPECT_EQ("a=3;b=y;c=x;", seen);
    seen.clear();
    shared_ptr<XMLElement> s = root->findChild("s");
    for (XMLElement::AttributeIterator it = s->attributesBegin(); it != s->attributesEnd(); ++it)
        seen += str(it->first) + "=" + str(it->second) + ";";
    EXPECT_EQ("y=2;z=3;", seen);
    // An element set up by the parser still takes attributes one at a time.
    s->setAttribute("a", "0");
    EXPECT_EQ("0", str(s->getAttribute("a")));
    EXPECT_EQ("3", str(s->getAttribute("z")));
}

TEST(XMLParser, EndTagNamesAreNotCompared)
{
    // An end tag closes the innermost open element whatever its name: the one written for c closes
    // b, so d becomes a child of a, beside b.
    shared_ptr<XMLElement> root = parse("<a><b>t</c><d>u</d></a>");

    EXPECT_EQ("a", str(root->name()));
    ASSERT_EQ(2u, childCount(root));
    EXPECT_EQ("t", str(root->findChild("b")->text()));
    EXPECT_EQ("u", str(root->findChild("d")->text()));
}

TEST(XMLParser, ParseEmptiesARootThatWasInUse)
{
    shared_ptr<XMLElement> root(new XMLElement("old"));
    root->setText("text");
    root->setAttribute("k", "v");
    root->addChild(shared_ptr<XMLElement>(new XMLElement("child")));

    // A self-closed top element leaves the root empty, so what is checked is that the old name,
    // text, attribute and child are gone.
    XMLParser().parse("<new/>", root);

    EXPECT_TRUE(isEmptyRoot(root));
}

// Text the reader cannot follow ends the reading with an empty root: no
// crash, no read beyond the text, no endless loop. The outcome says where the
// reading stopped and why.
TEST(XMLParser, MalformedTextEndsWithAnEmptyRoot)
{
    // Far more levels than the limit allows, so reading must stop early. Each opening tag is 3
    // characters, so the first one past the limit starts at 3 * MaxDepth.
    std::string nested;
    for (int i = 0; i < 100000; ++i)
        nested += "<a>";
    // offset is where the offending piece starts, counted from 0. In the stray text case 3 + 3 + 1
    // + 4 characters come before the u, giving 11. After the declaration 7 + 3 + 4 gives 14, the
    // second end tag of a: it is refused because an end tag does not close the declaration.
    const struct {
        const char* what;
        std::string text;
        std::size_t offset;
        const char* problem;
    } cases[] = {
        {"text with no tag", "hello", 0, "text outside an element"},
        {"stray text after an end tag", "<a><b>t</b>u</a>", 11, "text outside an element"},
        {"end tag with nothing open", "</a>", 0, "an end tag with no element open"},
        {"surplus end tag", "<a>t</a></b>", 8, "an end tag with no element open"},
        {"surplus end tag after a declaration", "<?xml?><a></a></a></b>", 14, "an end tag with no element open"},
        {"unterminated comment", "<!-- no end", 0, "a comment that is not closed"},
        {"comment cut short near the end", "<a/> <!--x-", 5, "a comment that is not closed"},
        {"comment ended by a lone \">\"", "<!-- a > b", 0, "a comment that is not closed"},
        {"bare comment opener", "<!--", 0, "a comment that is not closed"},
        {"lone angle bracket", "<", 0, "a tag without a name"},
        {"empty tag name", "<>t</>", 0, "a tag without a name"},
        {"nesting too deep", nested, 3 * XMLParser::MaxDepth, "elements nested more than 1000 deep"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        shared_ptr<XMLElement> root(new XMLElement());
        XMLParser::Outcome outcome;
        XMLParser().parse(string(c.text.data(), c.text.size()), root, outcome);
        EXPECT_TRUE(isEmptyRoot(root));
        EXPECT_FALSE(outcome.complete);
        EXPECT_EQ(c.offset, outcome.offset);
        EXPECT_STREQ(c.problem, outcome.problem);
    }
}

// Text read to its end: an empty one, one of blanks, a lone self-closed
// element; blanks and comments after the last tag end the text as the tag
// would. The elements left open are named, outermost first.
TEST(XMLParser, TextReadToItsEndNamesWhatIsLeftOpen)
{
    // open pairs a name with the offset of its start tag. With no blank after it, the
    // declaration's name takes in the closing question mark, giving "?xml?". In that last case a,
    // at offset 7, is still open when the text ends, so the root is a itself and not the
    // declaration.
    const struct {
        const char* text;
        const char* root;
        std::vector<std::pair<std::string, std::size_t> > open;
    } cases[] = {
        {"", "", {}},
        {" \t\r\n", "", {}},
        {"<a/>", "", {}},
        {"<a>t</a> ", "a", {}},
        {"<a>t</a> <!-- end --> ", "a", {}},
        {"<!-- a > b -- c --><a>t</a>", "a", {}},
        {"<?xml version=\"1.0\"?><a></a>", "?xml", {{"?xml", 0}}},
        {"<?xml?><a><b></b>", "a", {{"?xml?", 0}, {"a", 7}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        shared_ptr<XMLElement> root(new XMLElement());
        XMLParser::Outcome outcome;
        XMLParser().parse(string(c.text), root, outcome);
        EXPECT_TRUE(outcome.complete);
        EXPECT_EQ(c.root, str(root->name()));
        std::vector<std::pair<std::string, std::size_t> > open;
        for (const auto& element : outcome.open)
            open.push_back(std::make_pair(str(element.first), element.second));
        EXPECT_EQ(c.open, open);
    }
}

// Text that stops inside a tag gives the elements read so far; a value cut
// short stays within its token.
TEST(XMLParser, TextCutShortInsideATagGivesThePartialTree)
{
    // A cut value still loses its first and last characters: a double quote followed by abc gives
    // "ab". A quote that is never closed runs to the end of the text, so the single-quoted case
    // takes in everything after the quote but the final character.
    const struct {
        const char* text;
        const char* name;
        const char* attribute;
        const char* value;
    } cases[] = {
        {"<a", "a", "", ""},
        {"<a></a", "a", "", ""},
        {"<?xml version=\"1.0\"", "?xml", "version", "1.0"},
        {"<a x=\"abc", "a", "x", "ab"},
        {"<a x='abc/>t</a>", "a", "x", "abc/>t</a"},
        {"<a x=", "a", "x", ""},
        {"<a x", "a", "x", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        shared_ptr<XMLElement> root = parse(c.text);
        EXPECT_EQ(c.name, str(root->name()));
        EXPECT_EQ(0u, childCount(root));
        EXPECT_EQ(c.value, str(root->getAttribute(c.attribute)));
    }
}

TEST(XMLParser, UnclosedElementsStillGiveThePartialTree)
{
    shared_ptr<XMLElement> root = parse("<?xml?><Config.document><A>1</A>");

    // The document is still open when the text ends, so the root becomes the document with its
    // finished child A, not the declaration above it.
    EXPECT_EQ("Config.document", str(root->name()));
    EXPECT_EQ("1", str(root->findChild("A")->text()));
}

TEST(XMLParser, NestingUpToTheLimitIsRead)
{
    std::string text;
    for (std::size_t i = 0; i < XMLParser::MaxDepth; ++i)
        text += "<a>";
    text += "x";
    for (std::size_t i = 0; i < XMLParser::MaxDepth; ++i)
        text += "</a>";

    shared_ptr<XMLElement> root = parse(text);

    // Starts at 1 because the root is itself the first level; each step down a single child adds
    // one.
    std::size_t depth = 1;
    shared_ptr<XMLElement> element = root;
    while (childCount(element) == 1) {
        element = firstChild(element);
        ++depth;
    }
    EXPECT_EQ(XMLParser::MaxDepth, depth);
    EXPECT_EQ("x", str(element->text()));
}

TEST(XMLParser, EmbeddedNulBytesStayInTheText)
{
    // The start tag's 3 characters, then x, NUL and y, then the end tag's 4 make the 10.
    shared_ptr<XMLElement> root = parse(std::string("<a>x\0y</a>", 10));
    EXPECT_EQ(std::string("x\0y", 3), str(root->text()));
}

TEST(XMLElement, AttributesInNameOrderAndRemoval)
{
    XMLElement e("e");
    e.setAttribute("b", "2");
    e.setAttribute("a", "1");
    e.setAttribute("b", "3");

    std::string seen;
    for (XMLElement::AttributeIterator it = e.attributesBegin(); it != e.attributesEnd(); ++it)
        seen += str(it->first) + "=" + str(it->second) + ";";
    EXPECT_EQ("a=1;b=3;", seen);

    // The answer is the number of attributes removed, so a second removal gives 0.
    EXPECT_EQ(1, e.removeAttribute("a"));
    EXPECT_EQ(0, e.removeAttribute("a"));
    EXPECT_EQ("", str(e.getAttribute("a")));
}

TEST(XMLElement, RemoveChildRemovesEveryEntryOfThatObject)
{
    XMLElement parent("p");
    shared_ptr<XMLElement> x(new XMLElement("x"));
    shared_ptr<XMLElement> twin(new XMLElement("x"));
    parent.addChild(x);
    parent.addChild(twin);
    parent.addChild(x);

    // Children are matched by object, not by name: both entries of x go, while twin, also named
    // "x", stays.
    parent.removeChild(x);

    ASSERT_EQ(twin.get(), parent.findChild("x").get());
    EXPECT_EQ(1u, childCount(parent));
}

TEST(XMLElement, FindChildOfAMissingNameAnswersAFreshNullElement)
{
    XMLElement parent("p");
    parent.addChild(shared_ptr<XMLElement>(new XMLElement("Config.document")));

    // Names match by exact case, so the lower-case c misses. The answer is a new element named
    // "null" that is not added to the parent; missing is still held below, so the second look-up
    // cannot reuse its address.
    shared_ptr<XMLElement> missing = parent.findChild("config.document");

    ASSERT_NE(nullptr, missing.get());
    EXPECT_EQ("null", str(missing->name()));
    EXPECT_EQ(1u, childCount(parent));
    EXPECT_NE(missing.get(), parent.findChild("config.document").get());
}

}  // namespace XmlTestFile
