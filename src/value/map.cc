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

constexpr uint8_t kInteger = static_cast<uint8_t>(HashKeyType::kInteger);
constexpr uint8_t kString = static_cast<uint8_t>(HashKeyType::kString);

const String* asString(uint64_t bits) { return reinterpret_cast<const String*>(bits); }

// A hashable key's bits as a slot keeps them.
uint64_t keyBits(const Value& key) {
  if (key.isObject()) return reinterpret_cast<uint64_t>(key.asObject());
  return static_cast<uint64_t>(key.asInteger());
}

// The hash of a stored key: the number KeyOf gives for it.
uint64_t storedHash(uint8_t kind, uint64_t bits) {
  return kind == kString ? asString(bits)->hash() : bits;
}

template <class W>
W load(const char* p) {
  W w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// The n bytes at a and at b are equal. Keys are mostly short (words, k-mers, field names): up
// to 16 bytes are compared as two words that may overlap, without a call to memcmp.
bool equalBytes(const char* a, const char* b, size_t n) {
  if (n >= 8) {
    if (n > 16) return std::memcmp(a, b, n) == 0;
    return load<uint64_t>(a) == load<uint64_t>(b) &&
           load<uint64_t>(a + n - 8) == load<uint64_t>(b + n - 8);
  }
  if (n >= 4) {
    return load<uint32_t>(a) == load<uint32_t>(b) &&
           load<uint32_t>(a + n - 4) == load<uint32_t>(b + n - 4);
  }
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// String key equality, cheapest test first: one string object (keys are often the very string
// that was stored), then the cached hashes, then the bytes.
[[gnu::noinline]] bool sameText(const String* a, const String* key) {
  return a->size() == key->size() && a->hash() == key->hash() &&
         equalBytes(a->data(), key->data(), a->size());
}
[[gnu::always_inline]] inline bool sameString(uint64_t stored, const String* key) {
  const String* a = asString(stored);
  return a == key || sameText(a, key);
}

bool sameBytes(uint64_t stored, uint64_t hash, std::string_view key) {
  const String* a = asString(stored);
  return a->size() == key.size() && a->hash() == hash &&
         equalBytes(a->data(), key.data(), key.size());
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

Map::~Map() {
  releaseKeys(entries_, kinds_, keyMode_);
  if (noteHeld_) asString(noteBits_)->release();
  freeIndex(index_, mask_);
}

void Map::releaseKeys(const std::vector<MapEntry>& entries, const std::vector<uint8_t>& kinds,
                      uint8_t mode) noexcept {
  if (mode != kString && mode != kKeysMixed) return;
  for (size_t i = 0; i < entries.size(); ++i) {
    const MapEntry& e = entries[i];
    if (removed(e) || (mode == kKeysMixed && kinds[i] != kString)) continue;
    const_cast<String*>(asString(e.key))->release();
  }
}

Value Map::slotKey(size_t i) const noexcept {
  if (removed(entries_[i])) return Value();
  return KeyView(keyKind(i), entries_[i].key).get();
}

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
      if (!removed(entries_[i]) && same(i)) return static_cast<int64_t>(i);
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
    if (same(s - 1)) return s - 1;
  }
}

int64_t Map::findSlot(HashKeyType type, uint64_t hash, const Value& key) const {
  uint8_t kind = static_cast<uint8_t>(type);
  // While every key has one kind, a key of another kind is not there.
  if (keyMode_ != kKeysMixed && keyMode_ != kind) return -1;
  bool mixedKinds = keyMode_ == kKeysMixed;
  if (kind == kString) {
    const String* k = key.as<String>();
    return probe(hash, [&](size_t i) {
      return (!mixedKinds || kinds_[i] == kString) && sameString(entries_[i].key, k);
    });
  }
  uint64_t bits = keyBits(key);
  return probe(hash, [&](size_t i) {
    return entries_[i].key == bits && (!mixedKinds || kinds_[i] == kind);
  });
}

int64_t Map::findStringSlot(uint64_t hash, std::string_view key) const {
  if (keyMode_ != kKeysMixed && keyMode_ != kString) return -1;
  bool mixedKinds = keyMode_ == kKeysMixed;
  return probe(hash, [&](size_t i) {
    return (!mixedKinds || kinds_[i] == kString) && sameBytes(entries_[i].key, hash, key);
  });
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
    if (removed(e)) continue;
    uint64_t h = storedHash(keyKind(i), e.key);
    uint32_t b = mixed(h) & mask_;
    while (index_[b] != 0) b = (b + 1) & mask_;
    index_[b] = bucketWord(h, i);
    ++indexUsed_;
  }
}

