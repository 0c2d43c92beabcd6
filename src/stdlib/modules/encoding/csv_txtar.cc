// CSV records to and from arrays of string arrays, and txtar archives (a comment followed by
// files, each introduced by a "-- name --" line) to and from maps.
#include <string>
#include <vector>

#include "base/csv.h"
#include "stdlib/modules/encoding/handlers.h"
#include "value/snapshot.h"

namespace morvith::stdlib::modules::encoding {
namespace {

using value::Array;
using value::Map;

// A missing key comes back as a default Value, so TxtarWrite needs only its type checks and no
// separate test for absence.
Value field(const Map& m, std::string_view key) {
  return value::LookupString(m, key).value_or(Value());
}

// Rows keep the length of their own record, so a ragged CSV gives rows of different sizes. No
// records gives an empty array.
Value recordsToArray(const std::vector<base::CsvRecord>& records) {
  auto rows = Array::NewArrayWithCapacity(static_cast<int64_t>(records.size()));
  for (const base::CsvRecord& record : records) {
    auto row = Array::NewArrayWithCapacity(static_cast<int64_t>(record.size()));
    for (const std::string& f : record) row->Elements().push_back(value::MakeString(f));
    rows->Elements().push_back(Value(std::move(row)));
  }
  return Value(std::move(rows));
}

// Shared tail of CSVReadAll and CSVParse, which differ only in the options they pass and in the
// prefix put before the reader's error.
Value readCsv(std::string_view text, const base::CsvReadOptions& options,
              std::string_view failurePrefix) {
  auto records = base::CsvReadAll(text, options);
  if (!records) return Fail(std::string(failurePrefix) + records.error());
  return Ok(recordsToArray(*records));
}

// The first byte of a one-character option, taken as a character code 0..255.
char32_t firstByte(std::string_view s) {
  // `s` must not be empty; CSVParse checks the size before each call. The step through unsigned
  // char keeps a byte such as 0xA7 at 167, where a signed char would turn into a huge code.
  return static_cast<char32_t>(static_cast<unsigned char>(s[0]));
}

}  // namespace

Value CSVReadAll(Args args) {
  auto in = OneString(args, "CSVReadAll requires 1 argument: csvText", "csvText must be string");
  if (!in) return in.error();
  return readCsv(*in, {}, "csv read failed: ");
}

Value CSVParse(Args args) {
  if (args.empty() || args.size() > 2)
    return Fail("CSVParse requires 1 or 2 arguments (text, opts?)");
  const auto* text = args[0].as<value::String>();
  if (!text) return Fail("text must be string");
  base::CsvReadOptions options;
  if (args.size() == 2) {
    const auto* opts = args[1].as<Map>();
    if (!opts) return Fail("opts must be map");
    // Options are read leniently: a key that is no string, an unknown name, an empty string or a
    // value of the wrong type is passed over, and the reader's default stays in force.
    for (const auto& [k, v] : value::SnapshotPairs(*opts)) {
      const auto* key = k.as<value::String>();
      if (!key) continue;
      const auto* s = v.as<value::String>();
      if (key->view() == "delimiter" && s && s->size() > 0) options.comma = firstByte(s->view());
      if (key->view() == "comment" && s && s->size() > 0) options.comment = firstByte(s->view());
      if (key->view() == "fields_per_record" && v.isInteger()) {
        options.fieldsPerRecord = v.asInteger();
      }
    }
  }
  return readCsv(text->view(), options, "csv parse failed: ");
}

Value CSVWriteAll(Args args) {
  if (args.size() != 1) return Fail("CSVWriteAll requires 1 argument: rows");
  const auto* rows = args[0].as<Array>();
  if (!rows) return Fail("rows must be array");
  std::string out;
  std::vector<std::string_view> fields;
  for (const Value& row : value::SnapshotElements(*rows)) {
    const auto* cells = row.as<Array>();
    if (!cells) return Fail("each row must be array");
    // `fields` holds views into these strings, so the values stay in a named vector until
    // CsvWriteRecord has used them. A temporary inside the loop header would be gone by then.
    std::vector<Value> values = value::SnapshotElements(*cells);
    fields.clear();
    for (const Value& cell : values) {
      const auto* s = cell.as<value::String>();
      // One bad cell fails the whole call, and the rows already written to `out` are dropped with
      // it.
      if (!s) return Fail("csv cell must be string");
      fields.push_back(s->view());
    }
    base::CsvWriteRecord(out, fields);
  }
  return Ok(value::MakeString(out));
}

// Scans line by line with `name` as the state: while it is empty, lines belong to the comment,
// afterwards to the open file. For "intro\n-- a --\nx\ny\n" the comment is "intro" and file "a"
// has data "x\ny\n". The newline just before a header is not kept, and TxtarWrite puts it back.
Value TxtarParse(Args args) {
  auto in = OneString(args, "TxtarParse requires 1 argument", kMustBeString);
  if (!in) return in.error();
  std::string name;
  std::string data;
  bool anyLine = false;  // whether `data` holds at least one line
  std::string comment;
  bool anyComment = false;
  std::vector<Value> files;
  auto finish = [&] {
    // An empty name means no file is open, which is the case at the first header and in an archive
    // that is all comment.
    if (name.empty()) return;
    auto file = Map::NewMap();
    file->SetString("name", value::MakeString(name));
    file->SetString("data", value::MakeString(data));
    files.push_back(Value(std::move(file)));
    name.clear();
    data.clear();
    anyLine = false;
  };
  std::string_view rest = *in;
  for (bool last = false; !last;) {
    // The piece after the last newline is handled as a line too, even when empty. That empty line
    // is what gives the data of the last file its final newline.
    size_t nl = rest.find('\n');
    last = nl == std::string_view::npos;
    std::string_view line = rest.substr(0, nl);
    if (!last) rest.remove_prefix(nl + 1);
    if (line.starts_with("-- ") && line.ends_with(" --")) {
      finish();
      std::string_view n = line.substr(3);
      // In "-- --" the two markers share one space, so only "--" is left after the first three
      // characters and there is no second marker to strip.
      if (n.ends_with(" --")) n.remove_suffix(3);
      name = n;
    } else if (!name.empty()) {
      // The newline goes before each line but the first. The flag is needed because `data` is
      // still empty after a blank first line, and testing data.empty() would lose that line.
      if (anyLine) data += '\n';
      data += line;
      anyLine = true;
    } else {
      if (anyComment) comment += '\n';
      comment += line;
      anyComment = true;
    }
  }
  // No header follows the last file, so it is closed here.
  finish();
  auto archive = Map::NewMap();
  archive->SetString("comment", value::MakeString(comment));
  auto list = Array::NewArrayWithCapacity(static_cast<int64_t>(files.size()));
  list->Elements() = std::move(files);
  archive->SetString("files", Value(std::move(list)));
  return Ok(Value(std::move(archive)));
}

// A comment or files entry that is missing or of another type is left out, but within the files
// array an entry that is no map, or lacks a string name or data, fails the call.
Value TxtarWrite(Args args) {
  if (args.size() != 1) return Fail("TxtarWrite requires 1 argument (archive map)");
  const auto* archive = args[0].as<Map>();
  if (!archive) return Fail("argument must be map");
  std::string out;
  // The values are held here: a task may change the archive map meanwhile.
  Value commentValue = field(*archive, "comment");
  Value filesValue = field(*archive, "files");
  if (const auto* comment = commentValue.as<value::String>()) {
    out += comment->view();
    // The emptiness test comes first because back() on an empty string is undefined.
    if (!out.empty() && out.back() != '\n') out += '\n';
  }
  if (const auto* files = filesValue.as<Array>()) {
    for (const Value& f : value::SnapshotElements(*files)) {
      const auto* file = f.as<Map>();
      if (!file) return Fail("files must be array of maps");
      Value name = field(*file, "name");
      Value data = field(*file, "data");
      if (!name.as<value::String>() || !data.as<value::String>()) {
        return Fail("file map needs name and data strings");
      }
      // `d` points into the string that `data` holds, so `data` has to live until the text is
      // appended.
      std::string_view d = data.as<value::String>()->view();
      out += "-- ";
      out += name.as<value::String>()->view();
      out += " --\n";
      out += d;
      // The next header must start on a line of its own, so "x" is written as "x\n" while "x\n"
      // stays as it is. Empty data is written as one blank line.
      if (d.empty() || d.back() != '\n') out += '\n';
    }
  }
  return Ok(value::MakeString(out));
}

}  // namespace morvith::stdlib::modules::encoding
