// TOML through toml++, kept to this one file. Keys keep the document's order, dates and times
// become their TOML text, and an array of tables becomes an Array of Maps.
#include <toml++/toml.h>

#include <algorithm>
#include <sstream>
#include <utility>
#include <vector>

#include "stdlib/modules/config/helpers.h"

namespace morvith::stdlib::modules::config {
namespace {

template <class T>
Value text(const T& v) {
  std::ostringstream out;
  out << v;
  return value::MakeString(out.str());
}

Value convert(const toml::node& n) {
  if (const auto* t = n.as_table()) {
    // The reader keeps keys sorted; the map gets them in the order the document gives them.
    std::vector<std::pair<std::string_view, const toml::node*>> entries;
    for (const auto& [key, v] : *t) entries.emplace_back(key.str(), &v);
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
      const toml::source_position &x = a.second->source().begin, &y = b.second->source().begin;
      return x.line != y.line ? x.line < y.line : x.column < y.column;
    });
    auto map = NewMap();
    for (const auto& [key, v] : entries) map->SetString(key, convert(*v));
    return Value(std::move(map));
  }
  if (const auto* a = n.as_array()) {
    std::vector<Value> items;
    items.reserve(a->size());
    for (const auto& v : *a) items.push_back(convert(v));
    return value::MakeArray(std::move(items));
  }
  if (const auto* s = n.as_string()) return value::MakeString(s->get());
  if (const auto* i = n.as_integer()) return Value::Integer(i->get());
  if (const auto* f = n.as_floating_point()) return Value::Float(f->get());
  if (const auto* b = n.as_boolean()) return Value::Boolean(b->get());
  if (const auto* d = n.as_date()) return text(d->get());
  if (const auto* t = n.as_time()) return text(t->get());
  if (const auto* dt = n.as_date_time()) return text(dt->get());
  return value::NullValue;
}

}  // namespace

Value ParseTOMLBytes(std::string_view bytes) {
  try {
    toml::table table = toml::parse(bytes);
    return Ok(convert(table));
  } catch (const toml::parse_error& e) {
    return ConfigFail("config.ParseTOML: toml: line " + std::to_string(e.source().begin.line) +
                      ": " + std::string(e.description()));
  }
}

}  // namespace morvith::stdlib::modules::config
