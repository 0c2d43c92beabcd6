// The config module table, ReadFile, the Parse front ends and MergeConfigs.
#include "stdlib/modules/config/config.h"

#include "base/file.h"
#include "base/unicode.h"
#include "stdlib/modules/config/helpers.h"
#include "value/concurrency.h"

namespace morvith::stdlib::modules::config {
namespace {

// The lower-cased extension: from the last "." to the end, unless a separator follows it.
std::string extension(std::string_view path) {
  // "conf/APP.YAML" gives ".yaml" and "a.tar.gz" gives ".gz". In "conf.d/app" the last dot yields
  // ".d/app", which holds a separator, so the dot belongs to a directory and the result is empty.
  size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string_view ext = path.substr(dot);
  if (ext.find_first_of("/\\") != std::string_view::npos) return {};
  return base::ToLower(ext);
}

// ParseYAML and its twins: one String argument, handed to the format's reader.
Value parseFrontEnd(Args args, std::string_view fn, Value (*reader)(std::string_view)) {
  std::string name = "config." + std::string(fn);
  // The count is tested first because args[0] may be read only when an argument exists.
  if (args.size() != 1) return ConfigFail(ColonCount(name, 1, "content", args.size()));
  const auto* content = args[0].as<value::String>();
  if (!content) return ConfigFail(ColonType(name, "content", "string", args[0]));
  // The reader already returns a finished result tuple, failures included, so it is passed on
  // without another Ok.
  return reader(content->view());
}

// These four differ only in the name used for argument errors and in the reader; ReadFile calls
// the same readers directly.
Value ParseYAML(Args args) { return parseFrontEnd(args, "ParseYAML", ParseYAMLBytes); }
Value ParseTOML(Args args) { return parseFrontEnd(args, "ParseTOML", ParseTOMLBytes); }
Value ParseXML(Args args) { return parseFrontEnd(args, "ParseXML", ParseXMLBytes); }
Value ParseCSV(Args args) { return parseFrontEnd(args, "ParseCSV", ParseCSVBytes); }

Value MergeConfigs(Args args) {
  // One map is enough and yields a shallow copy of it.
  if (args.empty()) return ConfigFail("config.MergeConfigs: expected at least 1 argument");
  // Merging goes into a fresh map, so the arguments keep their entries. If a later argument is not
  // a map, this partial result is dropped and only the error is returned.
  auto merged = NewMap();
  for (size_t i = 0; i < args.size(); ++i) {
    const auto* map = args[i].as<value::Map>();
    if (!map) {
      // The index in the message counts from zero: a wrong first argument is reported as "argument
      // 0".
      return ConfigFail(
          ColonType("config.MergeConfigs", "argument " + std::to_string(i), "map", args[i]));
    }
    // Shallow: nested values are shared with the arguments.
    value::ReadAccess access(*map);
    // Arguments are stored in order, so a later entry replaces an earlier one: {a:1, b:2} and
    // {b:3} give {a:1, b:3}. A nested map is replaced whole, not merged: {s:{x:1}} and {s:{y:2}}
    // give {s:{y:2}}. The access object lives for one loop pass, so it covers this whole walk and
    // only one argument is held at a time.
    map->forEach([&](const Value& key, const Value& v) { merged->Store(key, v); });
  }
  return Ok(Value(std::move(merged)));
}

}  // namespace

// Checks the arguments, loads the whole file, then picks the reader by extension. It stays outside
// the unnamed namespace because ReadFileWithEnv in getters.cc calls it too.
Value ReadFile(Args args) {
  if (args.size() != 1)
    return ConfigFail(ColonCount("config.ReadFile", 1, "filepath", args.size()));
  const auto* path = args[0].as<value::String>();
  if (!path) return ConfigFail(ColonType("config.ReadFile", "filepath", "string", args[0]));
  // The base:: prefix matters: a plain ReadFile would name the builtin being defined here.
  auto bytes = base::ReadFile(std::string(path->view()));
  // The file is read before its extension is judged, so a path that cannot be read reports the
  // read error even when its extension is unsupported.
  if (!bytes) return ConfigFail("config.ReadFile: " + bytes.error());
  std::string ext = extension(path->view());
  // The extension is lower-cased and keeps its dot, so "X.CSV" matches. A parse failure carries
  // the reader's own prefix, such as "config.ParseCSV: ", and not that of ReadFile.
  if (ext == ".csv") return ParseCSVBytes(*bytes);
  if (ext == ".xml") return ParseXMLBytes(*bytes);
  if (ext == ".yml" || ext == ".yaml") return ParseYAMLBytes(*bytes);
  if (ext == ".toml") return ParseTOMLBytes(*bytes);
  // A path without an extension also ends here, and the message then shows an empty pair of
  // quotes.
  return ConfigFail("config.ReadFile: unsupported file extension '" + ext +
                    "' (supported: .yaml, .yml, .toml, .xml, .csv)");
}

// Each entry joins the script-visible name, its help text and the function that runs. Entries
// defined in other files are reached through helpers.h, so a new one needs a declaration there and
// a row here. The signature strings are only text: when a function's parameters or result change,
// update its row by hand.
value::Ref<value::Module> Module() {
  return MakeModule(
      "config",
      {
          {"ReadFile",
           SignatureHelp("Reads a YAML, TOML, XML or CSV file, chosen by its extension.",
                         "ReadFile(filepath string) (any, error)"),
           ReadFile},
          {"ParseYAML",
           SignatureHelp("Parses YAML text (its first document).",
                         "ParseYAML(content string) (any, error)"),
           ParseYAML},
          {"ParseTOML",
           SignatureHelp("Parses TOML text into a map.", "ParseTOML(content string) (map, error)"),
           ParseTOML},
          {"ParseXML",
           SignatureHelp("Parses XML text into a map holding the root element under its name.",
                         "ParseXML(content string) (map, error)"),
           ParseXML},
          {"ParseCSV",
           SignatureHelp("Parses CSV text whose first row names the columns into an array of maps.",
                         "ParseCSV(content string) (array, error)"),
           ParseCSV},
          {"Get",
           SignatureHelp("Returns the value at a dotted path such as server.port.",
                         "Get(config map, path string) (any, error)"),
           Get},
          {"GetString",
           SignatureHelp("Returns the string at a dotted path.",
                         "GetString(config map, path string) (string, error)"),
           GetString},
          {"GetInt",
           SignatureHelp("Returns the integer at a dotted path.",
                         "GetInt(config map, path string) (int, error)"),
           GetInt},
          {"GetFloat",
           SignatureHelp("Returns the number at a dotted path as a float.",
                         "GetFloat(config map, path string) (float64, error)"),
           GetFloat},
          {"GetBool",
           SignatureHelp("Returns the boolean at a dotted path.",
                         "GetBool(config map, path string) (bool, error)"),
           GetBool},
          {"GetArray",
           SignatureHelp("Returns the array at a dotted path.",
                         "GetArray(config map, path string) (array, error)"),
           GetArray},
          {"GetMap",
           SignatureHelp("Returns the map at a dotted path.",
                         "GetMap(config map, path string) (map, error)"),
           GetMap},
          {"GetStringOr",
           SignatureHelp("Returns the string at a dotted path, or the default.",
                         "GetStringOr(config map, path string, default any) any"),
           GetStringOr},
          {"GetIntOr",
           SignatureHelp("Returns the integer at a dotted path, or the default.",
                         "GetIntOr(config map, path string, default any) any"),
           GetIntOr},
          {"GetFloatOr",
           SignatureHelp("Returns the number at a dotted path as a float, or the default.",
                         "GetFloatOr(config map, path string, default any) any"),
           GetFloatOr},
          {"GetBoolOr",
           SignatureHelp("Returns the boolean at a dotted path, or the default.",
                         "GetBoolOr(config map, path string, default any) any"),
           GetBoolOr},
          {"ReadFileWithEnv",
           SignatureHelp("Reads a configuration file and overrides its values from environment "
                         "variables named PREFIX_PATH_KEY.",
                         "ReadFileWithEnv(filepath string, prefix string) (any, error)"),
           ReadFileWithEnv},
          {"MergeConfigs",
           SignatureHelp("Merges maps into a new one; later maps win (shallow).",
                         "MergeConfigs(configs ...map) (map, error)"),
           MergeConfigs},
      });
}

}  // namespace morvith::stdlib::modules::config
