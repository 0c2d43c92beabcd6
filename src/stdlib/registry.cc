#include "stdlib/registry.h"

#include <array>
#include <atomic>
#include <mutex>

#include "base/name_table.h"
#include "stdlib/modules/arrays/arrays.h"
#include "stdlib/modules/assert/assert.h"
#include "stdlib/modules/box/box.h"
#include "stdlib/modules/cast/cast.h"
#include "stdlib/modules/collections/collections.h"
#include "stdlib/modules/config/config.h"
#include "stdlib/modules/datetime/datetime.h"
#include "stdlib/modules/db/db.h"
#include "stdlib/modules/encoding/encoding.h"
#include "stdlib/modules/errors/errors.h"
#include "stdlib/modules/exec/exec.h"
#include "stdlib/modules/file/file.h"
#include "stdlib/modules/flags/flags.h"
#include "stdlib/modules/fmt/fmt.h"
#include "stdlib/modules/http/http.h"
#include "stdlib/modules/input/input.h"
#include "stdlib/modules/json/json.h"
#include "stdlib/modules/log/log.h"
#include "stdlib/modules/math/math.h"
#include "stdlib/modules/os/os.h"
#include "stdlib/modules/path/path.h"
#include "stdlib/modules/reflect/reflect.h"
#include "stdlib/modules/regex/regex.h"
#include "stdlib/modules/strings/strings.h"
#include "stdlib/modules/sync/sync.h"
#include "stdlib/modules/unicode/unicode.h"
#include "stdlib/modules/uuid/uuid.h"

// Bound when the program loads rather than at its first call, which comes from the virtual
// machine's constructor below its large frame, where the lazy binder would save the vector
// registers on a stack page that nothing else touches.
extern "C" int pthread_once(pthread_once_t*, void (*)()) __attribute__((noplt));

namespace morvith::stdlib {
namespace {

using Constructor = value::Ref<value::Module> (*)();

struct Slot {
  std::string_view name;
  Constructor make;  // nullptr for a module not built yet: lookups find nothing
};

// Registration order is fixed: constructors run in this order, once.
constexpr Slot kSlots[] = {
    {"errors", modules::errors::Module},
    {"fmt", modules::fmt::Module},
    {"exec", modules::exec::Module},
    {"http", modules::http::Module},
    {"math", modules::math::Module},
    {"strings", modules::strings::Module},
    {"unicode", modules::unicode::Module},
    {"datetime", modules::datetime::Module},
    {"os", modules::os::Module},
    {"file", modules::file::Module},
    {"log", modules::log::Module},
    {"json", modules::json::Module},
    {"box", modules::box::Module},
    {"regex", modules::regex::Module},
    {"assert", modules::assert::Module},
    {"arrays", modules::arrays::Module},
    {"input", modules::input::Module},
    {"flags", modules::flags::Module},
    {"path", modules::path::Module},
    {"cast", modules::cast::Module},
    {"config", modules::config::Module},
    {"collections", collections::CollectionsModule},
    {"db", modules::db::Module},
    {"reflect", modules::reflect::Module},
    {"sync", modules::sync::Module},
    {"uuid", modules::uuid::Module},
    {"encoding", modules::encoding::Module},
};
constexpr size_t kCount = std::size(kSlots);
static_assert(kCount == 27);

// The slots' names and constructors apart, the names packed (base/name_table.h): the slots
// themselves are only read while compiling.
constexpr std::array<std::string_view, kCount> kNameList = [] {
  std::array<std::string_view, kCount> names{};
  for (size_t i = 0; i < kCount; ++i) names[i] = kSlots[i].name;
  return names;
}();
constexpr auto kNames = base::PackNames<kNameList>();
constexpr std::array<Constructor, kCount> kMakers = [] {
  std::array<Constructor, kCount> makers{};
  for (size_t i = 0; i < kCount; ++i) makers[i] = kSlots[i].make;
  return makers;
}();

struct Registry {
  // Records live for the process: engines and task threads keep raw pointers to them.
  std::array<std::atomic<value::Module*>, kCount> modules{};
  std::array<std::once_flag, kCount> built;

  const value::Module* at(size_t i) {
    value::Module* m = modules[i].load(std::memory_order_acquire);
    if (m || !kMakers[i]) return m;
    std::call_once(built[i],
                   [&] { modules[i].store(kMakers[i]().leak(), std::memory_order_release); });
    return modules[i].load(std::memory_order_acquire);
  }

  const value::Module* find(std::string_view name) {
    for (size_t i = 0; i < kCount; ++i)
      if (kNames[i] == name) return at(i);
    return nullptr;
  }
};

Registry& registry() {
  // Never destroyed; module records are built once each, thread-safe, and only read afterwards.
  static Registry* r = new Registry();
  return *r;
}

}  // namespace

std::vector<std::string_view> ModuleNames() { return {kNames.begin(), kNames.end()}; }

const value::Module* FindModule(std::string_view name) { return registry().find(name); }

}  // namespace morvith::stdlib