void Map::compact() {
  size_t kept = 0;
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (removed(entries_[i])) continue;
    if (kept != i) {
      entries_[kept] = std::move(entries_[i]);
      if (keyMode_ == kKeysMixed) kinds_[kept] = kinds_[i];
    }
    ++kept;
  }
  entries_.resize(kept);
  if (keyMode_ == kKeysMixed) kinds_.resize(kept);
  forgetNote();
  if (index_ || entries_.size() > kLinearSlots) {
    rebuildIndex(std::max<size_t>(16, std::bit_ceil(entries_.size() * 2 + 1)));
  }
}

void Map::insertNew(const Value& key, HashKeyType type, Value value, uint64_t hash) {
  // The general case, out of line so that the common one below saves no registers (a lambda in
  // this member has its access to the map).
  auto general = [](Map & m, const Value& key, uint8_t kind, Value& value, uint64_t hash)
      __attribute__((noinline)) {
    if (!m.index_ && m.entries_.size() >= kLinearSlots) {
      m.rebuildIndex(std::max<size_t>(32, std::bit_ceil(m.entries_.size() * 4)));
    } else if (m.index_ && ((size_t{m.indexUsed_} + 1) * 4 > (size_t{m.mask_} + 1) * 3 ||
                            m.entries_.size() + 2 >= m.slotMask_)) {
      size_t holes = m.entries_.size() - m.count_;
      if (holes > m.count_) {
        m.compact();
      } else {
        m.rebuildIndex((size_t{m.mask_} + 1) * 2);
      }
    }
    // A key remembered absent may be this one; a remembered slot stays where it is.
    if (m.noteSlot_ == kNoteAbsent) m.forgetNote();
    if (m.keyMode_ != kind && m.keyMode_ != kKeysMixed) {
      if (m.count_ == 0) {
        // Slots left by removed keys carry no kind.
        m.keyMode_ = kind;
      } else {
        m.kinds_.reserve(m.entries_.capacity());
        m.kinds_.assign(m.entries_.size(), m.keyMode_);
        m.keyMode_ = kKeysMixed;
      }
    }
    if (m.entries_.size() == m.entries_.capacity()) {
      GrowVector(m.entries_, std::max<size_t>(16, m.entries_.capacity() * 2), [](auto&) {});
    }
    if (m.keyMode_ == kKeysMixed) m.kinds_.push_back(kind);
    uint64_t bits = keyBits(key);
    if (kind == kString) key.asObject()->retain();
    m.entries_.push_back(MapEntry{std::move(value), bits});
    ++m.count_;
    if (m.index_) {
      uint32_t b = mixed(hash) & m.mask_;
      while (m.index_[b] != 0 && m.index_[b] != m.slotMask_) b = (b + 1) & m.mask_;
      if (m.index_[b] == 0) ++m.indexUsed_;
      m.index_[b] = m.bucketWord(hash, m.entries_.size() - 1);
    }
  };
  // The common case: a map with room for one more entry in its entry vector and its index (or a
  // small map without one that stays small), whose keys all have this key's kind.
  uint8_t kind = static_cast<uint8_t>(type);
  size_t slot = entries_.size();
  if (keyMode_ != kind || slot >= entries_.capacity() ||
      (index_ ? slot + 2 >= slotMask_ || (size_t{indexUsed_} + 1) * 4 > (size_t{mask_} + 1) * 3
              : slot >= kLinearSlots)) [[unlikely]] {
    return general(*this, key, kind, value, hash);
  }
  if (noteSlot_ == kNoteAbsent) forgetNote();
  uint64_t bits = keyBits(key);
  if (kind == kString) key.asObject()->retain();
  // There is room: the vector's growth path stays out of this one.
  if (entries_.size() >= entries_.capacity()) __builtin_unreachable();
  entries_.push_back(MapEntry{std::move(value), bits});
  ++count_;
  if (!index_) return;
  uint32_t m = mixed(hash);
  uint32_t b = m & mask_;
  while (index_[b] != 0 && index_[b] != slotMask_) b = (b + 1) & mask_;
  if (index_[b] == 0) ++indexUsed_;
  index_[b] = static_cast<uint32_t>(uint64_t{m >> bucketBits_} << slotBits_) |
              static_cast<uint32_t>(slot + 1);
}

