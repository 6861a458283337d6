/*
 * Feeds short XML texts to the strict parser and compares the node table, or the text of the
 * error, with a literal. Most tests go through parse(), which wraps a string in a memory stream,
 * and then look at summary() of the nodes or str() of the error. Later ones use streams that fail,
 * a document large enough to regrow the tables, and installed system files whose expected counts
 * and offsets come from command-line tools. The last two call release() directly and check that
 * pointers and tables are reset and that a second call finds nothing left to free.
 */
#include "utils/core/pxml.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "utils/core/p_buf_stream.h"

using ZUtils::ErrorCode;

namespace {

// The length is passed explicitly, so the string's terminator is not part of the input. The new
// top-level tags become children of the node with index `parent`; -1 puts them at the top level.
ErrorCode parse(PXML& xml, const std::string& text, uint32_t flags, int32_t parent = -1) {
  PBufStream stream;
  stream.setBuffer(const_cast<char*>(text.data()), int32_t(text.size()));
  return xml.ParseAndInsertStreamStrict(&stream, parent, flags);
}

// Flattens a whole chain of errors into one string, outermost first and joined by " | ", so that
// one comparison covers the codes, the messages and their nesting.
std::string str(const ErrorCode& e) { return e.toString().ptr(); }

// "name(parent)=text/length" per node, text "-" when null.
std::string summary(const PXML& xml) {
  std::string s;
  for (const PXML::Node& n : xml.nodes) {
    if (!s.empty()) s += ' ';
    // Text and length are printed separately because they say different things: "<a></a>" gives
    // "/0" and "<a/>" gives "/1", both with an empty text, while a tag that never got a text shows
    // "-/0".
    s += std::string(n.name) + "(" + std::to_string(n.parent) + ")=" + (n.text ? n.text : "-") + "/" +
         std::to_string(n.textLength);
  }
  return s;
}

// Returns the standard output of a shell command without its trailing line ends, ready to compare
// with a number or a name. The exit status is dropped, so a tool that is not installed shows up as
// an empty string.
std::string run(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  // fgets delivers at most 255 characters at a time; a longer line arrives in pieces that the loop
  // joins again.
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  ::pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

}  // namespace

// Nodes stand in the order of their opening tags. A tag with child tags keeps no text, wherever
// that text stands: in "<r><a>1<b>2</b>3</a></r>" both 1 and 3 are dropped and only b has a text.
// A comment inside a text drops what came before it, so "x<!-- c -->y" leaves y. Blanks around a
// text are trimmed.
TEST(PXML, DocumentsBecomeNodeTablesWithTextBeforeClosingTags) {
  struct Case {
    const char* xml;
    uint32_t flags;
    const char* nodes;
  } cases[] = {
      {"<a>x</a>", PXML::StrictAll, "a(-1)=x/1"},
      {"<a>  x  </a>", PXML::StrictAll, "a(-1)=x/1"},
      {"<a></a>", PXML::StrictAll, "a(-1)=/0"},
      {"<a/>", PXML::StrictAll, "a(-1)=/1"},
      {"<a />", PXML::StrictAll, "a(-1)=/1"},
      {"<a><b>1</b>2</a>", PXML::StrictAll, "a(-1)=-/0 b(0)=1/1"},
      {"<a>x<!-- c -->y</a>", PXML::StrictAll, "a(-1)=y/1"},
      // "--->" does not end a comment: the third dash resets the count.
      {"<a><!-- x --->y --></a>", PXML::StrictAll, "a(-1)=/0"},
      {"<?xml version=\"1.0\"?>\n<a>t</a>", PXML::StrictAll, "a(-1)=t/1"},
      {"<a></a><b></b>", 0, "a(-1)=/0 b(-1)=/0"},
      {"<1a/>", PXML::StrictAll & ~PXML::CheckTagNameChars, "1a(-1)=/1"},
      {"<a\t\r\n>\tz\n</a >", PXML::StrictAll, "a(-1)=z/1"},
      {"<x:y-z.w_1>v</x:y-z.w_1>", PXML::StrictAll, "x:y-z.w_1(-1)=v/1"},
      {"<\xc3\xa4>\xc3\xbc</\xc3\xa4>", PXML::StrictAll, "\xc3\xa4(-1)=\xc3\xbc/2"},
      {"<a><b/><c></c>tail</a>", PXML::StrictAll, "a(-1)=-/0 b(0)=/1 c(0)=/0"},
      {"<r><a>1<b>2</b>3</a></r>", PXML::StrictAll, "r(-1)=-/0 a(0)=-/0 b(1)=2/1"},
      // More closing tags than opening ones at the top level are ignored.
      {"</x></y><c/>", PXML::StrictAll, "c(-1)=/1"},
      {"<a></a></a></a><b/>", 0, "a(-1)=/0 b(-1)=/1"},
      // Unclosed and unterminated markup without the checks.
      {"<a><b>", 0, "a(-1)=-/0 b(0)=-/0"},
      {"<a>x</a><b", 0, "a(-1)=x/1 b(-1)=-/0"},
      {"<a><!-- open", 0, "a(-1)=-/0"},
      {"<a><?pi", 0, "a(-1)=-/0"},
      {"", PXML::StrictAll, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    PXML xml;
    ErrorCode err = parse(xml, c.xml, c.flags);
    // str() runs only when the expectation fails, since the streamed message is not evaluated
    // otherwise.
    EXPECT_FALSE(err) << str(err);
    EXPECT_EQ(summary(xml), c.nodes);
    // Parents are given as positions in the table, so the index stored in a node has to match its
    // own position.
    for (int32_t i = 0; i < xml.nodes.count; ++i) EXPECT_EQ(xml.nodes[i].index, i);
  }
}

// Many rows switch on a single check, which ties the expected message to that flag. Rows with
// flags 0 show the errors that are raised with no check on: a missing tag name and malformed
// attributes.
TEST(PXML, MalformedInputGivesTheErrorTexts) {
  // Byte offsets count from 0 but point at different places. For a second root it is the first
  // character of the name: in "<a></a><b></b>" the '<' is byte 7 and the message says 8. For a
  // closing tag it is the '>', byte 9 in "<a><b></a>". For an opening tag inside another tag it is
  // the '<', byte 3 in "<a <b>".
  struct Case {
    // A '>' ends the tag even between quotes, so "<a v='x>y'/>" is reported as a missing closing
    // quotation. DOCTYPE and CDATA get no treatment of their own here: they reach the tag name
    // check like other tags and fail on their characters.
    const char* xml;
    uint32_t flags;
    // An error in a nested tag is wrapped in a second one that repeats its code and names the
    // parent with its index. For "<a><b><c x=1/>" the tag c fails with -2, and the outer entry
    // reads "Tag parent: b (1)". At the top level there is no wrapper.
    const char* error;
  } cases[] = {
      {"<a></a><b></b>", PXML::CheckMultipleRoots, "-1: Multiple root tags: <a> and then <b> at byte 8"},
      {"<a/>\n<b x='1'/>", PXML::StrictAll, "-1: Multiple root tags: <a> and then <b x='1'/> at byte 6"},
      {"<a><b>", PXML::CheckRootClosed, "1: Root tag (<a>) never closed"},
      {"<a><b></b>", PXML::StrictAll, "1: Root tag (<a>) never closed"},
      {"<a><b></a>", PXML::CheckClosingName,
       "1: Closing tag (</a>) at byte 9 doesn't match last opening tag (<b>)"},
      {"<abc>1</ab>", PXML::CheckClosingName,
       "1: Closing tag (</ab>) at byte 10 doesn't match last opening tag (<abc>)"},
      {"<a x>", 0, "-1: Invalid attrib name - length overrun (not possible?)"},
      {"<a x>", PXML::StrictAll, "-1: Invalid attrib name - length overrun (not possible?)"},
      {"<a x=1>", 0, "-2: Missing opening quotation for attribute: x"},
      {"<a x='1>", 0, "-3: Missing closing quotation for attribute: x"},
      {"<a x=\"1'>", 0, "-3: Missing closing quotation for attribute: x"},
      {"<a v='x>y'/>", 0, "-3: Missing closing quotation for attribute: v"},
      {"<1a/>", PXML::CheckTagNameChars, "-1: Invalid characters in tagname: 1a"},
      {"<a=b/>", PXML::CheckTagNameChars, "-1: Invalid characters in tagname: a=b"},
      {"<.a/>", PXML::CheckTagNameChars, "-1: Invalid characters in tagname: .a"},
      {"<a 1x='v'/>", PXML::CheckAttrNameChars, "-1: Invalid attrib name - invalid characters: 1x"},
      {"<a b$='v'/>", PXML::CheckAttrNameChars, "-1: Invalid attrib name - invalid characters: b$"},
      {"<>", 0, "-1: Invalid tag name - no name or leading whitespace"},
      {"<a>< ></a>", 0, "-1: Tag parent: a (0) | -1: Invalid tag name - no name or leading whitespace"},
      {"<a><b x></b></a>", 0,
       "-1: Tag parent: a (0) | -1: Invalid attrib name - length overrun (not possible?)"},
      {"<a><b><c x=1/></b></a>", 0, "-2: Tag parent: b (1) | -2: Missing opening quotation for attribute: x"},
      {"<a <b>", PXML::CheckOpenInTag, "1: Opening tag at byte 3 before root tag is closed"},
      {"<a><b <c>", PXML::CheckOpenInTag, "1: Opening tag at byte 6 before previous tag (<a>) is closed"},
      {"<a><b></b><c <d>", PXML::CheckOpenInTag,
       "1: Opening tag at byte 13 before previous tag (<b>) is closed"},
      {"<a", PXML::CheckEofInTag, "1: Reached EOF before closing root tag"},
      {"<a><b", PXML::CheckEofInTag, "1: Reached EOF before closing tag <a>"},
      {"<!DOCTYPE a [<!ELEMENT a ANY>]><a/>", PXML::StrictAll,
       "1: Opening tag at byte 13 before root tag is closed"},
      {"<!DOCTYPE a><a/>", PXML::StrictAll, "-1: Invalid characters in tagname: !DOCTYPE"},
      {"<a><![CDATA[x]]></a>", PXML::StrictAll,
       "-1: Tag parent: a (0) | -1: Invalid characters in tagname: ![CDATA[x]]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    PXML xml;
    EXPECT_EQ(str(parse(xml, c.xml, c.flags)), c.error);
  }
  // Without the checks the same input parses.
  PXML lenient;
  // With no name check, </a> closes the innermost open tag, which is b. So b gets an empty text, a
  // stays open with a null text, and 1c, read while a is still open, becomes a child of a.
  EXPECT_FALSE(parse(lenient, "<a><b></a><1c/>", 0));
  EXPECT_EQ(summary(lenient), "a(-1)=-/0 b(0)=/0 1c(0)=/1");
}

// The input mixes both kinds of quotes, blanks around '=', a repeated name and entities. Nothing
// is merged: both x attributes stay, in source order. Blanks inside the quotes are kept, unlike
// those around the text of a tag.
TEST(PXML, AttributesKeepOrderDuplicatesAndDecodedValues) {
  PXML xml;
  ASSERT_FALSE(parse(xml, "<a x='1' y=\"2\" x = '3' e='&lt;&#65;&amp;' q=\"it&apos;s &quot;&gt;\" s=' sp '/>",
                     PXML::StrictAll));
  // Asserted rather than expected, because the next line dereferences the first node's attributes.
  ASSERT_EQ(xml.nodes.count, 1);
  const PXML::AttributeList& attrs = *xml.nodes[0].attributes;
  const char* expected[][2] = {{"x", "1"},       {"y", "2"},        {"x", "3"},
                               {"e", "<&#65;&"}, {"q", "it's \">"}, {"s", " sp "}};
  ASSERT_EQ(attrs.count(), 6);
  for (int i = 0; i < 6; ++i) {
    EXPECT_STREQ(attrs[i].name, expected[i][0]);
    EXPECT_STREQ(attrs[i].value, expected[i][1]);
    // Each attribute points back at the pool of the list that holds it, so this address has to be
    // right again whenever a list is copied.
    EXPECT_EQ(attrs[i].pool, &attrs.pool);
  }
}

// Decoding is a single pass: "&amp;lt;" becomes "&lt;" and is not decoded again to "<". Unknown
// names, a bare '&' and a reference without its semicolon stay as written.
TEST(PXML, EntitiesOfTextsAreDecodedNumericReferencesKept) {
  struct Case {
    const char* xml;
    const char* text;
  } cases[] = {
      {"<a>&lt;&#65;&amp;</a>", "<&#65;&"},
      {"<a>&amp;lt;</a>", "&lt;"},
      {"<a>&quot;&apos;&gt;</a>", "\"'>"},
      {"<a>& &bogus; &amp</a>", "& &bogus; &amp"},
      {"<a>x&</a>", "x&"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    PXML xml;
    ASSERT_FALSE(parse(xml, c.xml, PXML::StrictAll));
    EXPECT_STREQ(xml.nodes[0].text, c.text);
    // The length counts decoded bytes: "&quot;&apos;&gt;" takes 16 bytes of input and leaves 3.
    EXPECT_EQ(xml.nodes[0].textLength, int32_t(std::strlen(c.text)));
  }
}

TEST(PXML, LookupsFindChildrenAndPaths) {
  PXML xml;
  // 0 r, 1 a, 2 b, 3 a, 4 b, 5 c
  ASSERT_FALSE(parse(xml, "<r><a><b>1</b></a><a><b>2</b><c/></a></r>", PXML::StrictAll));
  // The third argument is the index after which the search goes on, so passing the last hit finds
  // the next child of the same name: after 1 comes 3, and after 3 there is none. Names are
  // case-sensitive, and only direct children match: c exists, but under node 3 and not under node
  // 1.
  EXPECT_EQ(xml.findChild(0, "a", -1), 1);
  EXPECT_EQ(xml.findChild(0, "a", 0), 1);
  EXPECT_EQ(xml.findChild(0, "a", 1), 3);
  EXPECT_EQ(xml.findChild(0, "a", 3), -1);
  EXPECT_EQ(xml.findChild(3, "b", 3), 4);
  EXPECT_EQ(xml.findChild(0, "A", -1), -1);
  EXPECT_EQ(xml.findChild(-1, "r", -1), 0);
  EXPECT_EQ(xml.findChild(1, "c", 1), -1);

  ZUtils::Table<int32_t> kids;
  EXPECT_EQ(xml.getChildren(3, &kids), 0);
  EXPECT_EQ(kids.step, -1);
  ASSERT_EQ(kids.count, 2);
  EXPECT_EQ(kids[0], 4);
  EXPECT_EQ(kids[1], 5);
  // Emptied so that the count below covers the next call alone.
  kids.setCount(0);
  // As a parent, -1 stands for the top level, so this lists the root tags.
  xml.getChildren(-1, &kids);
  ASSERT_EQ(kids.count, 1);
  EXPECT_EQ(kids[0], 0);

  ZUtils::Table<int32_t> path;
  // The table receives the node found for each name of the path, here r, a and b, and the return
  // value is the last of them.
  EXPECT_EQ(xml.findPath("r/a/b", -1, &path), 2);
  ASSERT_EQ(path.count, 3);
  EXPECT_EQ(path[0], 0);
  EXPECT_EQ(path[1], 1);
  EXPECT_EQ(path[2], 2);
  // A leading slash changes nothing, and the table may be null when only the result is wanted.
  EXPECT_EQ(xml.findPath("/r/a", -1, nullptr), 1);
  // The search starts among the siblings that follow the start node, not among its children: after
  // node 1 the next a is 3, whose b is 4.
  EXPECT_EQ(xml.findPath("a/b", 1, nullptr), 4);  // only nodes after the start
  EXPECT_EQ(xml.findPath("a/c", 1, nullptr), 5);
  // A name not found keeps the level: the result is that of the last name.
  path.setCount(0);
  // Node 0 lies at the top level, which has no x and no other tag named a, so the last name fails
  // and the result is -1.
  EXPECT_EQ(xml.findPath("x/a", 0, &path), -1);
  // r gives 0, x is not found and leaves the level under r, and a is then found there as node 1.
  EXPECT_EQ(xml.findPath("r/x/a", -1, &path), 1);
  // A start index past the end of the table gives -1.
  EXPECT_EQ(xml.findPath("a", 99, nullptr), -1);
}

// The caller hands over a closed stream; the parser opens it, reads it and leaves it closed again.
TEST(PXML, StreamsAreOpenedReadWholeAndClosed) {
  const std::string text = "<a>x</a>";
  PBufStream stream;
  stream.setBuffer(const_cast<char*>(text.data()), int32_t(text.size()));
  PXML xml;
  EXPECT_EQ(stream.IsOpen(), 0);
  ASSERT_FALSE(xml.ParseStreamStrict(&stream, PXML::StrictAll));
  EXPECT_EQ(stream.IsOpen(), 0);

  // Inserting under an existing node appends children of that node.
  ASSERT_FALSE(parse(xml, "<c>t</c><d/>", PXML::StrictAll & ~PXML::CheckMultipleRoots, 0));
  // The inserted tags go to the end of the table with parent 0, and a keeps its text x although it
  // now has children.
  EXPECT_EQ(summary(xml), "a(-1)=x/1 c(0)=t/1 d(0)=/1");
  EXPECT_EQ(xml.findChild(0, "d", -1), 2);
  // Nodes 0 to 2 exist, so 3 lies just past the end; -2 is refused too, although -1 is accepted as
  // the top level.
  EXPECT_EQ(str(parse(xml, "<e/>", 0, 3)), "4: Trying to insert XML with non-existent parent tag");
  EXPECT_EQ(str(parse(xml, "<e/>", 0, -2)), "4: Trying to insert XML with non-existent parent tag");
  EXPECT_EQ(str(parse(xml, "<e>", PXML::CheckRootClosed, 2)), "1: Root tag (<d>) never closed");
}

namespace {

// Streams that fail in one way each.
class LyingSizeStream : public PBufStream {
 public:
  // Claims five bytes more than the buffer holds, so a complete read still falls short: 4 bytes
  // read against 9 announced.
  int64_t GetSize() override { return PBufStream::GetSize() + 5; }
};

// Opens like its base class, then reports no bytes and an error on the first read.
class FailingReadStream : public PBufStream {
 public:
  ErrorCode Read(void*, int32_t, int32_t* read) override {
    *read = 0;
    return ErrorCode("Fake::Read", 5, "boom");
  }
};

// Fails before any size or data is asked for, so it needs no buffer.
class FailingOpenStream : public PBufStream {
 public:
  ErrorCode Open() override { return ErrorCode("Fake::Open", 2, "gone"); }
};

}  // namespace

// One PXML goes through all three failures, and the count at the end shows that none of them left
// a node behind. A stream that was opened must also be closed again when reading it fails.
TEST(PXML, StreamFailuresAreReported) {
  char text[] = "<a/>";
  PXML xml;
  LyingSizeStream lying;
  lying.setBuffer(text, 4);
  EXPECT_EQ(str(xml.ParseStreamStrict(&lying, 0)),
            "3: Read data does not match file size (read: 4, file size: 9)");
  EXPECT_EQ(lying.IsOpen(), 0);

  FailingReadStream failing;
  failing.setBuffer(text, 4);
  // The text of the stream's error appears twice: inside the outer message, and again as the next
  // entry of the chain.
  EXPECT_EQ(
      str(xml.ParseStreamStrict(&failing, 0)),
      "[PXML::ParseAndInsertStreamStrict] -1: Error occurred while reading the input stream: [Fake::Read] 5: "
      "boom | [Fake::Read] 5: boom");
  EXPECT_EQ(failing.IsOpen(), 0);

  FailingOpenStream closed;
  EXPECT_EQ(str(xml.ParseStreamStrict(&closed, 0)),
            "[PXML::ParseAndInsertStreamStrict] -1: The provided stream could not be opened | [Fake::Open] "
            "2: gone");
  EXPECT_EQ(xml.nodes.count, 0);
}

TEST(PXML, GrowingTablesKeepNodesAndLongAttributes) {
  // Enough elements to regrow the node table many times, attributes longer
  // than a pool block and enough short ones to fill several blocks.
  const std::string longValue(700, 'v');
  std::string doc = "<root>";
  for (int i = 0; i < 3000; ++i) {
    doc += "<n i='" + std::to_string(i) + "'";
    // Every hundredth element gets the long value as its second attribute, straight after i, so
    // below it is found at index 1 and the short ones move up by one.
    if (i % 100 == 0) doc += " long='" + longValue + "'";
    for (int k = 0; k < 10; ++k) doc += " k" + std::to_string(k) + "='value" + std::to_string(k) + "'";
    doc += ">" + std::to_string(i * 7) + "</n>";
  }
  doc += "</root>";
  PXML xml;
  ASSERT_FALSE(parse(xml, doc, PXML::StrictAll));
  // The root plus 3000 elements; element i therefore sits at index i + 1.
  ASSERT_EQ(xml.nodes.count, 3001);
  ZUtils::Table<int32_t> kids;
  xml.getChildren(0, &kids);
  ASSERT_EQ(kids.count, 3000);
  for (int i = 0; i < 3000; ++i) {
    const PXML::Node& n = xml.nodes[i + 1];
    ASSERT_STREQ(n.attributes->attributes[0].value, std::to_string(i).c_str());
    ASSERT_STREQ(n.text, std::to_string(i * 7).c_str());
    if (i % 100 == 0) {
      ASSERT_STREQ(n.attributes->attributes[1].name, "long");
      ASSERT_EQ(std::string(n.attributes->attributes[1].value), longValue);
    }
    // Addressed from the end, because the count is 11 or 12 depending on whether the long
    // attribute is there.
    ASSERT_STREQ(n.attributes->attributes[n.attributes->count() - 1].value, "value9");
  }
  // Copies are deep.
  PXML::Node copy(xml.nodes[1]);
  // Node 1 is element 0, which has the long attribute. The copy needs its own name buffer, and its
  // attributes must point at the copy's pool and not at that of the original.
  EXPECT_NE(copy.name, xml.nodes[1].name);
  EXPECT_STREQ(copy.attributes->attributes[1].value, longValue.c_str());
  EXPECT_EQ(copy.attributes->attributes[1].pool, &copy.attributes->pool);
}

TEST(PXML, FileArgumentsAndMissingFiles) {
  PXML xml;
  // A null pointer and an empty string are treated alike and rejected with the same error.
  EXPECT_EQ(str(xml.ParseFileStrict(nullptr, 0)), "[PXML::ParseFileStrict] -1: Empty file name");
  EXPECT_EQ(str(xml.ParseFileStrict("", 0)), "[PXML::ParseFileStrict] -1: Empty file name");
  const ErrorCode err = xml.ParseFileStrict("/nonexistent-solvane/x.xml", 0);
  ASSERT_TRUE(err);
  // Code 0 belongs to the outermost error, code 1 to the cause beneath it.
  EXPECT_EQ(err.code(0), -1);
  EXPECT_STREQ(err.record()->message, "Could not open file /nonexistent-solvane/x.xml for parsing.");
  EXPECT_EQ(err.code(1), 3);  // the folder is missing
}

TEST(PXML, RealMetainfoFileParsesWithTheNodeCountOfXmllint) {
  const char* path = "/usr/share/metainfo/org.freedesktop.appstream.cli.metainfo.xml";
  PXML xml;
  const ErrorCode err = xml.ParseFileStrict(path, PXML::StrictAll);
  ASSERT_FALSE(err) << str(err);
  const std::string quoted = std::string("'") + path + "'";
  EXPECT_EQ(std::to_string(xml.nodes.count), run("xmllint --xpath 'count(//*)' " + quoted));

  int names = 0;
  // The comparison adds 1 for each tag called "name" and 0 for the others.
  for (const PXML::Node& n : xml.nodes) names += std::strcmp(n.name, "name") == 0;
  EXPECT_EQ(std::to_string(names), run("xmllint --xpath 'count(//name)' " + quoted));

  const int32_t id = xml.findChild(0, "id", 0);
  ASSERT_GE(id, 0);
  EXPECT_EQ(std::string(xml.nodes[id].text), run("xmllint --xpath 'string(/component/id)' " + quoted));
  EXPECT_STREQ(xml.nodes[0].name, "component");
  // Attributes keep their source order, so this relies on type being the first attribute of the
  // root tag.
  EXPECT_STREQ(xml.nodes[0].attributes->attributes[0].value,
               run("xmllint --xpath 'string(/component/@type)' " + quoted).c_str());
}

// Takes the expected offset from the file itself, so the test does not depend on the length of the
// header in the installed copy.
TEST(PXML, RealFileWithDoctypeFailsAtTheFirstInnerTag) {
  const char* path = "/usr/share/mime/packages/freedesktop.org.xml";
  // The internal subset's first declaration is the first '<' inside the
  // DOCTYPE tag.
  const std::string offset =
      run(std::string("grep -b -o -m1 '<!ELEMENT' '") + path + "' | head -1 | cut -d: -f1");
  // An empty result means that the file, the tool or the declaration is missing; stopping here
  // keeps that apart from a parser failure.
  ASSERT_FALSE(offset.empty());
  PXML xml;
  const ErrorCode err = xml.ParseFileStrict(path, PXML::StrictAll);
  ASSERT_TRUE(err);
  EXPECT_EQ(str(err), std::string("[PXML::ParseFileStrict] 1: Failed parsing XML file: ") + path +
                          " | 1: Opening tag at byte " + offset + " before root tag is closed");
  // The error comes before any tag is complete, so the table has to stay empty.
  EXPECT_EQ(xml.nodes.count, 0);
}

namespace {

// Blocks above the largest threshold the C heap ever sets come straight from
// the system and go back to it when freed, so the heap's count of such
// blocks shows each free.
constexpr size_t kSystemBlock = size_t(40) << 20;

// AddressSanitizer brings its own allocator, which the C heap's statistics do not describe, so the
// count checks are skipped under it. The first test covers GCC's macro, the second Clang's feature
// query.
bool heapCountsBlocks() {
#if defined(__SANITIZE_ADDRESS__)
  return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return false;
#else
  return true;
#endif
#else
  return true;
#endif
}

// hblks is the number of blocks the C heap has mapped straight from the system, over the whole
// process; the tests therefore compare differences.
size_t systemBlocks() { return mallinfo2().hblks; }

}  // namespace

TEST(PXMLRelease, ATagRecordFreesItsTextsThenItsAttributeBlock) {
  PXML::Node node;
  // The fields are filled by hand with malloc blocks big enough for each free to show in the
  // count.
  node.name = static_cast<char*>(std::malloc(kSystemBlock));
  node.text = static_cast<char*>(std::malloc(kSystemBlock));
  ASSERT_TRUE(node.name && node.text);
  // Taken after both allocations, so a drop of two stands for exactly these buffers.
  const size_t before = systemBlocks();
  node.release();
  EXPECT_EQ(node.name, nullptr);
  EXPECT_EQ(node.text, nullptr);
  EXPECT_EQ(node.attributes, nullptr) << "no attribute block to release";
  if (heapCountsBlocks()) EXPECT_EQ(systemBlocks(), before - 2) << "both text buffers";
  // Works only if the first call cleared the pointers; otherwise the same buffers would be freed
  // twice.
  node.release();
  if (heapCountsBlocks()) EXPECT_EQ(systemBlocks(), before - 2) << "a second release frees nothing";

  // A parsed record with attributes: everything goes, the record stays usable.
  PXML xml;
  ASSERT_FALSE(parse(xml, "<a x=\"1\" y=\"2\">t</a>", PXML::StrictAll));
  PXML::Node& parsed = xml.nodes[0];
  ASSERT_NE(parsed.attributes, nullptr);
  // xml is destroyed later with this emptied record still in its table.
  parsed.release();
  EXPECT_EQ(parsed.attributes, nullptr);
  EXPECT_EQ(parsed.name, nullptr);
  EXPECT_EQ(parsed.text, nullptr);
}

TEST(PXMLRelease, AnAttributeBlockReleasedTwiceFindsNothingTheSecondTime) {
  PXML::AttributeList list;
  const std::string longValue(600, 'v');  // a pool block of its own
  // Odd entries take all 600 characters and even ones only "vvv", so the pool has to hold long and
  // short values side by side.
  for (int i = 0; i < 30; ++i) list.add("name", 4, longValue.data(), i % 2 ? longValue.size() : 3);
  // More than one block is needed for the release below to have several to free.
  ASSERT_GT(list.pool.blocks.count, 1);
  // The second round runs on a list that is already empty and has to end in the same state.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    list.release();
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(list.attributes.capacity, 0);
    EXPECT_EQ(list.attributes.items, nullptr);
    EXPECT_EQ(list.pool.blocks.count, 0);
    EXPECT_EQ(list.pool.blocks.capacity, 0);
    EXPECT_EQ(list.pool.blocks.items, nullptr);
  }
  list.add("after", 5, "x", 1);
  EXPECT_STREQ(list[0].value, "x") << "usable again";
}
