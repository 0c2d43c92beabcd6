// The config module: the four readers, dotted getters, the environment overlay and merging.
#include "stdlib/modules/config/config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "module_test_support.h"

namespace morvith::stdlib::modules::config {
namespace {

using namespace test_support;

// Runs the config module through its function table and compares results as text that carries the
// value's type. Most tests are tables of function name, arguments and expected print, which
// ExpectRows feeds through Call and Render. Where a parsed document is needed as input, First
// takes it out of the (value, error) tuple and it is passed on to the getters or to the merge.
// Tests that read files write them into a TempDir first, and the overlay test also changes the
// process environment, which it has to restore itself.
Value Call(std::string_view fn, std::vector<Value> args) {
  return CallModule<Module>(fn, std::move(args));
}

// Works on tuple results only. On failure slot 0 is None, and the default-taking getters such as
// GetIntOr normally return a bare value, which must not be passed here.
Value First(const Value& tuple) { return (*tuple.as<value::Tuple>())[0]; }

// Error objects of this module print "ERROR: ..."; maps print in insertion order.
std::string Render(const Value& v) { return Typed(v); }

// A scratch directory for files, removed at the end of the test.
class TempDir {
 public:
  TempDir() {
    // mkdtemp creates the directory and writes its final name over the X characters, so the
    // template has to be a writable array and not a string literal.
    char tmpl[] = "/tmp/morvith-config-XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  // Removal is recursive because Write can create subdirectories.
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string Write(const std::string& name, std::string_view content) const {
    std::string p = path_ + "/" + name;
    // An ofstream does not create missing directories, so a name such as conf.d/settings needs its
    // parent made first. For a plain file name this finds the directory already there and does
    // nothing.
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    // The temporary stream is closed at the end of this statement, so the content is written out
    // before the caller gets the path to read.
    std::ofstream(p) << content;
    return p;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(ConfigModuleTest, TableAndHelp) {
  const auto& fns = ModuleOf<Module>().Functions().entries();
  // The exact count makes adding or removing a module function fail here until the number is
  // updated.
  EXPECT_EQ(fns.size(), 18u);
  for (const auto& [name, fn] : fns) EXPECT_NE(fn->Doc().find("Signature: "), std::string::npos);
}

TEST(ConfigModuleTest, YAML) {
  // Empty or comment-only text yields None without an error, and of several documents the first is
  // returned. Both 0o17 and 017 are octal, 1 * 8 + 7 = 15, while yes stays text. An integer that
  // fits 64 unsigned bits but not 64 signed ones keeps its digits; twenty nines fit neither and
  // become the float 1e+20. With the merge key, prod's own port 2 beats the anchor's port 1, and
  // the merged host follows prod's own keys. An anchor is not yet known inside its own value.
  std::vector<Row> rows = {
      {"ParseYAML", {S("")}, "(NULL None, NULL None)"},
      {"ParseYAML", {S("# only a comment\n")}, "(NULL None, NULL None)"},
      {"ParseYAML", {S("- a\n- b\n")}, "(ARRAY [a, b], NULL None)"},
      {"ParseYAML", {S("a: 1\n---\nb: 2\n")}, "(MAP {a: 1}, NULL None)"},
      {"ParseYAML", {S("42")}, "(INTEGER 42, NULL None)"},
      {"ParseYAML",
       {S("1: one\ntrue: yes\n1.50: x\n~: n\n")},
       "(MAP {1: one, true: yes, 1.5: x, <nil>: n}, NULL None)"},
      {"ParseYAML",
       {S("i: 12\nh: 0x1F\no: 0o17\nold: 017\nb: 0b101\nu: 1_000\nf: 1.5\ne: 1e3\nd: .5\n"
          "inf: .inf\nninf: -.Inf\nt: True\nn: null\ntilde: ~\nempty:\nq: \"12\"\ns: '1.5'\n"
          "tagged: !!str 7\nyes: yes\nbig: 18446744073709551615\nhuge: 99999999999999999999\n"
          "date: 2024-03-05\nstamp: 2001-12-14t21:59:43.10-05:00\nword: hello world\n")},
       "(MAP {i: 12, h: 31, o: 15, old: 15, b: 5, u: 1000, f: 1.5, e: 1000, d: 0.5, inf: +Inf, "
       "ninf: -Inf, t: true, n: None, tilde: None, empty: None, q: 12, s: 1.5, tagged: 7, "
       "yes: yes, big: 18446744073709551615, huge: 1e+20, date: 2024-03-05, "
       "stamp: 2001-12-14t21:59:43.10-05:00, word: hello world}, NULL None)"},
      {"ParseYAML",
       {S("base: &b {host: h, port: 1}\nprod:\n  <<: *b\n  port: 2\nlist: [*b, *b]\n")},
       "(MAP {base: {host: h, port: 1}, prod: {port: 2, host: h}, list: [{host: h, port: 1}, "
       "{host: h, port: 1}]}, NULL None)"},
      {"ParseYAML",
       {S("a: [1, 2\n")},
       "(NULL None, ERROR ERROR: config.ParseYAML: yaml: line 2: did not find expected ',' or "
       "']')"},
      {"ParseYAML",
       {S("a: *nope\n")},
       "(NULL None, ERROR ERROR: config.ParseYAML: yaml: unknown anchor 'nope' referenced)"},
      {"ParseYAML",
       {S("a: &a [*a]\n")},
       "(NULL None, ERROR ERROR: config.ParseYAML: yaml: unknown anchor 'a' referenced)"},
      {"ParseYAML",
       {I(1)},
       "(NULL None, ERROR ERROR: config.ParseYAML: content must be a string, got INTEGER)"},
      {"ParseYAML",
       {},
       "(NULL None, ERROR ERROR: config.ParseYAML: expected 1 argument (content), got 0)"},
  };
  ExpectRows(rows, Call, Render);
  // The types behind the printed forms.
  Value doc =
      First(Call("ParseYAML", {S("q: \"12\"\ni: 12\nf: 1.0\nbig: 18446744073709551615\n")}));
  // Inside a printed map the quoted "12" and the plain 12 look the same, so the kinds are checked
  // by fetching each value on its own.
  EXPECT_EQ(Typed(First(Call("Get", {doc, S("q")}))), "STRING 12");
  EXPECT_EQ(Typed(First(Call("Get", {doc, S("i")}))), "INTEGER 12");
  // The float 1.0 prints as 1, so only the type name tells it from an integer.
  EXPECT_EQ(Typed(First(Call("Get", {doc, S("f")}))), "FLOAT64 1");
  // This is 2^64 - 1, beyond the signed 64-bit integer range, and a float would round it; text
  // keeps it exact.
  EXPECT_EQ(Typed(First(Call("Get", {doc, S("big")}))), "STRING 18446744073709551615");
}

// Aliases may not blow a small text up into an enormous document, and nesting is bounded.
TEST(ConfigModuleTest, HostileYAML) {
  // Level a holds ten items and each later level lists the one before it ten times, so j would
  // expand to 10^10 items from less than a kilobyte of text.
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  for (char c = 'b'; c <= 'j'; ++c) {
    std::string prev(1, static_cast<char>(c - 1));
    // For c = 'b' this adds the line "b: &b [*a, *a, ...]" with ten aliases. The anchor before
    // must already be defined, which is why the levels are built in order.
    bomb += std::string(1, c) + ": &" + c + " [*" + prev + ", *" + prev + ", *" + prev + ", *" +
            prev + ", *" + prev + ", *" + prev + ", *" + prev + ", *" + prev + ", *" + prev +
            ", *" + prev + "]\n";
  }
  EXPECT_EQ(Render(Call("ParseYAML", {S(bomb)})),
            "(NULL None, ERROR ERROR: config.ParseYAML: yaml: document contains excessive "
            "aliasing)");
  // The brackets are never closed either, so the expected message also shows that the depth limit
  // is reported ahead of the missing ends.
  std::string deep(5000, '[');
  EXPECT_EQ(Render(Call("ParseYAML", {S(deep)})),
            "(NULL None, ERROR ERROR: config.ParseYAML: yaml: exceeded max depth of 1000)");
}

TEST(ConfigModuleTest, TOML) {
  // Empty text gives an empty map here, unlike the None that YAML gives. Dates and times print
  // just as they were written, and the repeated [[items]] headers collect into one array of maps.
  // In the syntax error the offending newline is shown as two characters, a backslash and an n.
  std::vector<Row> rows = {
      {"ParseTOML", {S("")}, "(MAP {}, NULL None)"},
      {"ParseTOML",
       {S("title = \"t\"\nn = 7\nf = 2.5\nb = true\nd = 1979-05-27\n"
          "dt = 1979-05-27T07:32:00Z\nt = 07:32:00\narr = [1, \"x\"]\n"
          "[server]\nport = 8080\n[[items]]\nid = 1\n[[items]]\nid = 2\n")},
       "(MAP {title: t, n: 7, f: 2.5, b: true, d: 1979-05-27, dt: 1979-05-27T07:32:00Z, "
       "t: 07:32:00, arr: [1, x], server: {port: 8080}, items: [{id: 1}, {id: 2}]}, NULL None)"},
      {"ParseTOML",
       {S("a = \n")},
       "(NULL None, ERROR ERROR: config.ParseTOML: toml: line 1: Error while parsing key-value "
       "pair: expected value, saw '\\n')"},
      {"ParseTOML",
       {I(1)},
       "(NULL None, ERROR ERROR: config.ParseTOML: content must be a string, got INTEGER)"},
  };
  ExpectRows(rows, Call, Render);
}

TEST(ConfigModuleTest, XML) {
  // Attributes and child elements land in the same map. An element with nothing but text becomes
  // that text, while text beside an attribute goes under #text. A repeated element such as feature
  // turns into an array, an empty one into empty text, and the whitespace between elements is
  // dropped. Input without any element, even if it has text, reports EOF.
  std::vector<Row> rows = {
      {"ParseXML",
       {S("<?xml version=\"1.0\"?>\n<!-- settings -->\n<config env=\"prod\">\n"
          "  <server><host>example.org</host><port>8080</port></server>\n"
          "  <feature>a</feature><feature>b</feature>\n"
          "  <note>x &amp; y &#65;<![CDATA[<raw>]]></note>\n  <empty/>\n</config>\n")},
       "(MAP {config: {env: prod, server: {host: example.org, port: 8080}, feature: [a, b], "
       "note: x & y A<raw>, empty: }}, NULL None)"},
      {"ParseXML", {S("<a x=\"1\">text</a>")}, "(MAP {a: {x: 1, #text: text}}, NULL None)"},
      {"ParseXML", {S("")}, "(NULL None, ERROR ERROR: config.ParseXML: EOF)"},
      {"ParseXML", {S("just text")}, "(NULL None, ERROR ERROR: config.ParseXML: EOF)"},
      {"ParseXML",
       {S("<a>\n<b>\n</a>")},
       "(NULL None, ERROR ERROR: config.ParseXML: XML syntax error on line 3: element <b> "
       "closed by </a>)"},
      {"ParseXML",
       {S("<a>\n")},
       "(NULL None, ERROR ERROR: config.ParseXML: XML syntax error on line 2: unexpected EOF)"},
      // Entities of a document type declaration are never expanded.
      {"ParseXML",
       {S("<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>\n<a>&e;</a>")},
       "(NULL None, ERROR ERROR: config.ParseXML: XML syntax error on line 2: invalid character "
       "entity &e;)"},
  };
  ExpectRows(rows, Call, Render);
}

TEST(ConfigModuleTest, CSV) {
  // The first record supplies the keys, so a header alone gives an empty array. Blank lines are
  // skipped, a doubled quote inside a quoted cell stands for one, and with the header k,k the
  // second cell wins, leaving 2. Columns in errors count from 1: in 1,x"y the stray quote is at
  // column 4. A quoted cell left open names both the line where its record began and the line
  // where the text ran out.
  std::vector<Row> rows = {
      {"ParseCSV",
       {S("name,age\nann,31\nbob,x\n")},
       "(ARRAY [{name: ann, age: 31}, {name: bob, age: x}], NULL None)"},
      {"ParseCSV", {S("")}, "(ARRAY [], NULL None)"},
      {"ParseCSV", {S("a,b\n")}, "(ARRAY [], NULL None)"},
      {"ParseCSV",
       {S("a,b\r\n\r\n\"x, \"\"y\"\"\",\"multi\nline\"\r\n")},
       "(ARRAY [{a: x, \"y\", b: multi\nline}], NULL None)"},
      {"ParseCSV", {S("k,k\n1,2")}, "(ARRAY [{k: 2}], NULL None)"},
      {"ParseCSV",
       {S("a,b\n1\n")},
       "(NULL None, ERROR ERROR: config.ParseCSV: record on line 2: wrong number of fields)"},
      {"ParseCSV",
       {S("a,b\n1,x\"y\n")},
       "(NULL None, ERROR ERROR: config.ParseCSV: parse error on line 2, column 4: bare \" in "
       "non-quoted field)"},
      {"ParseCSV",
       {S("a\n\"x\"y\n")},
       "(NULL None, ERROR ERROR: config.ParseCSV: parse error on line 2, column 3: extraneous "
       "or missing \" in quoted field)"},
      {"ParseCSV",
       {S("a\n\"x\nyz")},
       "(NULL None, ERROR ERROR: config.ParseCSV: record on line 2; parse error on line 3, "
       "column 3: extraneous or missing \" in quoted field)"},
  };
  ExpectRows(rows, Call, Render);
  // Cell typing: booleans exactly, base-10 integers, floats in range, else text.
  Value cells = First(Call("ParseCSV", {S("a,b,c,d,e,f,g,h,i\ntrue,TRUE,007,1.5e3,, 42,"
                                          "9223372036854775808,1e400,0x10\n")}));
  Value row = cells.as<value::Array>()->Elements()[0];
  std::string typed;
  // Each key must exist in the row, because the lookup result is dereferenced at once. The bar
  // keeps cells apart, so the empty cell e and the leading space of f remain visible.
  for (std::string_view k : {"a", "b", "c", "d", "e", "f", "g", "h", "i"})
    typed += Typed(*row.as<value::Map>()->FindString(k)) + "|";
  // TRUE stays text because only the lower-case spelling is expected to be a boolean, and 007 is 7
  // since leading zeros do not mean octal here, unlike in YAML. 9223372036854775808 is one more
  // than the largest signed 64-bit integer, so it becomes a float, while 1e400 is too large even
  // for a float and stays text.
  EXPECT_EQ(typed,
            "BOOLEAN true|STRING TRUE|INTEGER 7|FLOAT64 1500|STRING |STRING  42|"
            "FLOAT64 9.223372036854776e+18|STRING 1e400|STRING 0x10|");
}

TEST(ConfigModuleTest, ReadFileByExtension) {
  TempDir dir;
  // The upper-case extension checks that the format is chosen without regard to letter case.
  std::string yaml = dir.Write("app.YAML", "a: 1\n");
  std::string conf = dir.Write("app.conf", "a: 1\n");
  std::string csv = dir.Write("rows.csv", "x\n1\n");
  // The dot is in the directory name, so the extension must come out empty rather than be taken
  // from conf.d.
  std::string noExt = dir.Write("conf.d/settings", "a: 1\n");
  // The row for missing.conf has an unsupported extension as well as no file, and the open error
  // is the one expected, so the file must be opened before the extension is judged.
  std::vector<Row> rows = {
      {"ReadFile", {S(yaml)}, "(MAP {a: 1}, NULL None)"},
      {"ReadFile", {S(csv)}, "(ARRAY [{x: 1}], NULL None)"},
      {"ReadFile",
       {S(conf)},
       "(NULL None, ERROR ERROR: config.ReadFile: unsupported file extension '.conf' "
       "(supported: .yaml, .yml, .toml, .xml, .csv))"},
      {"ReadFile",
       {S(noExt)},
       "(NULL None, ERROR ERROR: config.ReadFile: unsupported file extension '' (supported: "
       ".yaml, .yml, .toml, .xml, .csv))"},
      {"ReadFile",
       {S(dir.path() + "/missing.conf")},
       "(NULL None, ERROR ERROR: config.ReadFile: open " + dir.path() +
           "/missing.conf: no such file or directory)"},
      {"ReadFile",
       {I(1)},
       "(NULL None, ERROR ERROR: config.ReadFile: filepath must be a string, got INTEGER)"},
      {"ReadFile",
       {},
       "(NULL None, ERROR ERROR: config.ReadFile: expected 1 argument (filepath), got 0)"},
  };
  ExpectRows(rows, Call, Render);
  // A YAML file that fails to parse reports as ParseYAML does.
  std::string bad = dir.Write("bad.yml", "a: [\n");
  EXPECT_EQ(Render(Call("ReadFile", {S(bad)})), Render(Call("ParseYAML", {S("a: [\n")})));
}

TEST(ConfigModuleTest, Getters) {
  // The empty key is there on purpose: it shows that an empty path looks up the key "" and does
  // not return the whole map.
  Value cfg = First(Call("ParseYAML", {S("server:\n  port: 8080\n  ratio: 0.5\n  on: true\n"
                                         "  tags: [a]\n  name: api\na: 3\n\"\": empty\n")}));
  // A trailing dot adds an empty last key, so "server." looks for "" inside server. The typed
  // getters take path errors from Get, which is why GetString can report config.Get, but they
  // check the argument count under their own names. GetFloat turns the integer 3 into a float,
  // while GetInt refuses 0.5. The Or forms give the default for a missing path, a wrong kind or a
  // config that is no map, and do not check the default's kind; a wrong argument count still
  // yields an error tuple.
  std::vector<Row> rows = {
      {"Get", {cfg, S("server.port")}, "(INTEGER 8080, NULL None)"},
      {"Get",
       {cfg, S("server.host")},
       "(NULL None, ERROR ERROR: config.Get: path 'server.host': key 'host' not found)"},
      {"Get",
       {cfg, S("a.b")},
       "(NULL None, ERROR ERROR: config.Get: path 'a.b': cannot navigate through non-map type "
       "INTEGER)"},
      {"Get", {cfg, S("")}, "(STRING empty, NULL None)"},
      {"Get",
       {cfg, S("a.")},
       "(NULL None, ERROR ERROR: config.Get: path 'a.': cannot navigate through non-map type "
       "INTEGER)"},
      {"Get",
       {cfg, S("server.")},
       "(NULL None, ERROR ERROR: config.Get: path 'server.': key '' not found)"},
      {"Get",
       {I(1), S("a")},
       "(NULL None, ERROR ERROR: config.Get: first argument must be a map, got INTEGER)"},
      {"Get",
       {cfg},
       "(NULL None, ERROR ERROR: config.Get: expected 2 arguments (config, path), got 1)"},
      {"GetString", {cfg, S("server.name")}, "(STRING api, NULL None)"},
      {"GetString",
       {cfg, I(1)},
       "(NULL None, ERROR ERROR: config.Get: path must be a string, got INTEGER)"},
      {"GetString",
       {cfg},
       "(NULL None, ERROR ERROR: config.GetString: expected 2 arguments (config, path), got 1)"},
      {"GetString",
       {cfg, S("a")},
       "(NULL None, ERROR ERROR: config.GetString: value at path is not a string, got INTEGER)"},
      {"GetInt",
       {cfg, S("server.ratio")},
       "(NULL None, ERROR ERROR: config.GetInt: value at path is not an integer, got FLOAT64)"},
      {"GetFloat", {cfg, S("a")}, "(FLOAT64 3, NULL None)"},
      {"GetFloat", {cfg, S("server.ratio")}, "(FLOAT64 0.5, NULL None)"},
      {"GetFloat",
       {cfg, S("server.name")},
       "(NULL None, ERROR ERROR: config.GetFloat: value at path is not a float, got STRING)"},
      {"GetBool", {cfg, S("server.on")}, "(BOOLEAN true, NULL None)"},
      {"GetBool",
       {cfg, S("server.name")},
       "(NULL None, ERROR ERROR: config.GetBool: value at path is not a boolean, got STRING)"},
      {"GetArray", {cfg, S("server.tags")}, "(ARRAY [a], NULL None)"},
      {"GetArray",
       {cfg, S("a")},
       "(NULL None, ERROR ERROR: config.GetArray: value at path is not an array, got INTEGER)"},
      {"GetMap",
       {cfg, S("a")},
       "(NULL None, ERROR ERROR: config.GetMap: value at path is not a map, got INTEGER)"},
      {"GetIntOr", {cfg, S("server.port"), I(1)}, "INTEGER 8080"},
      {"GetIntOr", {cfg, S("missing"), S("dflt")}, "STRING dflt"},
      {"GetIntOr", {I(5), S("a"), I(1)}, "INTEGER 1"},
      {"GetIntOr",
       {cfg, S("a")},
       "(NULL None, ERROR ERROR: config.GetIntOr: expected 3 arguments (config, path, default), "
       "got 2)"},
      {"GetStringOr", {cfg, S("server.name"), S("x")}, "STRING api"},
      {"GetFloatOr", {cfg, S("a"), N}, "FLOAT64 3"},
      {"GetBoolOr", {cfg, S("server.name"), B(false)}, "BOOLEAN false"},
  };
  ExpectRows(rows, Call, Render);
  // The getters hand out the stored objects themselves.
  Value map = First(Call("GetMap", {cfg, S("server")}));
  // Because the same object is handed out, a change made through the returned map would show up in
  // cfg too.
  EXPECT_TRUE(map.identical(*cfg.as<value::Map>()->FindString("server")));
}

TEST(ConfigModuleTest, EnvironmentOverlay) {
  TempDir dir;
  std::string yaml = dir.Write("app.yaml",
                               "server:\n  port: 8080\n  host: h\ndebug: false\nlog-level: info\n"
                               "a.b:\n  c: 1\nlist: [1]\n");
  std::string csv = dir.Write("rows.csv", "x\n1\n");
  // The file is read anew for each call, so a result reflects the variables set at that moment and
  // nothing from an earlier overlay.
  auto overlay = [&](std::string_view prefix) {
    return Render(Call("ReadFileWithEnv", {S(yaml), S(prefix)}));
  };
  ::setenv("APP_SERVER_PORT", "9090", 1);
  ::setenv("APP_DEBUG", "true", 1);
  ::setenv("APP_LOG-LEVEL", "warn", 1);
  ::setenv("APP_A.B", "x", 1);    // replaces the whole nested map
  ::setenv("APP_A_B_C", "2", 1);  // then has no effect
  ::setenv("APP_NEW", "1", 1);    // the environment never adds keys
  ::setenv("APP_LIST", "7", 1);
  // A variable's name is the prefix, an underscore and the upper-cased keys joined by underscores,
  // so server.port is looked up as APP_SERVER_PORT. Hyphens and dots inside a key are kept, which
  // gives APP_LOG-LEVEL and APP_A.B.
  EXPECT_EQ(overlay("APP"),
            "(MAP {server: {port: 9090, host: h}, debug: true, log-level: warn, a.b: x, list: 7}, "
            "NULL None)");
  ::setenv("APP_SERVER_PORT", "", 1);
  ::setenv("APP_SERVER", "x", 1);
  // APP_SERVER now replaces the whole server map with x, so no nested port is left for its own
  // variable to act on.
  EXPECT_EQ(overlay("APP"),
            "(MAP {server: x, debug: true, log-level: warn, a.b: x, list: 7}, NULL None)");
  // The environment belongs to the whole process, so leftovers would change the overlays below and
  // could reach other tests.
  for (const char* v : {"APP_SERVER_PORT", "APP_DEBUG", "APP_LOG-LEVEL", "APP_A.B", "APP_A_B_C",
                        "APP_NEW", "APP_LIST", "APP_SERVER"})
    ::unsetenv(v);
  ::setenv("app_SERVER_PORT", "1", 1);
  ::setenv("_DEBUG", "true", 1);
  // The prefix is used exactly as given, in lower case, while the key part is still upper-cased.
  // The first 30 characters are just the expected text, up to the host value.
  EXPECT_EQ(Render(First(Call("ReadFileWithEnv", {S(yaml), S("app")}))).substr(0, 30),
            "MAP {server: {port: 1, host: h");
  // With an empty prefix the underscore remains, so debug is read from _DEBUG.
  EXPECT_NE(overlay("").find("debug: true"), std::string::npos);
  ::unsetenv("app_SERVER_PORT");
  ::unsetenv("_DEBUG");

  // The CSV row accepts an integer prefix because a document that is not a map has nothing to
  // overlay, so the prefix is checked only after reading. A bad file path is reported under
  // config.ReadFile, the function that does the reading.
  std::vector<Row> rows = {
      {"ReadFileWithEnv", {S(csv), I(1)}, "(ARRAY [{x: 1}], NULL None)"},
      {"ReadFileWithEnv",
       {S(yaml), I(1)},
       "(NULL None, ERROR ERROR: config.ReadFileWithEnv: prefix must be a string, got INTEGER)"},
      {"ReadFileWithEnv",
       {I(1), S("APP")},
       "(NULL None, ERROR ERROR: config.ReadFile: filepath must be a string, got INTEGER)"},
      {"ReadFileWithEnv",
       {S(yaml)},
       "(NULL None, ERROR ERROR: config.ReadFileWithEnv: expected 2 arguments (filepath, "
       "prefix), got 1)"},
  };
  ExpectRows(rows, Call, Render);
}

TEST(ConfigModuleTest, MergeConfigs) {
  Value a = First(Call("ParseYAML", {S("a: 1\nb: 2\nn: {x: 1}\n")}));
  Value b = First(Call("ParseYAML", {S("b: 3\nn: {y: 2}\n")}));
  // Later arguments win for a whole key: b becomes 3 in its old position, and n becomes {y: 2}
  // without keeping x from the first map.
  Value merged = Call("MergeConfigs", {a, b});
  EXPECT_EQ(Render(merged), "(MAP {a: 1, b: 3, n: {y: 2}}, NULL None)");
  // Shallow: the nested map is the argument's own; the arguments stay as they were.
  EXPECT_TRUE(First(merged).as<value::Map>()->FindString("n")->identical(
      *b.as<value::Map>()->FindString("n")));
  // Guards against merging into the first argument instead of into a new map.
  EXPECT_EQ(Render(a), "MAP {a: 1, b: 2, n: {x: 1}}");
  // Arguments are counted from 0 in the message, so the integer in second place is called argument
  // 1.
  std::vector<Row> rows = {
      {"MergeConfigs",
       {},
       "(NULL None, ERROR ERROR: config.MergeConfigs: expected at least 1 argument)"},
      {"MergeConfigs",
       {a, I(1)},
       "(NULL None, ERROR ERROR: config.MergeConfigs: argument 1 must be a map, got INTEGER)"},
  };
  ExpectRows(rows, Call, Render);
}

}  // namespace
}  // namespace morvith::stdlib::modules::config