bool Map::Store(const Value& key, Value value) {
  // While every key has the kind of this one, the probe compares it with each candidate directly
  // (as Find does): `counts[w] = c + 1` over a map of words, `slots[i] = v` over one of numbers.
  if (const String* k = key.as<String>(); k && keyMode_ == kString) {
    uint64_t hash = k->hash();
    int64_t s = probe(hash, [&](size_t i) { return sameString(entries_[i].key, k); });
    if (s < 0) {
      insertNew(key, HashKeyType::kString, std::move(value), hash);
      return true;
    }
    MapEntry& e = entries_[s];
    if (asString(e.key) != k) {
      // The key as last stored: an equal string replaces the one the slot held.
      if (noteSlot_ == s) forgetNote();
      k->retain();
      const_cast<String*>(asString(e.key))->release();
      e.key = keyBits(key);
    }
    e.value = std::move(value);
    return true;
  }
  if (key.isInteger() && keyMode_ == kInteger) {
    uint64_t bits = static_cast<uint64_t>(key.asInteger());
    int64_t s = probe(bits, [&](size_t i) { return entries_[i].key == bits; });
    if (s < 0) {
      insertNew(key, HashKeyType::kInteger, std::move(value), bits);
    } else {
      entries_[s].value = std::move(value);
    }
    return true;
  }
  std::optional<HashKey> hk = KeyOf(key);
  if (!hk) return false;
  int64_t s = findSlot(hk->type, hk->value, key);
  if (s >= 0) {
    MapEntry& e = entries_[s];
    if (hk->type == HashKeyType::kString) {
      // The key as last stored: an equal string replaces the one the slot held.
      if (noteSlot_ == s) forgetNote();
      key.asObject()->retain();
      const_cast<String*>(asString(e.key))->release();
      e.key = keyBits(key);
    }
    e.value = std::move(value);
  } else {
    insertNew(key, hk->type, std::move(value), hk->value);
  }
  return true;
}

