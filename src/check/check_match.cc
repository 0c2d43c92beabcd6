// Match checks: pattern fit, arm scopes, guards, exhaustiveness and the common arm type.
#include "check/type_checker.h"

namespace morvith::check {

// Types the matched value, then takes the arms in order and folds their body types into one result
// type. Each arm's pattern is fitted to the value type first, filling a map of names that are
// bound in a scope opened for that arm, so its guard and body see them and the next arm does not.
// An arm that does not fit is reported and adds nothing to the result type. A value of type
// "unknown" ends the check before the arms.
ObjectType TypeChecker::checkMatchExpression(const syntax::MatchExpression& e) {
  const ObjectType valueType = CheckExpression(e.Value.get());
  if (valueType == "unknown") return "unknown";
  bool hasCatchAll = false;
  std::vector<ObjectType> armTypes;
  for (size_t i = 0; i < e.Arms.size(); ++i) {
    const syntax::MatchArm* arm = e.Arms[i].get();
    if (arm == nullptr) continue;
    Bindings bindings;
    if (!checkPatternCompatibility(arm->Pat.get(), valueType, bindings)) {
      addError("pattern in match arm " + std::to_string(i + 1) +
                   " is incompatible with match value type",
               arm->Pos(), valueType, "pattern");
      continue;
    }
    // Pat cannot be null here, since a null pattern fails the fit test above and skips the arm.
    const auto kind = arm->Pat->Kind();
    if (kind == syntax::NodeKind::kWildcardPattern ||
        kind == syntax::NodeKind::kIdentifierPattern) {
      hasCatchAll = true;
    }
    PushScope();
    for (const auto& [name, type] : bindings)
      bind(name, TypeInfo{type, "", {}, {}, false, false, nullptr});
    if (arm->Guard) {
      const ObjectType guard = CheckExpression(arm->Guard.get());
      if (guard != "bool" && guard != "any") {
        addError("match guard must be boolean", arm->Pos(), "bool", guard);
      }
    }
    armTypes.push_back(CheckExpression(arm->Body.get()));
    PopScope();
  }
  if (!hasCatchAll) checkMatchExhaustiveness(valueType, e.Arms, e.Pos());
  return determineCommonMatchType(armTypes, e.Pos());
}

bool TypeChecker::checkPatternCompatibility(const syntax::Pattern* pattern,
                                            const ObjectType& valueType, Bindings& bindings) {
  if (pattern == nullptr) return false;
  DepthGuard guard(*this, pattern->Pos(), true);
  if (!guard.ok()) return true;  // not tracked beyond the limit
  using syntax::NodeKind;
  switch (pattern->Kind()) {
    case NodeKind::kWildcardPattern:
      return true;
    case NodeKind::kIdentifierPattern:
      bindings[static_cast<const syntax::IdentifierPattern&>(*pattern).Name] = valueType;
      return true;
    case NodeKind::kLiteralPattern: {
      const auto* literal = static_cast<const syntax::LiteralPattern&>(*pattern).Value.get();
      std::string_view literalType = literal ? literalTypeOf(literal->Kind()) : "";
      return IsCompatible(valueType, literalType.empty() ? "any" : literalType);
    }
    case NodeKind::kTuplePattern:
    case NodeKind::kArrayPattern: {
      const bool tuple = pattern->Kind() == NodeKind::kTuplePattern;
      ObjectType elementType;
      if (tuple) {
        if (valueType != "tuple" && valueType != "any") return false;
        // The type text "tuple" names no element types, so identifiers inside a tuple pattern are
        // bound as "any".
        elementType = "any";
      } else {
        if (!isArrayType(valueType) && valueType != "any") return false;
        // Only a typed array passes its element type down: with int elements an identifier in the
        // pattern is bound as int, under a plain "array" as "any".
        elementType = isTypedArrayType(valueType) ? typedArrayElementType(valueType) : "any";
      }
      const auto& elements = tuple ? static_cast<const syntax::TuplePattern&>(*pattern).Elements
                                   : static_cast<const syntax::ArrayPattern&>(*pattern).Elements;
      for (const auto& element : elements) {
        // Each element fills its own map, merged only once the element fits; a name used twice
        // keeps the type from the later element.
        Bindings inner;
        if (!checkPatternCompatibility(element.get(), elementType, inner)) return false;
        for (auto& [name, type] : inner) bindings[name] = std::move(type);
      }
      return true;
    }
    default:
      return false;
  }
}

// Called only when no arm is a catch-all. One literal pattern is enough to warn, and returning at
// the first keeps it to a single warning; arms with only tuple or array patterns give none.
void TypeChecker::checkMatchExhaustiveness(
    const ObjectType& valueType, const std::vector<std::unique_ptr<syntax::MatchArm>>& arms,
    const syntax::Position& position) {
  for (const auto& arm : arms) {
    if (arm && syntax::As<syntax::LiteralPattern>(arm->Pat.get()) != nullptr) {
      AddWarning("match expression may not be exhaustive, consider adding a wildcard pattern (_)",
                 position);
      return;
    }
  }
}

ObjectType TypeChecker::determineCommonMatchType(const std::vector<ObjectType>& armTypes,
                                                 const syntax::Position& position) {
  if (armTypes.empty()) return "unknown";
  const ObjectType& first = armTypes.front();
  bool allAccepted = true;
  for (size_t k = 1; k < armTypes.size(); ++k) {
    // The first arm is the reference and the test runs one way, so the order of arms can change
    // the outcome.
    if (!IsCompatible(first, armTypes[k])) {
      allAccepted = false;
      break;
    }
  }
  if (allAccepted) return first;
  bool allNumeric = true;
  bool anyFloat = false;
  for (const auto& t : armTypes) {
    if (!isNumericType(t)) allNumeric = false;
    if (isFloatType(t)) anyFloat = true;
  }
  // Reached when the first type rejects a later one: if int16 rejects int64 the result is int, and
  // a single float among numeric arms makes it float64.
  if (allNumeric) return anyFloat ? "float64" : "int";
  AddWarning("match arms return incompatible types", position);
  return "any";
}

}  // namespace morvith::check
