// Collection wrappers: the values scripts hold for the collections module's containers. A
// wrapper holds one reference to its engine, set when made, and adds nothing else; its methods
// come from the method table registered for its kind (see method_table.h).
#pragma once

#include <string>
#include <string_view>

#include "value/value.h"

namespace morvith::value {

template <class Engine>
class Wrapper : public Traced<Object> {
 public:
  using EngineType = Engine;
  Engine* engine() const noexcept { return engine_.get(); }
  // The ring a wrapper closes (an engine holding its own wrapper) is cut at the engine.
  void VisitRefs(RefVisitor& visit) const override { visit(engine_); }

 protected:
  Wrapper(ObjectKind kind, Ref<Engine> engine) noexcept
      : Traced(kind), engine_(std::move(engine)) {
    Track();
  }

  // "<name><engine's printed form>", or `whenEmpty` for a wrapper without engine.
  void inspectAs(std::string& out, std::string_view name, std::string_view whenEmpty) const {
    if (!engine_) {
      out += whenEmpty;
      return;
    }
    out += name;
    engine_->InspectTo(out);
  }

 private:
  const Ref<Engine> engine_;
};

class EnhancedArray final : public Wrapper<Array> {
 public:
  static constexpr ObjectKind kKind = ObjectKind::kEnhancedArray;
  explicit EnhancedArray(Ref<Array> engine) noexcept : Wrapper(kKind, std::move(engine)) {}
  std::string_view Type() const override { return "ENHANCED_ARRAY"; }
  void InspectTo(std::string& out) const override {
    inspectAs(out, "EnhancedArray", "EnhancedArray[]");
  }
};

class EnhancedMap final : public Wrapper<Map> {
 public:
  static constexpr ObjectKind kKind = ObjectKind::kEnhancedMap;
  explicit EnhancedMap(Ref<Map> engine) noexcept : Wrapper(kKind, std::move(engine)) {}
  std::string_view Type() const override { return "ENHANCED_MAP"; }
  void InspectTo(std::string& out) const override {
    inspectAs(out, "EnhancedMap", "EnhancedMap{}");
  }
};

}  // namespace morvith::value