void Map::StorePairs(Value* pairs, size_t n, bool laterWins) {
  // A bit per string key stored so far, chosen by its hash's top bits: a key whose bit is clear
  // is not in the map.
  uint64_t seen = 0;
  for (Value *p = pairs, *end = pairs + 2 * n; p < end; p += 2) {
    if (const String* k = p[0].as<String>()) {
      uint64_t hash = k->hash();
      uint64_t bit = uint64_t{1} << (hash >> 58);
      if (!(seen & bit)) {
        seen |= bit;
        insertNew(p[0], HashKeyType::kString, std::move(p[1]), hash);
        continue;
      }
    }
    if (laterWins || !Find(p[0])) Store(p[0], std::move(p[1]));
  }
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

// The quick probe of Find and FindNoting: an indexed map whose keys all have the kind of this
// one, a string key whose hash is known. A string is compared by address: kOther at the first
// entry whose bucket tag matches but that holds another string object (bucket in `at`). It calls
// nothing, so the quick paths save no registers; all else goes on in tail calls.
Map::Quick Map::quickProbe(const Value& key, uint32_t& at, uint32_t& tag) const {
  if (!index_) return Quick::kNone;
  uint64_t bits, hash;
  if (key.isObject()) {
    const Object* o = key.asObject();
    if (o->kind() != ObjectKind::kString || keyMode_ != kString) return Quick::kNone;
    hash = static_cast<const String*>(o)->cachedHash();
    if (hash == 0) return Quick::kNone;
    bits = reinterpret_cast<uint64_t>(o);
  } else if (key.isInteger() && keyMode_ == kInteger) {
    bits = hash = static_cast<uint64_t>(key.asInteger());
  } else {
    return Quick::kNone;
  }
  uint32_t m = mixed(hash);
  tag = static_cast<uint32_t>(uint64_t{m >> bucketBits_} << slotBits_);
  for (uint32_t b = m & mask_;; b = (b + 1) & mask_) {
    uint32_t w = index_[b];
    uint32_t s = w & slotMask_;
    if (s == 0) return Quick::kAbsent;
    if ((w & ~slotMask_) != tag || s == slotMask_) continue;
    at = s - 1;
    if (entries_[s - 1].key == bits) return Quick::kFound;
    if (key.isObject()) {
      at = b;
      return Quick::kOther;
    }
  }
}

const Value* Map::Find(const Value& key) const {
  uint32_t at, tag;
  switch (quickProbe(key, at, tag)) {
    case Quick::kFound:
      return &entries_[at].value;
    case Quick::kAbsent:
      return nullptr;
    case Quick::kOther:
      return findStringFrom(at, tag, key.as<String>());
    default:
      return findRest(key);
  }
}

const Value* Map::findStringFrom(uint32_t b, uint32_t tag, const String* k) const {
  for (;; b = (b + 1) & mask_) {
    uint32_t w = index_[b];
    uint32_t s = w & slotMask_;
    if (s == 0) return nullptr;
    if ((w & ~slotMask_) != tag || s == slotMask_) continue;
    const MapEntry& e = entries_[s - 1];
    if (sameString(e.key, k)) return &e.value;
  }
}

const Value* Map::findRest(const Value& key) const {
  // While every key has the kind of this one (a map of words, a map of numbers), the probe
  // compares it with each candidate directly.
  if (const String* k = key.as<String>(); k && keyMode_ == kString) {
    int64_t s = probe(k->hash(), [&](size_t i) { return sameString(entries_[i].key, k); });
    return s >= 0 ? &entries_[s].value : nullptr;
  }
  if (key.isInteger() && keyMode_ == kInteger) {
    uint64_t bits = static_cast<uint64_t>(key.asInteger());
    int64_t s = probe(bits, [&](size_t i) { return entries_[i].key == bits; });
    return s >= 0 ? &entries_[s].value : nullptr;
  }
  return findOther(key);
}

const Value* Map::findOther(const Value& key) const {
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
    insertNew(MakeString(key), HashKeyType::kString, std::move(value), h);
  }
}

Value* Map::FindNoted(const Value& key) {
  int64_t s = notedSlotOf(key);
  if (s != kNoteNone) return s >= 0 ? &entries_[static_cast<size_t>(s)].value : nullptr;
  return Find(key);
}

