// Writes the library reference page, docs/library.md, from the module tables and help texts
// that morvith carries: every module, by name, with each function's help text,
// then the method tables of library objects. The generated.library-reference test checks that
// the checked-in page is current.
//   library-reference              print the page
//   library-reference --check FILE exit status 1 when FILE is not what this program prints
#include <algorithm>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "stdlib/registry.h"
#include "value/method_table.h"

namespace {

using morvith::value::FunctionTable;

// Functions by name, each with its help text ("" when it has none).
std::vector<std::pair<std::string, std::string>> sortedEntries(const FunctionTable& table) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [name, fn] : table.entries()) out.emplace_back(name, fn->Doc());
  std::sort(out.begin(), out.end());
  return out;
}

// A help text as it is written, in a fence its own lines cannot close.
void writeHelp(std::ostream& out, const std::string& doc) {
  std::string fence = "```";
  while (doc.find(fence) != std::string::npos) fence += '`';
  out << fence << "text\n" << doc;
  if (doc.back() != '\n') out << '\n';
  out << fence << "\n\n";
}

// The table's functions by name, each with its help text; those without one in a closing line.
void writeFunctions(std::ostream& out, std::string_view noun, std::string_view prefix,
                    const FunctionTable& table) {
  const auto entries = sortedEntries(table);
  std::string all, undocumented;
  for (const auto& [name, doc] : entries) {
    all += " `" + name + "`";
    if (doc.empty()) undocumented += " `" + name + "`";
  }
  if (undocumented == all) {
    out << noun << ", none with a help text:" << all << "\n\n";
    return;
  }
  out << noun << ":" << all << "\n\n";
  for (const auto& [name, doc] : entries) {
    if (doc.empty()) continue;
    out << "### " << prefix << name << "\n\n";
    writeHelp(out, doc);
  }
  if (!undocumented.empty()) out << "Without a help text:" << undocumented << "\n\n";
}

std::string page() {
  namespace stdlib = morvith::stdlib;
  namespace value = morvith::value;
  std::ostringstream out;
  auto modules = stdlib::ModuleNames();
  std::vector<std::string_view> names(modules.begin(), modules.end());
  std::sort(names.begin(), names.end());
  out << "# Library reference\n\n"
         "Every library module a script can import, with the help text of each function, and "
         "the methods of the objects the library hands out. This page is generated from the "
         "tables built into `morvith` (`build/library-reference > docs/library.md`); do not "
         "edit it by hand.\n\n"
         "Modules:";
  for (std::string_view name : names) out << " [" << name << "](#" << name << ")";
  out << "; [methods of library objects](#methods-of-library-objects).\n\n";
  for (std::string_view name : names) {
    const value::Module* module = stdlib::FindModule(name);
    out << "## " << name << "\n\n";
    writeFunctions(out, "Functions", std::string(name) + ".", module->Functions());
  }
  // Every module is built now, and with them the method tables they register.
  std::vector<const value::MethodTableInfo*> tables;
  for (size_t kind = 1; kind < 2048; ++kind) {
    if (const auto* info = value::MethodsForKind(static_cast<value::ObjectKind>(kind))) {
      tables.push_back(info);
    }
  }
  std::sort(tables.begin(), tables.end(),
            [](const auto* a, const auto* b) { return a->displayName < b->displayName; });
  out << "## Methods of library objects\n\n"
         "The objects that library functions return (collections, string builders, mutexes) "
         "have methods, called as `object.method(arguments)`.\n\n";
  for (const auto* info : tables) {
    out << "## " << info->displayName << " methods (`" << info->typeName << "`)\n\n";
    writeFunctions(out, "Methods", std::string(info->displayName) + ".", *info->table);
  }
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string text = page();
  if (argc == 1) {
    std::cout << text;
    return std::cout.good() ? 0 : 1;
  }
  if (argc != 3 || std::string_view(argv[1]) != "--check") {
    std::cerr << "usage: library-reference [--check FILE]\n";
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  std::string current((std::istreambuf_iterator<char>(in)), {});
  if (current == text) return 0;
  std::cerr << argv[2] << " is not the page the library's tables give: run "
            << "build/library-reference > docs/library.md and commit the result\n";
  return 1;
}
