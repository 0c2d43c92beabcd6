/*
 * Keeps a script map as a vector of entries in insertion order plus an open-addressing table of
 * positions into it. A key value first becomes a HashKey, which BucketHash mixes into the hash
 * stored with the entry; findSlot probes with that hash and settles ties with SameKey. Set, Get
 * and Remove all take this path and hash the key before taking the map's lock. Equal keys must
 * give equal hashes, so loosening SameKey means loosening keyOf and BucketHash with it. Removal
 * leaves a null entry and a marker in the table, and rebuild clears both away.
 */
#include "interp/map.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "base/fnv.h"
#include "interp/objects.h"

namespace morvith::interp {

namespace {

// Nesting beyond this counts as unhashable, so a container that holds itself still hashes.
constexpr int kMaxKeyDepth = 64;

std::optional<HashKey> keyOf(const Value& v, int depth);

// The type name goes in along with the number, so [1] and [true], whose elements both have the
// number 1, feed different bytes into the array's hash.
void feedKey(uint64_t& h, const HashKey& k) {
  h = base::Fnv1a64(k.Type, h);
  h = base::Fnv1a64(std::to_string(k.Value), h);
}

// Drops the fraction: 2.9 gives 2. The range tests stand before the casts because converting a
// double that the target type cannot hold is undefined in C++. NaN fails both tests and shares 1
// << 63 with the infinities and everything else out of range.
uint64_t floatKey(double f) {
  constexpr double kTwo63 = 9223372036854775808.0;
  if (f >= -kTwo63 && f < kTwo63) return static_cast<uint64_t>(static_cast<int64_t>(f));
  if (f >= kTwo63 && f < 2 * kTwo63) return static_cast<uint64_t>(f);
  return uint64_t{1} << 63;
}

// An element without a key does not make the array unhashable. The whole array falls back to the
// number 0, so [null, 1] and [null, 2] share a bucket and sameKey tells them apart.
std::optional<HashKey> arrayKey(std::span<const Value> elements, int depth) {
  uint64_t h = base::kFnvOffset64;
  for (const Value& e : elements) {
    std::optional<HashKey> k = keyOf(e, depth + 1);
    if (!k) return HashKey{"ARRAY", 0};
    feedKey(h, *k);
  }
  return HashKey{"ARRAY", h};
}

std::optional<HashKey> structKey(const Struct& s, int depth) {
  std::vector<value::StructField> fields = s.FieldsCopy();
  // Sorted so that equal fields in a different order hash alike, since sameKey matches fields by
  // name and not by position.
  std::sort(fields.begin(), fields.end(),
            [](const value::StructField& a, const value::StructField& b) { return a.name < b.name; });
  uint64_t h = base::Fnv1a64(s.TypeRecord().Name());
  for (const value::StructField& f : fields) {
    std::optional<HashKey> k = keyOf(f.value, depth + 1);
    if (!k) return HashKey{"STRUCT", 0};
    h = base::Fnv1a64(f.name, h);
    feedKey(h, *k);
  }
  return HashKey{"STRUCT", h};
}

std::optional<HashKey> keyOf(const Value& v, int depth) {
  if (depth > kMaxKeyDepth) return std::nullopt;
  switch (v.tag()) {
    case Value::Tag::kInteger:
      return HashKey{"INTEGER", static_cast<uint64_t>(v.asInteger())};
    case Value::Tag::kFloat:
      return HashKey{"FLOAT64", floatKey(v.asFloat())};
    case Value::Tag::kBoolean:
      return HashKey{"BOOLEAN", v.asBoolean() ? 1u : 0u};
    case Value::Tag::kObject:
      break;
    default:
      return std::nullopt;
  }
  if (const value::String* s = v.as<value::String>()) return HashKey{"STRING", s->hash()};
  if (const value::Array* a = v.as<value::Array>()) {
    value::ReadAccess access(*a);
    return arrayKey(a->Elements(), depth);
  }
  if (const Struct* s = AsStruct(v)) return structKey(*s, depth);
  if (const Uuid* u = As<Uuid>(v, kKinds.uuid)) {
    std::span<const uint8_t, 16> b = u->Bytes();
    return HashKey{"UUID", base::Fnv1a64(std::string_view(reinterpret_cast<const char*>(b.data()), 16))};
  }
  return std::nullopt;
}

bool sameKey(const Value& a, const Value& b, int depth);

// Elements of composite keys: hashable ones compare as keys, the others by identity.
bool sameElement(const Value& a, const Value& b, int depth) {
  if (a.isNull() || b.isNull()) return a.isNull() && b.isNull();
  if (interp::Hashable(a) && interp::Hashable(b)) return sameKey(a, b, depth + 1);
  return a.identical(b);
}

bool sameKey(const Value& a, const Value& b, int depth) {
  if (a.identical(b)) return true;
  // Tags must agree, so integer 1 and float 1.0 are separate entries. Past the depth limit two
  // distinct values count as different, which ends the walk through containers nested in
  // themselves.
  if (depth > kMaxKeyDepth || a.tag() != b.tag()) return false;
  switch (a.tag()) {
    case Value::Tag::kInteger:
    case Value::Tag::kBoolean:
      return a.asInteger() == b.asInteger();
    case Value::Tag::kFloat: {
      double x = a.asFloat(), y = b.asFloat();
      // NaN counts as equal to NaN, unlike with ==, so that a value stored under it can be found
      // again.
      return x == y || (std::isnan(x) && std::isnan(y));
    }
    case Value::Tag::kObject:
      break;
    default:
      return false;
  }
  if (a.kind() != b.kind()) return false;
  if (const value::String* s = a.as<value::String>()) return s->view() == b.as<value::String>()->view();
  if (const value::Array* x = a.as<value::Array>()) {
    // Each array is copied under its own lock, one after the other, so neither lock is held while
    // elements are compared and the two are never held together.
    std::vector<Value> left, right;
    {
      value::ReadAccess access(*x);
      left = x->Elements();
    }
    const value::Array* y = b.as<value::Array>();
    {
      value::ReadAccess access(*y);
      right = y->Elements();
    }
    if (left.size() != right.size()) return false;
    for (size_t i = 0; i < left.size(); ++i)
      if (!sameElement(left[i], right[i], depth)) return false;
    return true;
  }
  if (const Struct* x = AsStruct(a)) {
    const Struct* y = AsStruct(b);
    if (x->TypeRecord().Name() != y->TypeRecord().Name()) return false;
    std::vector<value::StructField> left = x->FieldsCopy(), right = y->FieldsCopy();
    if (left.size() != right.size()) return false;
    for (const value::StructField& f : left) {
      auto it = std::find_if(right.begin(), right.end(),
                             [&](const value::StructField& g) { return g.name == f.name; });
      if (it == right.end() || !sameElement(f.value, it->value, depth)) return false;
    }
    return true;
  }
  if (const Uuid* x = As<Uuid>(a, kKinds.uuid)) {
    std::span<const uint8_t, 16> p = x->Bytes(), q = As<Uuid>(b, kKinds.uuid)->Bytes();
    return std::equal(p.begin(), p.end(), q.begin());
  }
  return false;
}

}  // namespace

// A float's key number is its integer part, so all of 0.1, 0.2, ... would share one probe
// cluster: floats mix their whole bit pattern instead (one zero and one NaN, as equal keys
// need one bucket).
uint64_t BucketHash(const Value& key, const HashKey& k) {
  uint64_t bits = k.Value;
  if (key.isFloat()) {
    double f = key.asFloat();
    if (f == 0) f = 0;
    if (std::isnan(f)) f = std::numeric_limits<double>::quiet_NaN();
    std::memcpy(&bits, &f, sizeof bits);
  }
  // INTEGER, FLOAT64 and BOOLEAN are all seven letters long, so the first letter has to part them:
  // without it 1 and true, both with the number 1, would start at the same bucket.
  uint64_t x = bits ^ (static_cast<uint64_t>(k.Type.size()) << 56) ^
               (static_cast<uint64_t>(static_cast<unsigned char>(k.Type[0])) << 48);
  // The table uses only the low bits of the hash, while the type's length and letter sit in the
  // top bytes; this mixing brings them down to where they count.
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb3fe1a85ec53ULL;
  x ^= x >> 33;
  return x;
}

namespace {
constexpr uint32_t kTomb = UINT32_MAX;
}  // namespace

// Looks at the outer kind only, in step with keyOf at depth 0: an array is hashable whatever it
// holds.
bool Hashable(const Value& v) noexcept {
  switch (v.tag()) {
    case Value::Tag::kInteger:
    case Value::Tag::kFloat:
    case Value::Tag::kBoolean:
      return true;
    case Value::Tag::kObject: {
      value::ObjectKind k = v.kind();
      return k == value::ObjectKind::kString || k == value::ObjectKind::kArray ||
             k == kKinds.structValue || k == kKinds.uuid;
    }
    default:
      return false;
  }
}

std::optional<HashKey> HashKeyOf(const Value& v) { return keyOf(v, 0); }

bool SameKey(const Value& a, const Value& b) { return sameKey(a, b, 0); }

Map::~Map() = default;

void Map::VisitRefs(value::RefVisitor& visit) const {
  for (const Entry& e : entries_) {
    visit(e.key);
    visit(e.value);
  }
}

void Map::ClearRefs() {
  // Moved into a local so that keys and values are released on return, when the map is already
  // empty and consistent.
  std::vector<Entry> doomed = std::move(entries_);
  entries_.clear();
  index_.clear();
  count_ = used_ = 0;
}

// Returns a position in entries_, or -1. The walk ends because Set keeps at least half the buckets
// at 0, counting removal markers as filled. A marker is stepped over, as the wanted key may lie
// beyond it.
int64_t Map::findSlot(const Value& key, uint64_t hash) const {
  if (index_.empty()) return -1;
  size_t mask = index_.size() - 1;
  for (size_t b = hash & mask;; b = (b + 1) & mask) {
    uint32_t slot = index_[b];
    if (slot == 0) return -1;
    if (slot == kTomb) continue;
    const Entry& e = entries_[slot - 1];
    if (e.hash == hash && SameKey(e.key, key)) return slot - 1;
  }
}

// The bucket count must be a power of two above the live count, or the mask and the probe loop
// fail. Compacting shifts entries and makes old positions in index_ stale, so the table is
// refilled from the stored hashes without hashing keys again.
void Map::rebuild(size_t buckets) {
  if (count_ < entries_.size()) {
    std::erase_if(entries_, [](const Entry& e) { return e.key.isNull(); });
  }
  index_.assign(buckets, 0);
  size_t mask = buckets - 1;
  for (size_t i = 0; i < entries_.size(); ++i) {
    size_t b = entries_[i].hash & mask;
    while (index_[b] != 0) b = (b + 1) & mask;
    index_[b] = static_cast<uint32_t>(i + 1);
  }
  used_ = entries_.size();
}

bool Map::Set(const Value& key, Value value) {
  std::optional<HashKey> k = HashKeyOf(key);
  if (!k) return false;
  uint64_t hash = BucketHash(key, *k);
  value::WriteAccess access(*this);
  if (int64_t slot = findSlot(key, hash); slot >= 0) {
    entries_[slot].key = key;
    entries_[slot].value = std::move(value);
    return true;
  }
  // Markers count in used_, so heavy churn also brings a rebuild, but the new size follows the
  // live entries. With four live in 8 buckets, the fifth gives (4 + 1) * 2 = 10 > 8, and the table
  // grows to 32, the first doubling not below 20.
  if ((used_ + 1) * 2 > index_.size()) {
    size_t buckets = 8;
    while (buckets < (count_ + 1) * 4) buckets *= 2;
    rebuild(buckets);
  }
  entries_.push_back(Entry{key, std::move(value), hash});
  size_t mask = index_.size() - 1;
  size_t b = hash & mask;
  while (index_[b] != 0 && index_[b] != kTomb) b = (b + 1) & mask;
  if (index_[b] == 0) ++used_;
  index_[b] = static_cast<uint32_t>(entries_.size());
  ++count_;
  return true;
}

bool Map::Get(const Value& key, Value& out) const {
  std::optional<HashKey> k = HashKeyOf(key);
  if (!k) return false;
  uint64_t hash = BucketHash(key, *k);
  value::ReadAccess access(*this);
  int64_t slot = findSlot(key, hash);
  if (slot < 0) return false;
  out = entries_[slot].value;
  return true;
}

bool Map::Contains(const Value& key) const {
  Value ignored;
  return Get(key, ignored);
}

bool Map::Remove(const Value& key) {
  std::optional<HashKey> k = HashKeyOf(key);
  if (!k) return false;
  uint64_t hash = BucketHash(key, *k);
  value::WriteAccess access(*this);
  int64_t slot = findSlot(key, hash);
  if (slot < 0) return false;
  size_t mask = index_.size() - 1;
  for (size_t b = hash & mask;; b = (b + 1) & mask) {
    if (index_[b] == static_cast<uint32_t>(slot + 1)) {
      // A 0 here would end probes early and hide keys placed further along.
      index_[b] = kTomb;
      break;
    }
  }
  Entry& e = entries_[slot];
  e.key.reset();
  e.value.reset();
  --count_;
  // Many removed entries: compact so iteration and memory stay proportional to the live ones.
  if (entries_.size() > 16 && count_ * 2 < entries_.size()) {
    size_t buckets = 8;
    while (buckets < (count_ + 1) * 4) buckets *= 2;
    rebuild(buckets);
  }
  return true;
}

std::vector<std::pair<Value, Value>> Map::Snapshot() const {
  value::ReadAccess access(*this);
  std::vector<std::pair<Value, Value>> out;
  out.reserve(count_);
  for (const Entry& e : entries_)
    if (!e.key.isNull()) out.emplace_back(e.key, e.value);
  return out;
}

std::vector<Value> Map::Keys() const {
  value::ReadAccess access(*this);
  std::vector<Value> out;
  out.reserve(count_);
  for (const Entry& e : entries_)
    if (!e.key.isNull()) out.push_back(e.key);
  return out;
}

void Map::InspectTo(std::string& out) const {
  value::InspectGuard guard(this);
  if (guard.cyclic()) {
    out += "{...}";
    return;
  }
  std::vector<std::pair<Value, Value>> entries = Snapshot();
  out += '{';
  bool first = true;
  for (const auto& [k, v] : entries) {
    if (!first) out += ", ";
    first = false;
    interp::InspectTo(k, out);
    out += ": ";
    interp::InspectTo(v, out);
  }
  out += '}';
}

}  // namespace morvith::interp
