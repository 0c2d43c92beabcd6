// Token kind names, printed forms, file-name interning and the keyword table.
#include "syntax/token.h"

#include <fmt/core.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

#include "base/name_table.h"

namespace morvith::syntax {
namespace {

constexpr std::string_view kNameList[kTokenTypeCount] = {
    "NUMBER",
    "FLOAT",
    "IDENTIFIER",
    "BLANK_IDENTIFIER",
    "STRING",
    "VAR",
    "CONST",
    "DO",
    "INT",
    "INT8",
    "INT16",
    "INT32",
    "INT64",
    "UINT",
    "UINT8",
    "UINT16",
    "UINT32",
    "UINT64",
    "UINTPTR",
    "FLOAT32",
    "FLOAT64",
    "BOOL",
    "STRING_TYPE",
    "ERROR_TYPE",
    "IF",
    "ELSE",
    "FOR",
    "FUNC",
    "FUNCTION",
    "RETURN",
    "DEFER",
    "AND",
    "OR",
    "NOT",
    "IMPORT",
    "AS",
    "NONE",
    "TRUE",
    "FALSE",
    "SWITCH",
    "CASE",
    "DEFAULT",
    "MATCH",
    "IN",
    "BREAK",
    "CONTINUE",
    "MAP",
    "TYPE",
    "STRUCT",
    "PACKAGE",
    "ANY",
    "PLUS",
    "MINUS",
    "MULTIPLY",
    "DIVIDE",
    "MODULO",
    "ASSIGN",
    "SHORT_ASSIGN",
    "EQ",
    "NEQ",
    "LT",
    "GT",
    "LTE",
    "GTE",
    "ARROW",
    "PIPE_FORWARD",
    "BITWISE_AND",
    "BITWISE_OR",
    "BITWISE_XOR",
    "BITWISE_NOT",
    "LEFT_SHIFT",
    "RIGHT_SHIFT",
    "PLUS_ASSIGN",
    "MINUS_ASSIGN",
    "MULTIPLY_ASSIGN",
    "DIVIDE_ASSIGN",
    "MODULO_ASSIGN",
    "AND_ASSIGN",
    "OR_ASSIGN",
    "XOR_ASSIGN",
    "LSHIFT_ASSIGN",
    "RSHIFT_ASSIGN",
    "EXPONENT_ASSIGN",
    "FLOOR_DIVIDE_ASSIGN",
    "INCREMENT",
    "DECREMENT",
    "EXPONENT",
    "FLOOR_DIVIDE",
    "LBRACE",
    "RBRACE",
    "LPAREN",
    "RPAREN",
    "LBRACKET",
    "RBRACKET",
    "DOT",
    "COMMA",
    "SEMICOLON",
    "COLON",
    "LINE_COMMENT",
    "BLOCK_COMMENT",
    "NEWLINE",
    "EOF",
    "ILLEGAL",
    "DOUBLE_AND",
    "DOUBLE_OR",
};
constexpr auto kNames = base::PackNames<kNameList>();

}  // namespace

std::string_view TokenTypeName(TokenType type) {
  auto i = static_cast<int32_t>(type);
  if (i < 0 || i >= kTokenTypeCount) return "UNKNOWN";
  return kNames[i];
}

namespace {

// Names are numbered from 1 in the order they were first seen. Their texts are found through a
// two-level table of atomic slots: a writer fills the slot under the lock before the number
// leaves it, so readers need no lock. Never destroyed, so names stay valid through static
// destruction too.
constexpr uint32_t kSlotBits = 12;
constexpr uint32_t kSlotsPerChunk = 1u << kSlotBits;
constexpr uint32_t kChunks = 1u << 14;  // 67 million names

// The slot tables live in static storage: zero-filled by the loader at no cost, so start-up
// pays nothing for them, and never destroyed. The first chunk is not entered in gChunks, whose
// first page a short run then never touches.
using Slot = std::atomic<const std::string*>;
constinit std::atomic<Slot*> gChunks[kChunks] = {};
constinit Slot gFirstChunk[kSlotsPerChunk] = {};

struct NameTable {
  std::mutex mu;
  std::unordered_map<std::string_view, uint32_t> ids;
  uint32_t count = 0;
};

NameTable& Names() {
  static auto* table = new NameTable;
  return *table;
}

}  // namespace

FileName::FileName(std::string_view name) {
  if (name.empty()) return;
  NameTable& t = Names();
  std::lock_guard lock(t.mu);
  if (auto it = t.ids.find(name); it != t.ids.end()) {
    id_ = it->second;
    return;
  }
  if (t.count + 1 == kChunks * kSlotsPerChunk) throw std::bad_alloc();
  uint32_t id = ++t.count;
  const uint32_t c = id >> kSlotBits;
  Slot* slots = c == 0 ? gFirstChunk : gChunks[c].load(std::memory_order_relaxed);
  if (slots == nullptr) {
    slots = new Slot[kSlotsPerChunk]();
    gChunks[c].store(slots, std::memory_order_release);
  }
  const std::string* text = new std::string(name);
  slots[id & (kSlotsPerChunk - 1)].store(text, std::memory_order_release);
  t.ids.emplace(*text, id);
  id_ = id;
}

std::string_view FileName::view() const {
  if (id_ == 0) return {};
  const uint32_t c = id_ >> kSlotBits;
  const Slot* slots = c == 0 ? gFirstChunk : gChunks[c].load(std::memory_order_acquire);
  return *slots[id_ & (kSlotsPerChunk - 1)].load(std::memory_order_acquire);
}

std::string Position::String() const {
  if (Filename.empty()) return fmt::format("{}:{}", Line, Column);
  return fmt::format("{}:{}:{}", Filename.view(), Line, Column);
}

std::string Token::String() const {
  if (Filename.empty()) {
    return fmt::format("{{Type: {}, Value: {}, Line: {}, Column: {}}}", TokenTypeName(Type), Value,
                       Line, Column);
  }
  return fmt::format("{{Type: {}, Value: {}, {}:{}:{}}}", TokenTypeName(Type), Value,
                     Filename.view(), Line, Column);
}

namespace {

// Keywords are 2 to 8 bytes long. Bucketing by (length, first byte) leaves at most a few
// candidates per bucket, so a look-up is a table index and one or two short compares. The table
// is constant data and holds its own copy of the words: a short run reads this one block instead
// of building it and of string literals spread over the program's read-only data.
constexpr int kMaxKeywordLen = 8;
struct KeywordTable {
  // For each length and first byte: up to 4 indexes into kKeywords, -1 terminated.
  int8_t slot[kMaxKeywordLen + 1][128][4];
  char word[kKeywordCount][kMaxKeywordLen];
  TokenType type[kKeywordCount];
};

constexpr KeywordTable kKeywordTable = [] {
  KeywordTable t{};
  for (auto& byLength : t.slot)
    for (auto& bucket : byLength)
      for (int8_t& s : bucket) s = -1;
  for (int i = 0; i < kKeywordCount; ++i) {
    std::string_view w = kKeywords[i].Word;
    int8_t* s = t.slot[w.size()][static_cast<unsigned char>(w[0])];
    int k = 0;
    while (s[k] >= 0) ++k;
    s[k] = static_cast<int8_t>(i);
    for (size_t j = 0; j < w.size(); ++j) t.word[i][j] = w[j];
    t.type[i] = kKeywords[i].Type;
  }
  return t;
}();

}  // namespace

std::optional<TokenType> LookupKeyword(std::string_view word) {
  if (word.size() < 2 || word.size() > kMaxKeywordLen) return std::nullopt;
  auto first = static_cast<unsigned char>(word[0]);
  if (first >= 128) return std::nullopt;
  const int8_t* s = kKeywordTable.slot[word.size()][first];
  for (int k = 0; k < 4 && s[k] >= 0; ++k) {
    if (std::memcmp(kKeywordTable.word[s[k]] + 1, word.data() + 1, word.size() - 1) == 0)
      return kKeywordTable.type[s[k]];
  }
  return std::nullopt;
}

TokenType LookupIdent(std::string_view word) {
  if (word.size() == 1 && word[0] == '_') return TokenType::kBlankIdentifier;
  if (auto kw = LookupKeyword(word)) return *kw;
  return TokenType::kIdentifier;
}

}  // namespace morvith::syntax
