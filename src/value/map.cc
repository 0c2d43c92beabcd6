// Map engine: insertion-ordered entries plus an open-addressing index of slot numbers.
// Small maps (the common record-like case) skip the index and scan their few entries.
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

#include <sys/mman.h>

#include "base/fnv.h"
#include "value/printed_form_match.h"
#include "value/concurrency.h"
#include "value/value.h"

namespace morvith::value {

namespace {

constexpr uint32_t kTombstone = 0xffffffffu;
// Maps with at most this many slots are searched linearly.
constexpr size_t kLinearSlots = 8;

uint64_t mixed(uint64_t hash) { return BucketHash(hash); }
uint64_t bucketOf(uint64_t hash, uint32_t mask) { return mixed(hash) & mask; }

// A bucket holds the slot number + 1 (0 empty, kTombstone removed) in its low half and the mixed
// hash in its high half, so a probe passes other keys' buckets without touching their entries.
uint64_t bucketWord(uint64_t hash, size_t slot) {
  return (mixed(hash) << 32) | static_cast<uint32_t>(slot + 1);
}
uint32_t slotPart(uint64_t word) { return static_cast<uint32_t>(word); }

// Indexes of 2 MB and more get their own zeroed mapping, offered to the kernel for huge pages:
// a lookup in a large map lands on a random bucket, and with 4 KB pages nearly every such
// lookup also misses the TLB.
constexpr size_t kHugeIndexBytes = size_t{2} << 20;

uint64_t* allocIndex(size_t buckets) {
  size_t bytes = buckets * sizeof(uint64_t);
  if (bytes < kHugeIndexBytes) {
    // calloc: fresh pages of a large index come zeroed without being touched.
    return static_cast<uint64_t*>(std::calloc(buckets, sizeof(uint64_t)));
  }
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  madvise(p, bytes, MADV_HUGEPAGE);
  return static_cast<uint64_t*>(p);
}

void freeIndex(uint64_t* index, uint32_t mask) {
  if (!index) return;
  size_t bytes = (size_t{mask} + 1) * sizeof(uint64_t);
  if (bytes < kHugeIndexBytes) {
    std::free(index);
  } else {
    munmap(index, bytes);
  }
}

bool sameKey(const Value& stored, const Value& key) {
  if (stored.tag() != key.tag()) return false;
  if (!key.isObject()) return stored.asInteger() == key.asInteger();
  const String* a = stored.as<String>();
  const String* b = key.as<String>();
  return a && b && a->view() == b->view();
}

bool sameString(const Value& stored, std::string_view key) {
  const String* a = stored.as<String>();
  return a && a->view() == key;
}

}  // namespace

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
      const MapEntry& e = entries_[i];
      if (e.hash == hash && same(e.key)) return static_cast<int64_t>(i);
    }
    return -1;
  }
  uint64_t tag = mixed(hash);
  for (uint64_t b = tag & mask_;; b = (b + 1) & mask_) {
    uint64_t w = index_[b];
    uint32_t s = slotPart(w);
    if (s == 0) return -1;
    if (s == kTombstone || (w >> 32) != tag) continue;
    const MapEntry& e = entries_[s - 1];
    if (e.hash == hash && same(e.key)) return s - 1;
  }
}

int64_t Map::findSlot(HashKeyType type, uint64_t hash, const Value& key) const {
  return probe(hash, [&key](const Value& k) { return sameKey(k, key); });
}

int64_t Map::findStringSlot(uint64_t hash, std::string_view key) const {
  return probe(hash, [key](const Value& k) { return sameString(k, key); });
}

void Map::rebuildIndex(size_t buckets) {
  freeIndex(index_, mask_);
  index_ = allocIndex(buckets);
  if (!index_) throw std::bad_alloc();
  mask_ = static_cast<uint32_t>(buckets - 1);
  indexUsed_ = 0;
  for (size_t i = 0; i < entries_.size(); ++i) {
    const MapEntry& e = entries_[i];
    if (e.key.isNull()) continue;
    uint64_t b = bucketOf(e.hash, mask_);
    while (index_[b] != 0) b = (b + 1) & mask_;
    index_[b] = bucketWord(e.hash, i);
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
  } else if (index_ && (size_t{indexUsed_} + 1) * 4 > (size_t{mask_} + 1) * 3) {
    size_t holes = entries_.size() - count_;
    if (holes > count_) {
      compact();
    } else {
      rebuildIndex((size_t{mask_} + 1) * 2);
    }
  }
  entries_.push_back(MapEntry{std::move(key), std::move(value), hash});
  ++count_;
  if (index_) {
    uint64_t b = bucketOf(hash, mask_);
    while (index_[b] != 0 && slotPart(index_[b]) != kTombstone) b = (b + 1) & mask_;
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
    for (uint64_t b = bucketOf(hk->value, mask_);; b = (b + 1) & mask_) {
      if (slotPart(index_[b]) == static_cast<uint32_t>(s + 1)) {
        index_[b] = kTombstone;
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
