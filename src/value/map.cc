// Map engine: insertion-ordered entries plus an open-addressing index of slot numbers.
// Small maps (the common record-like case) skip the index and scan their few entries.
#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/fnv.h"
#include "value/concurrency.h"
#include "value/grow.h"
#include "value/printed_form_match.h"
#include "value/value.h"

namespace morvith::value {

namespace {

// Maps with at most this many slots are searched linearly.
constexpr size_t kLinearSlots = 8;
// The largest index: 2^30 buckets, so that slot numbers (bucket bits + 2) fit a 32-bit word.
constexpr size_t kMaxBuckets = size_t{1} << 30;

uint32_t mixed(uint64_t hash) { return BucketHash(hash); }

// Indexes of 2 MB and more get their own zeroed mapping, offered to the kernel for huge pages:
// a lookup in a large map lands on a random bucket, and with 4 KB pages nearly every such
// lookup also misses the TLB.
constexpr size_t kHugeIndexBytes = size_t{2} << 20;

uint32_t* allocIndex(size_t buckets) {
  size_t bytes = buckets * sizeof(uint32_t);
  if (bytes < kHugeIndexBytes) {
    // calloc: fresh pages of a large index come zeroed without being touched.
    return static_cast<uint32_t*>(std::calloc(buckets, sizeof(uint32_t)));
  }
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  madvise(p, bytes, MADV_HUGEPAGE);
  return static_cast<uint32_t*>(p);
}

void freeIndex(uint32_t* index, uint32_t mask) {
  if (!index) return;
  size_t bytes = (size_t{mask} + 1) * sizeof(uint32_t);
  if (bytes < kHugeIndexBytes) {
    std::free(index);
  } else {
    munmap(index, bytes);
  }
}

// The hash of a stored key (always hashable): the number KeyOf gives for it.
uint64_t storedHash(const Value& key) {
  if (const String* s = key.as<String>()) return s->hash();
  return static_cast<uint64_t>(key.asInteger());
}

// Key equality, cheapest test first: one string object (keys are often the very string that
// was stored), then the cached hashes, then the bytes.
bool sameKey(const Value& stored, const Value& key) {
  if (stored.tag() != key.tag()) return false;
  if (!key.isObject()) return stored.asInteger() == key.asInteger();
  if (stored.asObject() == key.asObject()) return true;
  const String* a = stored.as<String>();
  const String* b = key.as<String>();
  return a && b && a->size() == b->size() && a->hash() == b->hash() && a->view() == b->view();
}

bool sameString(const Value& stored, uint64_t hash, std::string_view key) {
  const String* a = stored.as<String>();
  return a && a->size() == key.size() && a->hash() == hash && a->view() == key;
}

}  // namespace

// A word holds the slot + 1 in its low slotBits_ bits and, above them, the mixed hash's bits
// that the bucket number does not already fix, so a probe passes most other keys' buckets
// without touching their entries. The entry vector (live entries plus at most as many removed
// ones) stays below four times the bucket count, so a slot number never reaches the all-ones
// tombstone.
uint32_t Map::bucketWord(uint64_t hash, size_t slot) const noexcept {
  uint64_t tag = uint64_t{mixed(hash) >> bucketBits_} << slotBits_;
  return static_cast<uint32_t>(tag | (slot + 1));
}

Map::~Map() { freeIndex(index_, mask_); }

Ref<Map> Map::NewMap() {
  Ref<Map> m = MakeRef<Map>();
  m->loadFactor_ = 0.75;
  m->threshold_ = 12;
  return m;
}

Ref<Map> Map::NewMapWithCapacity(int64_t n) {
  if (n < 0) n = 16;
  Ref<Map> m = MakeRef<Map>();
  m->loadFactor_ = 0.75;
  m->threshold_ = static_cast<int64_t>(static_cast<double>(n) * 0.75);
  size_t room = static_cast<size_t>(std::min(n, kMaxRoom));
  m->entries_.reserve(room);
  if (room > kLinearSlots) m->rebuildIndex(std::bit_ceil(room * 2));
  return m;
}

template <class Same>
int64_t Map::probe(uint64_t hash, Same same) const {
  if (!index_) {
    for (size_t i = 0; i < entries_.size(); ++i) {
      if (same(entries_[i].key)) return static_cast<int64_t>(i);
    }
    return -1;
  }
  uint32_t m = mixed(hash);
  uint32_t tag = static_cast<uint32_t>(uint64_t{m >> bucketBits_} << slotBits_);
  for (uint32_t b = m & mask_;; b = (b + 1) & mask_) {
    uint32_t w = index_[b];
    uint32_t s = w & slotMask_;
    if (s == 0) return -1;
    if ((w & ~slotMask_) != tag || s == slotMask_) continue;
    if (same(entries_[s - 1].key)) return s - 1;
  }
}

int64_t Map::findSlot(HashKeyType, uint64_t hash, const Value& key) const {
  return probe(hash, [&key](const Value& k) { return sameKey(k, key); });
}

int64_t Map::findStringSlot(uint64_t hash, std::string_view key) const {
  return probe(hash, [hash, key](const Value& k) { return sameString(k, hash, key); });
}

void Map::rebuildIndex(size_t buckets) {
  if (buckets > kMaxBuckets) throw std::bad_alloc();
  freeIndex(index_, mask_);
  index_ = allocIndex(buckets);
  if (!index_) throw std::bad_alloc();
  mask_ = static_cast<uint32_t>(buckets - 1);
  bucketBits_ = static_cast<uint8_t>(std::countr_zero(buckets));
  slotBits_ = static_cast<uint8_t>(bucketBits_ + 2);
  slotMask_ = static_cast<uint32_t>((uint64_t{1} << slotBits_) - 1);
  indexUsed_ = 0;
  for (size_t i = 0; i < entries_.size(); ++i) {
    const MapEntry& e = entries_[i];
    if (e.key.isNull()) continue;
    uint64_t h = storedHash(e.key);
    uint32_t b = mixed(h) & mask_;
    while (index_[b] != 0) b = (b + 1) & mask_;
    index_[b] = bucketWord(h, i);
    ++indexUsed_;
  }
}

void Map::compact() {
  std::erase_if(entries_, [](const MapEntry& e) { return e.key.isNull(); });
  if (index_ || entries_.size() > kLinearSlots) {
    rebuildIndex(std::max<size_t>(16, std::bit_ceil(entries_.size() * 2 + 1)));
  }
}

void Map::insertNew(Value key, Value value, uint64_t hash) {
  if (!index_ && entries_.size() >= kLinearSlots) {
    rebuildIndex(std::max<size_t>(32, std::bit_ceil(entries_.size() * 4)));
  } else if (index_ && ((size_t{indexUsed_} + 1) * 4 > (size_t{mask_} + 1) * 3 ||
                        entries_.size() + 2 >= slotMask_)) {
    size_t holes = entries_.size() - count_;
    if (holes > count_) {
      compact();
    } else {
      rebuildIndex((size_t{mask_} + 1) * 2);
    }
  }
  if (entries_.size() == entries_.capacity()) {
    GrowVector(entries_, std::max<size_t>(16, entries_.capacity() * 2), [](auto&) {});
  }
  entries_.push_back(MapEntry{std::move(key), std::move(value)});
  ++count_;
  if (index_) {
    uint32_t b = mixed(hash) & mask_;
    while (index_[b] != 0 && index_[b] != slotMask_) b = (b + 1) & mask_;
    if (index_[b] == 0) ++indexUsed_;
    index_[b] = bucketWord(hash, entries_.size() - 1);
  }
}

bool Map::Store(const Value& key, Value value) {
  std::optional<HashKey> hk = KeyOf(key);
  if (!hk) return false;
  int64_t s = findSlot(hk->type, hk->value, key);
  if (s >= 0) {
    MapEntry& e = entries_[s];
    e.key = key;
    e.value = std::move(value);
  } else {
    insertNew(key, std::move(value), hk->value);
  }
  return true;
}

void Map::applyRebuildRule() {
  if (static_cast<int64_t>(count_) <= threshold_) return;
  int64_t c = std::max<int64_t>(2 * static_cast<int64_t>(count_), 16);
  threshold_ = static_cast<int64_t>(static_cast<double>(c) * loadFactor_);
}

Value Map::Set(const Value& key, Value value) {
  if (!Store(key, std::move(value))) {
    return MakeError("cannot use " + std::string(key.Type()) + " as map key (not hashable)");
  }
  applyRebuildRule();
  return NullValue;
}

const Value* Map::Find(const Value& key) const {
  std::optional<HashKey> hk = KeyOf(key);
  if (!hk) return nullptr;
  int64_t s = findSlot(hk->type, hk->value, key);
  return s >= 0 ? &entries_[s].value : nullptr;
}

Value* Map::Find(const Value& key) {
  return const_cast<Value*>(static_cast<const Map*>(this)->Find(key));
}

const Value* Map::FindString(std::string_view key) const {
  int64_t s = findStringSlot(base::Fnv1a64(key), key);
  return s >= 0 ? &entries_[s].value : nullptr;
}

void Map::SetString(std::string_view key, Value value) {
  uint64_t h = base::Fnv1a64(key);
  int64_t s = findStringSlot(h, key);
  if (s >= 0) {
    entries_[s].value = std::move(value);
  } else {
    insertNew(MakeString(key), std::move(value), h);
  }
}

Value Map::Get(const Value& key) const {
  const Value* v = Find(key);
  return v ? *v : NullValue;
}

bool Map::ContainsKey(const Value& key) const { return Find(key) != nullptr; }

bool Map::ContainsValue(const Value& value) const {
  InspectMatcher match(value);
  for (const MapEntry& e : entries_)
    if (!e.key.isNull() && match(e.value)) return true;
  return false;
}

Ref<Array> Map::Keys() const {
  std::vector<Value> out;
  out.reserve(count_);
  forEach([&](const Value& k, const Value&) { out.push_back(k); });
  return MakeRef<Array>(std::move(out));
}

Ref<Array> Map::Values() const {
  std::vector<Value> out;
  out.reserve(count_);
  forEach([&](const Value&, const Value& v) { out.push_back(v); });
  return MakeRef<Array>(std::move(out));
}

Ref<Array> Map::Entries() const {
  std::vector<Value> out;
  out.reserve(count_);
  forEach([&](const Value& k, const Value& v) {
    std::vector<Value> pair;
    pair.reserve(2);
    pair.push_back(k);
    pair.push_back(v);
    out.push_back(MakeArray(std::move(pair)));
  });
  return MakeRef<Array>(std::move(out));
}

Value Map::Remove(const Value& key) {
  std::optional<HashKey> hk = KeyOf(key);
  if (!hk) return NullValue;
  int64_t s = findSlot(hk->type, hk->value, key);
  if (s < 0) return NullValue;
  if (index_) {
    for (uint32_t b = mixed(hk->value) & mask_;; b = (b + 1) & mask_) {
      if ((index_[b] & slotMask_) == static_cast<uint32_t>(s + 1)) {
        index_[b] = slotMask_;
        break;
      }
    }
  }
  MapEntry& e = entries_[s];
  Value removed = std::move(e.value);
  e.key = Value();
  e.value = Value();
  --count_;
  if (static_cast<size_t>(s) + 1 == entries_.size() && !index_) entries_.pop_back();
  size_t holes = entries_.size() - count_;
  if (holes > kLinearSlots && holes > count_) compact();
  return removed;
}

void Map::Merge(const Map& other) {
  if (&other != this) {
    // By slot index: other's entries stay put while this map grows.
    for (size_t i = 0; i < other.entries_.size(); ++i) {
      const MapEntry& e = other.entries_[i];
      if (!e.key.isNull()) Store(e.key, e.value);
    }
  }
  applyRebuildRule();
}

Value Map::Reserve(int64_t n) {
  if (static_cast<int64_t>(count_) >= n) return NullValue;
  if (n > kMaxRoom) {
    return MakeError("capacity " + std::to_string(n) + " exceeds the maximum of " +
                     std::to_string(kMaxRoom));
  }
  size_t room = static_cast<size_t>(n);
  entries_.reserve(room);
  if (room > kLinearSlots && (!index_ || room * 4 > (size_t{mask_} + 1) * 3))
    rebuildIndex(std::bit_ceil(room * 2));
  threshold_ = static_cast<int64_t>(static_cast<double>(n) * loadFactor_);
  return NullValue;
}

void Map::Clear() {
  entries_.clear();
  freeIndex(index_, mask_);
  index_ = nullptr;
  mask_ = 0;
  slotMask_ = 0;
  bucketBits_ = 0;
  slotBits_ = 0;
  indexUsed_ = 0;
  count_ = 0;
}

void Map::InspectTo(std::string& out) const {
  InspectGuard guard(this);
  if (guard.cyclic()) {
    out += "{...}";
    return;
  }
  ReadAccess access(*this);  // a task may change the contents meanwhile
  out += '{';
  bool first = true;
  for (size_t i = 0; i < entries_.size(); ++i) {
    const MapEntry& e = entries_[i];
    if (e.key.isNull()) continue;
    if (!first) out += ", ";
    first = false;
    e.key.InspectTo(out);
    out += ": ";
    e.value.InspectTo(out);
  }
  out += '}';
}

void Map::VisitRefs(RefVisitor& visit) const {
  // Keys are integers, booleans and strings, which hold no references.
  for (const MapEntry& e : entries_) visit(e.value);
}

void Map::ClearRefs() {
  std::vector<MapEntry> doomed = std::move(entries_);
  entries_.clear();
  Clear();
}

}  // namespace morvith::value
