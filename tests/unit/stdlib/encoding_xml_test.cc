/*
 * Checks the encoding module's XML readers and writers in three forms: plain, mixed and
 * namespaced. A reader turns a document into nested maps, and the writer of the same form turns
 * such maps back into text. The forms differ in where text goes and how attributes are kept, so a
 * tree should go to the writer that matches its reader. Further tests cover names that cannot be
 * written, trees that contain themselves, very deep nesting, declared entities and the two
 * escaping functions.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <string>

#include "encoding_test_support.h"

namespace morvith::stdlib::modules::encoding {
namespace {

using namespace test_support;

// A node map from {key, value} pairs in order.
Value Node(std::vector<std::pair<std::string_view, Value>> entries) {
  // A map keeps its entries in the order they are set, and attributes are written in that order,
  // so the order of the pairs shows in the expected text.
  auto m = value::Map::NewMap();
  // The vector is this function's own copy, so the values can be moved out of it.
  for (auto& [k, v] : entries) m->SetString(k, std::move(v));
  return Value(std::move(m));
}

TEST(EncodingXml, PlainTrees) {
  // The plain form gathers an element's own text into one string and trims the ends: " x ", " y "
  // and "<&>" give "x  y <&>". The writer puts that string before the children. It skips a child
  // that is not a map, but a child map without a name fails the whole call. Only a true boolean as
  // second argument adds the XML declaration; the string "yes" does not.
  std::vector<Row> rows = {
      {"XMLUnmarshal",
       {S("<a x='1'> hi <b/> </a>")},
       "({name: a, attrs: {x: 1}, children: [{name: b, attrs: {}, children: [], text: }], text: "
       "hi}, None)"},
      // Text joins before it is trimmed; a CDATA section is text; a later attribute of the same
      // local name wins.
      {"XMLUnmarshal",
       {S("<a p:k='1' k='2' xmlns:p='u'> x <c/> y <![CDATA[<&>]]></a>")},
       "({name: a, attrs: {k: 2, p: u}, children: [{name: c, attrs: {}, children: [], text: }], "
       "text: x  y <&>}, None)"},
      {"XMLUnmarshal",
       {S("<p:x xmlns:p='urn:u' p:k='v'/>")},
       "({name: x, attrs: {p: urn:u, k: v}, children: [], text: }, None)"},
      // Before the root and after it nothing is examined.
      {"XMLUnmarshal",
       {S("junk <!-- c --><a/> junk <")},
       "({name: a, attrs: {}, children: [], text: }, None)"},
      {"XMLUnmarshal", {S("")}, "({}, None)"},
      {"XMLUnmarshal", {S(" <?xml version='1.0'?> <!-- only a comment --> ")}, "({}, None)"},
      {"XMLUnmarshal",
       {S("<a><b></b>")},
       "(None, XMLUnmarshal failed: XML syntax error on line 1: unexpected EOF)"},
      {"XMLUnmarshal",
       {S("<a>\n  <b>\n  </c>\n</a>")},
       "(None, XMLUnmarshal failed: XML syntax error on line 3: element <b> closed by </c>)"},
      {"XMLMarshal", {Node({{"name", S("a")}})}, "(<a/>, None)"},
      {"XMLMarshal", {Node({{"name", S("a")}, {"text", S(" ")}})}, "(<a> </a>, None)"},
      {"XMLMarshal",
       {Node({{"name", S("a")},
              {"attrs", Node({{"q", S("say \"hi\"")}, {"n", I(1)}})},
              {"text", S("a<b & 'c'")},
              {"children", A({S("skipped"), Node({{"name", S("b")}})})}})},
       "(<a q=\"say &#34;hi&#34;\">a&lt;b &amp; &#39;c&#39;<b/></a>, None)"},
      {"XMLMarshal",
       {Node({{"name", S("a")}}), B(true)},
       "(<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a/>, None)"},
      {"XMLMarshal", {Node({{"name", S("a")}}), S("yes")}, "(<a/>, None)"},
      {"XMLMarshal",
       {Node({{"name", S("a")}, {"children", A({Node({{"text", S("x")}})})}})},
       "(None, XMLMarshal failed: node missing name string)"},
      {"XMLMarshal",
       {Node({{"name", I(1)}})},
       "(None, XMLMarshal failed: node missing name string)"},
  };
  ExpectRows(rows, Call, [](const Value& v) { return v.Inspect(); });
  // Reading and writing in the plain form does not restore the spacing: " hi " was trimmed when
  // read, so the result has "hi" directly before <b/>.
  Value tree = First(Call("XMLUnmarshal", {S("<a x='1'> hi <b/> </a>")}));
  EXPECT_EQ(Show(Call("XMLMarshal", {tree})), "(\"<a x=\\\"1\\\">hi<b/></a>\", None)");
}

TEST(EncodingXml, MixedTrees) {
  // In the mixed form text runs are children at their own place, and there is no text key. A run
  // of nothing but white space is dropped, while "Hello " keeps its trailing space. A CDATA
  // section or a comment ends the current run, so a, <b>, c and d arrive as four strings.
  std::vector<Row> rows = {
      {"XMLUnmarshalMixed",
       {S("<p>Hello <b>world</b>!</p>")},
       "({name: p, attrs: {}, children: [Hello , {name: b, attrs: {}, children: [world]}, !]}, "
       "None)"},
      {"XMLUnmarshalMixed",
       {S("<p> <b/> </p>")},
       "({name: p, attrs: {}, children: [{name: b, attrs: {}, children: []}]}, None)"},
      {"XMLUnmarshalMixed",
       {S("<p>a<![CDATA[<b>]]>c<!-- x -->d</p>")},
       "({name: p, attrs: {}, children: [a, <b>, c, d]}, None)"},
      {"XMLUnmarshal",
       {S("<p> <b/> </p>")},
       "({name: p, attrs: {}, children: [{name: b, attrs: {}, children: [], text: }], text: }, "
       "None)"},
      // Any children array gives an end tag, even one of skipped items.
      {"XMLMarshalMixed", {Node({{"name", S("p")}, {"children", A({I(1)})}})}, "(<p></p>, None)"},
      {"XMLMarshalMixed", {Node({{"name", S("p")}, {"children", A({})}})}, "(<p/>, None)"},
  };
  ExpectRows(rows, Call, [](const Value& v) { return v.Inspect(); });
  // Both documents are already spelled as the writer spells them, with double quotes and escaped
  // "<" and "&", so the output can be compared with the input as text.
  for (std::string_view doc :
       {"<p>Hello <b>world</b>!</p>", "<p>a&lt;b<i x=\"&amp;\">c</i>d</p>"}) {
    Value tree = First(Call("XMLUnmarshalMixed", {S(doc)}));
    EXPECT_EQ(Show(Call("XMLMarshalMixed", {tree})), Show(Ok(S(doc)))) << doc;
  }
  // The reader does not record that text came from a CDATA section, so the writer returns the same
  // characters escaped.
  Value plain = First(Call("XMLUnmarshal", {S("<p>a<![CDATA[<b>]]>c</p>")}));
  EXPECT_EQ(Show(Call("XMLMarshal", {plain})), "(\"<p>a&lt;b&gt;c</p>\", None)");
}

TEST(EncodingXml, NamespacedTrees) {
  // Here attributes are a list of records in document order, and declarations are among them:
  // xmlns:p has the space "xmlns", while a bare xmlns has that as its name and an empty space. A
  // child without a declaration takes the default namespace, as b takes urn:d. Unlike XMLMarshal,
  // this writer drops text that is only white space, so " " gives <a/>. Invented prefixes are
  // declared after the attributes: ns1 for the element, ns2 for its attribute.
  std::vector<Row> rows = {
      {"XMLUnmarshalNS",
       {S("<p:x xmlns:p='urn:u' p:k='v'/>")},
       "({name: x, space: urn:u, attrs_ns: [{name: p, space: xmlns, value: urn:u}, {name: k, "
       "space: urn:u, value: v}], children: [], text: }, None)"},
      {"XMLUnmarshalNS",
       {S("<a xmlns='urn:d'><b xml:lang='en'>t</b></a>")},
       "({name: a, space: urn:d, attrs_ns: [{name: xmlns, space: , value: urn:d}], children: "
       "[{name: b, space: urn:d, attrs_ns: [{name: lang, space: "
       "http://www.w3.org/XML/1998/namespace, value: en}], children: [], text: t}], text: }, "
       "None)"},
      {"XMLMarshalNS",
       {Node({{"name", S("a")}, {"text", S(" ")}, {"children", A({})}})},
       "(<a/>, None)"},
      {"XMLMarshalNS", {Node({{"name", S("a")}, {"children", A({S("x")})}})}, "(<a></a>, None)"},
      // A space that is a plain prefix is written as that prefix.
      {"XMLMarshalNS",
       {Node({{"name", S("Envelope")}, {"space", S("soap")}})},
       "(<soap:Envelope/>, None)"},
      // A namespace nothing declares gets a prefix declared on the spot.
      {"XMLMarshalNS",
       {Node({{"name", S("a")},
              {"space", S("urn:x")},
              {"attrs_ns",
               A({Node({{"name", S("k")}, {"space", S("urn:y")}, {"value", S("1")}})})}})},
       "(<ns1:a ns2:k=\"1\" xmlns:ns1=\"urn:x\" xmlns:ns2=\"urn:y\"/>, None)"},
  };
  ExpectRows(rows, Call, [](const Value& v) { return v.Inspect(); });
}

TEST(EncodingXml, NamespacedWriterUsesDeclaredPrefixes) {
  // What the namespaced reader gives, the namespaced writer writes back as a document that
  // reads the same again.
  struct Case {
    // The input uses single quotes and the expected output double ones, so the two texts are kept
    // apart.
    std::string_view doc, written;
  };
  // In the third case p means urn:1 outside and urn:2 inside, so the writer may not use p for c,
  // which lies in urn:1; the default declared on c has to serve. In the fourth, xmlns="" takes b
  // out of the default namespace and must survive.
  const Case cases[] = {
      {"<p:x xmlns:p='urn:u' p:k='v'/>", "<p:x xmlns:p=\"urn:u\" p:k=\"v\"/>"},
      {"<a xmlns='urn:d' xmlns:q='urn:q'><b q:t='1' xml:lang='en'>t</b><q:c/></a>",
       "<a xmlns=\"urn:d\" xmlns:q=\"urn:q\"><b q:t=\"1\" xml:lang=\"en\">t</b><q:c/></a>"},
      {"<p:a xmlns:p='urn:1'><p:b xmlns:p='urn:2'><c xmlns='urn:1'/></p:b></p:a>",
       "<p:a xmlns:p=\"urn:1\"><p:b xmlns:p=\"urn:2\"><c xmlns=\"urn:1\"/></p:b></p:a>"},
      {"<a xmlns='urn:d'><b xmlns=''/></a>", "<a xmlns=\"urn:d\"><b xmlns=\"\"/></a>"},
  };
  // Two comparisons per case: the written text itself, then the tree read from it against the
  // first tree. The second shows that names still resolve to the same namespaces.
  for (const Case& c : cases) {
    Value tree = First(Call("XMLUnmarshalNS", {S(c.doc)}));
    Value written = Call("XMLMarshalNS", {tree});
    EXPECT_EQ(Show(written), Show(Ok(S(c.written)))) << c.doc;
    Value again = First(Call("XMLUnmarshalNS", {First(written)}));
    EXPECT_EQ(again.Inspect(), tree.Inspect()) << c.doc;
  }
  // An element outside every namespace below a default one says so.
  Value tree = Node(
      {{"name", S("a")},
       {"space", S("urn:d")},
       {"attrs_ns", A({Node({{"name", S("xmlns")}, {"space", S("")}, {"value", S("urn:d")}})})},
       {"children", A({Node({{"name", S("b")}})})}});
  // Written as a bare <b/>, the child would be read back as part of urn:d. The writer therefore
  // adds an empty default declaration that the tree does not contain.
  EXPECT_EQ(Show(Call("XMLMarshalNS", {tree})),
            "(\"<a xmlns=\\\"urn:d\\\"><b xmlns=\\\"\\\"/></a>\", None)");
}

TEST(EncodingXml, WritersRefuseNamesThatAreNotXmlNames) {
  // Values can be escaped, but a name cannot: "a><script" would end the tag early, and an
  // attribute called x="1" y would turn into two. The writers therefore fail instead of altering
  // the name. "1a" fails because an XML name may not begin with a digit. The message shows the
  // name as it would be written, prefix included, as in "xmlns:p q".
  std::vector<Row> rows = {
      {"XMLMarshal",
       {Node({{"name", S("a><script")}})},
       "(None, !XMLMarshal failed: invalid element name \"a><script\")"},
      {"XMLMarshal",
       {Node({{"name", S("a")}, {"attrs", Node({{"x=\"1\" y", S("2")}})}})},
       "(None, !XMLMarshal failed: invalid attribute name \"x=\\\"1\\\" y\")"},
      {"XMLMarshalMixed",
       {Node({{"name", S("")}})},
       "(None, !XMLMarshalMixed failed: invalid element name \"\")"},
      {"XMLMarshalNS",
       {Node({{"name", S("1a")}})},
       "(None, !XMLMarshalNS failed: invalid element name \"1a\")"},
      {"XMLMarshalNS",
       {Node({{"name", S("a")},
              {"attrs_ns",
               A({Node({{"name", S("p q")}, {"space", S("xmlns")}, {"value", S("u")}})})}})},
       "(None, !XMLMarshalNS failed: invalid attribute name \"xmlns:p q\")"},
      {"XMLMarshalNS",
       {Node({{"name", S("a")},
              {"attrs_ns", A({Node({{"name", S("k>")}, {"space", S("")}, {"value", S("u")}})})}})},
       "(None, !XMLMarshalNS failed: invalid attribute name \"k>\")"},
  };
  ExpectRows(rows, Call, Show);
}

TEST(EncodingXml, WritersSurviveCyclesAndDepth) {
  auto root = value::Map::NewMap();
  root->SetString("name", S("a"));
  // Value(root) shares the map and does not copy it, so the map becomes its own child and a writer
  // that simply followed children would never finish.
  root->SetString("children", A({Value(root)}));
  for (std::string_view fn : {"XMLMarshal", "XMLMarshalMixed", "XMLMarshalNS"}) {
    // EXPECT and not ASSERT: a failure here must not leave the test before the cycle is undone
    // below.
    EXPECT_EQ(Show(Call(fn, {Value(root)})),
              "(None, !" + std::string(fn) + " failed: node tree contains itself)");
  }
  root->SetString("children", A({}));  // break the cycle so the map can be freed

  // A document nested far deeper than any recursion could go reads and writes back whole.
  const int depth = 50000;
  std::string doc;
  // Builds 50000 opening tags, a single x in the innermost element and 50000 closing tags, 350001
  // bytes in all. The one-letter text matters, since an empty innermost element would be written
  // as <e/> and the texts would differ.
  for (int i = 0; i < depth; ++i) doc += "<e>";
  doc += "x";
  for (int i = 0; i < depth; ++i) doc += "</e>";
  // The form is the ending of both function names, so the empty one selects XMLUnmarshal and
  // XMLMarshal.
  for (std::string_view form : {"", "Mixed", "NS"}) {
    Value tree = First(Call("XMLUnmarshal" + std::string(form), {S(doc)}));
    ASSERT_TRUE(tree.isMap());
    Value back = First(Call("XMLMarshal" + std::string(form), {tree}));
    // Asserted because the next line reads the result as a string.
    ASSERT_TRUE(back.isString()) << form;
    EXPECT_EQ(back.as<value::String>()->view(), doc) << form;
  }
}

// ru_maxrss is the highest resident size the process has had so far, in kilobytes on Linux. It
// does not fall when memory is freed, so the difference between two readings shows how far the
// peak rose between them.
long PeakRssKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

TEST(EncodingXml, EntityExpansionAttackStaysSmall) {
  // Ten levels of ten references each would expand to 10^10 copies; declared entities are
  // never expanded, so the reference is simply unknown.
  std::string doc = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n <!ENTITY lol \"lol\">\n";
  std::string prev = "lol";
  // Each level refers ten times to the one before: lol1 is ten lol, lol2 is ten lol1, so lol9
  // would stand for 10^9 copies if it were expanded.
  for (int level = 1; level <= 9; ++level) {
    std::string name = "lol" + std::to_string(level);
    doc += " <!ENTITY " + name + " \"";
    for (int k = 0; k < 10; ++k) doc += "&" + prev + ";";
    doc += "\">\n";
    prev = name;
  }
  doc += " <!ENTITY ext SYSTEM \"http://127.0.0.1:1/never\">\n]>\n<lolz>&lol9;&ext;</lolz>";
  // Taken after the document is built, so that building it does not count towards the growth.
  long before = PeakRssKb();
  for (std::string_view fn : {"XMLUnmarshal", "XMLUnmarshalMixed", "XMLUnmarshalNS"}) {
    EXPECT_EQ(Show(Call(fn, {S(doc)})),
              "(None, !" + std::string(fn) +
                  " failed: XML syntax error on line 15: invalid character entity &lol9;)");
  }
  // The limit is 16 MiB for the three calls together; 10^9 copies of three bytes would need about
  // 3 GB.
  EXPECT_LT(PeakRssKb() - before, 16 * 1024);
}

TEST(EncodingXml, EscapeAndUnescape) {
  // Escaping does not look for existing references, so "&lt;" becomes "&amp;lt;". Unescaping makes
  // a single pass: "&amp;lt;" gives "&lt;" and not "<". Numeric references, unknown names such as
  // &nbsp; and a lone "&" are left as they are.
  std::vector<Row> rows = {
      {"XMLEscape",
       {S("&lt; <a href=\"x\">'")},
       "(\"&amp;lt; &lt;a href=&quot;x&quot;&gt;&apos;\", None)"},
      {"XMLUnescape",
       {S("&amp;lt; &quot;&apos;&gt; &#39; &nbsp; &")},
       "(\"&lt; \\\"'> &#39; &nbsp; &\", None)"},
  };
  ExpectRows(rows, Call, Show);
}

}  // namespace
}  // namespace morvith::stdlib::modules::encoding
