// Dotted-path lookups, the typed and defaulting getters, and the environment overlay.
#include <cstdlib>
#include <expected>

#include "base/unicode.h"
#include "stdlib/modules/config/helpers.h"
#include "stdlib/modules/os/environment.h"
#include "value/concurrency.h"

namespace morvith::stdlib::modules::config {
namespace {

std::string typeName(const Value& v) { return std::string(v.Type()); }

std::string countMessage(std::string_view fn, size_t want, std::string_view params, size_t got) {
  return ColonCount("config." + std::string(fn), want, params, got);
}

// The value at a dotted path; every "." separates, so empty parts name the empty key.
std::expected<Value, std::string> navigatePath(const Value& config, std::string_view path) {
  Value current = config;
  size_t start = 0;
  for (;;) {
    size_t dot = path.find('.', start);
    std::string_view part = path.substr(start, dot - start);
    const auto* map = current.as<value::Map>();
    if (!map) {
      return std::unexpected("path '" + std::string(path) +
                             "': cannot navigate through non-map type " + typeName(current));
    }
    Value next;
    bool found;
    {
      value::ReadAccess access(*map);  // a task may change the map meanwhile
      const Value* v = map->FindString(part);
      found = v != nullptr;
      if (found) next = *v;
    }
    if (!found) {
      return std::unexpected("path '" + std::string(path) + "': key '" + std::string(part) +
                             "' not found");
    }
    current = std::move(next);
    if (dot == std::string_view::npos) return current;
    start = dot + 1;
  }
}

struct TypedGetter {
  std::string_view fn;
  std::string_view typeWord;  // "a string", "an integer", ...
  bool (*accepts)(const Value&);
};

// GetString and its twins: the count check, then Get, then the type test.
Value typedGet(Args args, const TypedGetter& g) {
  if (args.size() != 2) return ConfigFail(countMessage(g.fn, 2, "config, path", args.size()));
  Value got = Get(args);
  const Value& err = (*got.as<value::Tuple>())[1];
  if (!err.isNull()) return got;
  const Value& v = (*got.as<value::Tuple>())[0];
  if (g.accepts(v)) return got;
  if (g.fn == "GetFloat" && v.isInteger()) {
    return Ok(Value::Float(static_cast<double>(v.asInteger())));
  }
  return ConfigFail("config." + std::string(g.fn) + ": value at path is not " +
                    std::string(g.typeWord) + ", got " + typeName(v));
}

const TypedGetter kString{"GetString", "a string", [](const Value& v) { return v.isString(); }};
const TypedGetter kInt{"GetInt", "an integer", [](const Value& v) { return v.isInteger(); }};
const TypedGetter kFloat{"GetFloat", "a float", [](const Value& v) { return v.isFloat(); }};
const TypedGetter kBool{"GetBool", "a boolean", [](const Value& v) { return v.isBoolean(); }};
const TypedGetter kArray{"GetArray", "an array", [](const Value& v) { return v.isArray(); }};
const TypedGetter kMap{"GetMap", "a map", [](const Value& v) { return v.isMap(); }};

// GetStringOr and its twins: the typed getter's value bare, or the default unchanged.
Value defaultingGet(Args args, std::string_view fn, const TypedGetter& g) {
  if (args.size() != 3) {
    return ConfigFail(countMessage(fn, 3, "config, path, default", args.size()));
  }
  Value got = typedGet(args.first(2), g);
  const auto& t = *got.as<value::Tuple>();
  return t[1].isNull() ? t[0] : args[2];
}

// Replaces every entry named in the environment and descends into Maps that were there before.
void overlayEnv(value::Map& map, std::string_view prefix, const std::string& path) {
  std::string base(prefix);
  if (!path.empty()) {
    std::string p = path;
    for (char& c : p)
      if (c == '.') c = '_';
    base += "_" + base::ToUpper(p);
  }
  for (size_t i = 0; i < map.slotCount(); ++i) {
    Value keyValue = map.slotKey(i);
    const auto* key = keyValue.as<value::String>();
    if (!key) continue;  // removed slots and non-string keys
    std::string name = base + "_" + base::ToUpper(key->view());
    Value before = map.slotValue(i);
    // Through the os module's lookup: a key holding a NUL byte names no variable (it is not
    // cut short at the NUL), and the lookup is locked against os.Setenv in other tasks.
    if (auto env = os::LookupEnv(name)) map.Store(keyValue, InferValueType(*env));
    if (auto* nested = before.as<value::Map>()) {
      overlayEnv(*nested, prefix,
                 path.empty() ? std::string(key->view()) : path + "." + std::string(key->view()));
    }
  }
}

}  // namespace

Value Get(Args args) {
  if (args.size() != 2) return ConfigFail(countMessage("Get", 2, "config, path", args.size()));
  if (!args[0].isMap())
    return ConfigFail(ColonType("config.Get", "first argument", "map", args[0]));
  if (!args[1].isString()) return ConfigFail(ColonType("config.Get", "path", "string", args[1]));
  auto v = navigatePath(args[0], args[1].as<value::String>()->view());
  if (!v) return ConfigFail("config.Get: " + v.error());
  return Ok(std::move(*v));
}

Value GetString(Args args) { return typedGet(args, kString); }
Value GetInt(Args args) { return typedGet(args, kInt); }
Value GetFloat(Args args) { return typedGet(args, kFloat); }
Value GetBool(Args args) { return typedGet(args, kBool); }
Value GetArray(Args args) { return typedGet(args, kArray); }
Value GetMap(Args args) { return typedGet(args, kMap); }

Value GetStringOr(Args args) { return defaultingGet(args, "GetStringOr", kString); }
Value GetIntOr(Args args) { return defaultingGet(args, "GetIntOr", kInt); }
Value GetFloatOr(Args args) { return defaultingGet(args, "GetFloatOr", kFloat); }
Value GetBoolOr(Args args) { return defaultingGet(args, "GetBoolOr", kBool); }

Value ReadFileWithEnv(Args args) {
  if (args.size() != 2) {
    return ConfigFail(countMessage("ReadFileWithEnv", 2, "filepath, prefix", args.size()));
  }
  Value read = ReadFile(args.first(1));
  const auto& t = *read.as<value::Tuple>();
  auto* map = t[0].as<value::Map>();
  if (!t[1].isNull() || !map) return read;
  if (!args[1].isString()) {
    return ConfigFail(ColonType("config.ReadFileWithEnv", "prefix", "string", args[1]));
  }
  // The map is this call's own, not yet seen by any other task.
  overlayEnv(*map, args[1].as<value::String>()->view(), "");
  return read;
}

}  // namespace morvith::stdlib::modules::config