const Value* Map::FindNoting(const Value& key) {
  // A note that holds a reference (a fresh string: a slice, a concatenation) is left to the
  // general path, which releases it when it moves on.
  if (noteHeld_) return findNotingRest(key);
  int64_t s = notedSlotOf(key);
  if (s != kNoteNone) return s >= 0 ? &entries_[static_cast<size_t>(s)].value : nullptr;
  // A note that holds no reference is overwritten without a release: a key found as the object
  // its entry keeps (an integer, or the very string stored) is noted there and then.
  {
    uint32_t at, tag;
    Quick q = quickProbe(key, at, tag);
    if (q == Quick::kFound) {
      noteTag_ = key.tag();
      noteBits_ = static_cast<uint64_t>(key.asInteger());
      noteSlot_ = at;
      return &entries_[at].value;
    }
    if (q == Quick::kAbsent) {
      // An absent string is held by the note (nothing else need keep it).
      if (key.isObject()) {
        key.asObject()->retain();
        noteHeld_ = true;
      }
      noteTag_ = key.tag();
      noteBits_ = static_cast<uint64_t>(key.asInteger());
      noteSlot_ = kNoteAbsent;
      return nullptr;
    }
  }
  return findNotingRest(key);
}

const Value* Map::findNotingRest(const Value& key) {
  int64_t s = notedSlotOf(key);
  if (s != kNoteNone) return s >= 0 ? &entries_[static_cast<size_t>(s)].value : nullptr;
  if (const String* k = key.as<String>()) {
    // A map that holds keys of other kinds finds strings the general way.
    if (keyMode_ != kString && keyMode_ != kKeysNone) return Find(key);
    s = probe(k->hash(), [&](size_t i) { return sameString(entries_[i].key, k); });
    uint64_t bits = reinterpret_cast<uint64_t>(k);
    if (s >= 0 && entries_[static_cast<size_t>(s)].key == bits) [[unlikely]] {
      return noteOwnKey(static_cast<size_t>(s));
    }
    // Held by the note: the key is absent, or its entry keeps another equal string.
    if (!noteHeld_ || noteBits_ != bits) {
      k->retain();
      if (noteHeld_) asString(noteBits_)->release();
      noteHeld_ = true;
      noteTag_ = Value::Tag::kObject;
      noteBits_ = bits;
    }
  } else if (key.isInteger()) {
    if (keyMode_ != kInteger && keyMode_ != kKeysNone) return Find(key);
    uint64_t bits = static_cast<uint64_t>(key.asInteger());
    s = probe(bits, [&](size_t i) { return entries_[i].key == bits; });
    if (noteHeld_) asString(noteBits_)->release();
    noteHeld_ = false;
    noteTag_ = Value::Tag::kInteger;
    noteBits_ = bits;
  } else {
    return Find(key);
  }
  noteSlot_ = s >= 0 ? s : kNoteAbsent;
  return s >= 0 ? &entries_[static_cast<size_t>(s)].value : nullptr;
}

const Value* Map::noteOwnKey(size_t slot) {
  uint64_t bits = entries_[slot].key;
  if (noteHeld_) {
    noteHeld_ = false;
    asString(noteBits_)->release();
  }
  noteTag_ = Value::Tag::kObject;
  noteBits_ = bits;
  noteSlot_ = static_cast<int64_t>(slot);
  return &entries_[slot].value;
}

bool Map::StoreNoted(const Value& key, const Value& value) {
  int64_t s = notedSlotOf(key);
  if (s == kNoteNone) return Store(key, value);
  if (s >= 0) {
    entries_[static_cast<size_t>(s)].value = value;
  } else if (noteTag_ == Value::Tag::kObject) {
    // Found absent, and nothing has been added since.
    insertNew(key, HashKeyType::kString, value, asString(noteBits_)->hash());
    noteSlot_ = static_cast<int64_t>(entries_.size()) - 1;
  } else {
    insertNew(key, HashKeyType::kInteger, value, noteBits_);
    noteSlot_ = static_cast<int64_t>(entries_.size()) - 1;
  }
  return true;
}

Value Map::Get(const Value& key) const {
  const Value* v = Find(key);
  return v ? *v : NullValue;
}

bool Map::ContainsKey(const Value& key) const { return Find(key) != nullptr; }

bool Map::ContainsValue(const Value& value) const {
  InspectMatcher match(value);
  for (const MapEntry& e : entries_)
    if (!removed(e) && match(e.value)) return true;
  return false;
}

