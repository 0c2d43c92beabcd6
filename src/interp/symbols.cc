#include "interp/symbols.h"

#include <deque>
#include <mutex>
#include <unordered_map>

#include "interp/builtin_names.h"

namespace morvith::interp {

namespace {

struct Table {
  std::mutex mu;
  std::deque<std::string> names;  // a deque never moves its strings
  std::unordered_map<std::string_view, Symbol> index;

  Table() {
    names.emplace_back();  // kNoSymbol
    for (std::string_view n : kBuiltinNames) add(n);
    add("assert");
  }
  Symbol add(std::string_view name) {
    names.emplace_back(name);
    Symbol s = static_cast<Symbol>(names.size() - 1);
    index.emplace(names.back(), s);
    return s;
  }
};

// Never destroyed: functions made from a program may run until the process ends.
Table& table() {
  static Table* t = new Table;
  return *t;
}

}  // namespace

Symbol Intern(std::string_view name) {
  Table& t = table();
  std::lock_guard lock(t.mu);
  if (auto it = t.index.find(name); it != t.index.end()) return it->second;
  return t.add(name);
}

const std::string& SymbolName(Symbol s) {
  Table& t = table();
  std::lock_guard lock(t.mu);
  return t.names[s];
}

}  // namespace morvith::interp