Ref<Array> Map::Keys() const {
  ElementVector out;
  out.reserve(count_);
  forEach([&](const Value& k, const Value&) { out.push_back(k); });
  return MakeRef<Array>(std::move(out));
}

Ref<Array> Map::Values() const {
  ElementVector out;
  out.reserve(count_);
  forEach([&](const Value&, const Value& v) { out.push_back(v); });
  return MakeRef<Array>(std::move(out));
}

Ref<Array> Map::Entries() const {
  ElementVector out;
  out.reserve(count_);
  forEach([&](const Value& k, const Value& v) {
    ElementVector pair;
    pair.reserve(2);
    pair.push_back(k);
    pair.push_back(v);
    out.push_back(Value(MakeRef<Array>(std::move(pair))));
  });
  return MakeRef<Array>(std::move(out));
}

Value Map::Remove(const Value& key) {
  std::optional<HashKey> hk = KeyOf(key);
  if (!hk) return NullValue;
  // `if m.has(k) { m.delete(k) }`: the key's slot, or its absence, was just noted.
  int64_t s = notedSlotOf(key);
  if (s == kNoteNone) s = findSlot(hk->type, hk->value, key);
  if (s < 0) return NullValue;
  if (index_) {
    for (uint32_t b = mixed(hk->value) & mask_;; b = (b + 1) & mask_) {
      if ((index_[b] & slotMask_) == static_cast<uint32_t>(s + 1)) {
        index_[b] = slotMask_;
        break;
      }
    }
  }
  if (noteSlot_ == s) forgetNote();
  MapEntry& e = entries_[s];
  Value was = std::move(e.value);
  e.value = Value(kRemovedTag, 0);
  if (hk->type == HashKeyType::kString) const_cast<String*>(asString(e.key))->release();
  e.key = 0;
  --count_;
  if (static_cast<size_t>(s) + 1 == entries_.size() && !index_) {
    entries_.pop_back();
    if (keyMode_ == kKeysMixed) kinds_.pop_back();
  }
  size_t holes = entries_.size() - count_;
  if (holes > kLinearSlots && holes > count_) compact();
  return was;
}

void Map::Merge(const Map& other) {
  if (&other != this) {
    // By slot index: other's entries stay put while this map grows.
    for (size_t i = 0; i < other.entries_.size(); ++i) {
      const MapEntry& e = other.entries_[i];
      if (!removed(e)) Store(KeyView(other.keyKind(i), e.key).get(), e.value);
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
  if (keyMode_ == kKeysMixed) kinds_.reserve(room);
  if (room > kLinearSlots && (!index_ || room * 4 > (size_t{mask_} + 1) * 3))
    rebuildIndex(std::bit_ceil(room * 2));
  threshold_ = static_cast<int64_t>(static_cast<double>(n) * loadFactor_);
  return NullValue;
}

void Map::Clear() {
  releaseKeys(entries_, kinds_, keyMode_);
  forgetNote();
  entries_.clear();
  kinds_.clear();
  keyMode_ = kKeysNone;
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
    if (removed(e)) continue;
    if (!first) out += ", ";
    first = false;
    KeyView(keyKind(i), e.key).get().InspectTo(out);
    out += ": ";
    e.value.InspectTo(out);
  }
  out += '}';
}

void Map::VisitRefs(RefVisitor& visit) const {
  // Keys are integers, booleans and strings, which hold no references.
  for (const MapEntry& e : entries_)
    if (!removed(e)) visit(e.value);
}

void Map::ClearRefs() {
  std::vector<MapEntry> doomed = std::move(entries_);
  std::vector<uint8_t> kinds = std::move(kinds_);
  uint8_t mode = keyMode_;
  entries_.clear();
  kinds_.clear();
  Clear();
  // The values go after the map is empty (their destructors may reach it).
  releaseKeys(doomed, kinds, mode);
}

}  // namespace morvith::value
