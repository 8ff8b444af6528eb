/*
 * Implements the out-of-line parts of `JsonValue`: its blocks (a header with count and arena, then
 * the bytes, elements or members) and the values built, copied, freed, unsealed, searched and
 * compared over them. Values a program builds get heap blocks with their items moved in, while the
 * reader's arrays and objects get arena blocks holding their items' raw bytes and are marked
 * sealed. A copy takes heap blocks all the way down, whatever its source. Freeing walks the tree
 * through `BlockRelease`, which frees heap blocks at once and gathers the holds on one arena into
 * a single release.
 */
#include "json/json_value.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "json/json_arena.h"

namespace kestrovin {
namespace {

using json_internal::JsonArena;
using BlockHeader = json_internal::JsonBlockHeader;

// Blocks of their own come from `std::malloc`: the reader hands over a large array as the
// `realloc`ed storage it was read into.
void* allocate_own(std::size_t bytes) {
  void* block = std::malloc(bytes);
  // A failed `malloc` throws just as `new` would, so callers see one failure path.
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

template <class Item>
void* allocate_block(std::size_t count, JsonArena* arena) {
  // The items start right after the header, so their alignment can be no stricter than the
  // header's.
  static_assert(alignof(Item) <= alignof(BlockHeader));
  // For example, a 20-byte string with a 16-byte header needs 36 bytes.
  const std::size_t bytes = sizeof(BlockHeader) + count * sizeof(Item);
  void* block = arena != nullptr ? arena->allocate(bytes) : allocate_own(bytes);
  // The header records the arena so that `free_block` knows whether to call `free` or to give back
  // a hold.
  new (block) BlockHeader{count, arena};
  return block;
}

const BlockHeader& header(const void* block) {
  // `std::launder` is used because the header was made by placement new in raw storage from
  // `malloc` or the arena.
  return *std::launder(static_cast<const BlockHeader*>(block));
}

std::size_t block_size(const void* block) { return header(block).count; }

template <class Item>
Item* block_items(void* block) {
  return std::launder(reinterpret_cast<Item*>(static_cast<BlockHeader*>(block) + 1));
}

template <class Item>
const Item* block_items(const void* block) {
  return std::launder(reinterpret_cast<const Item*>(static_cast<const BlockHeader*>(block) + 1));
}

// A heap block holding `items` moved out of their places (none for no items).
template <class Item>
void* moved_block(std::span<Item> items) {
  // An empty array or object has a null block, and `as_array`/`as_object` return an empty span for
  // it.
  if (items.empty()) return nullptr;
  void* block = allocate_block<Item>(items.size(), nullptr);
  auto* slot = reinterpret_cast<Item*>(static_cast<BlockHeader*>(block) + 1);
  // A moved-from value becomes null and a moved-from key becomes empty, so destroying the source
  // vector afterwards frees nothing twice.
  for (Item& item : items) new (slot++) Item(std::move(item));
  return block;
}

// An arena block holding the bytes of `count` items of the reader's.
template <class Item>
void* relocated_block(const Item* items, std::size_t count, JsonArena* arena) {
  if (count == 0) return nullptr;
  void* block = allocate_block<Item>(count, arena);
  // The bytes are copied rather than moved: the reader's values pass to the block, and the reader
  // drops its own without destroying them.
  std::memcpy(static_cast<void*>(static_cast<BlockHeader*>(block) + 1),
              static_cast<const void*>(items), count * sizeof(Item));
  return block;
}

// A heap block holding copies of the items of `from` (none for none).
template <class Item>
void* copied_block(const void* from) {
  if (from == nullptr) return nullptr;
  void* block = allocate_block<Item>(block_size(from), nullptr);
  auto* slot = reinterpret_cast<Item*>(static_cast<BlockHeader*>(block) + 1);
  // Each item's copy constructor recurses, so the whole copied tree is on the heap.
  for (const Item& item : std::span(block_items<Item>(from), block_size(from))) {
    new (slot++) Item(item);
  }
  return block;
}

}  // namespace

namespace json_internal {

// Gives back the blocks of a tree of values, each after the blocks below it; a sealed
// value's one hold stands for all of its tree. The holds on one arena met in a row are
// given back in one step.
class BlockRelease {
 public:
  BlockRelease() = default;
  BlockRelease(const BlockRelease&) = delete;
  BlockRelease& operator=(const BlockRelease&) = delete;
  ~BlockRelease() { flush(); }

  void release(JsonValue::Kind kind, bool sealed, void* block) noexcept {
    // A sealed block's children hold nothing of their own, so only unsealed blocks are walked,
    // each child before its parent.
    if (!sealed) {
      if (kind == JsonValue::Kind::kArray) {
        for (const JsonValue& v : std::span(block_items<JsonValue>(block), block_size(block))) {
          release_value(v);
        }
      } else if (kind == JsonValue::Kind::kObject) {
        for (const JsonMember& m : std::span(block_items<JsonMember>(block), block_size(block))) {
          // A key is a string value, so a long key has a block of its own to give back.
          release_value(m.key.v_);
          release_value(m.value);
        }
      }
    }
    free_block(block);
  }

 private:
  void release_value(const JsonValue& v) noexcept {
    if (v.has_block()) release(v.kind(), v.sealed(), v.block());
  }
  void free_block(void* block) noexcept {
    JsonArena* arena = header(block).arena;
    // Holds on the same arena met in a row are counted up, and a change of arena flushes the
    // earlier count first.
    if (arena == nullptr) {
      std::free(block);
    } else if (arena == arena_) {
      ++holds_;
    } else {
      flush();
      arena_ = arena;
      holds_ = 1;
    }
  }
  void flush() noexcept {
    // The destructor's `flush` gives back whatever count remains at the end.
    if (holds_ != 0) arena_->release(holds_);
    holds_ = 0;
  }

  JsonArena* arena_ = nullptr;
  std::size_t holds_ = 0;
};

}  // namespace json_internal

JsonValue::JsonValue(std::string_view s) : JsonValue(s, nullptr) {}

JsonValue::JsonValue(std::string_view s, JsonArena* arena) {
  // Zeroing first leaves no stale bytes past a short string's end or in the unused flag.
  std::memset(bytes_, 0, sizeof bytes_);
  bytes_[0] = static_cast<unsigned char>(Kind::kString);
  // Up to 14 bytes fit, in `bytes_[2]` through `bytes_[15]`.
  if (s.size() <= kShortString) {
    bytes_[1] = static_cast<unsigned char>(s.size());
    if (!s.empty()) std::memcpy(bytes_ + 2, s.data(), s.size());
    return;
  }
  void* block = allocate_block<char>(s.size(), arena);
  std::memcpy(block_items<char>(block), s.data(), s.size());
  set_block(Kind::kString, block, kLongString);
}

JsonValue::JsonValue(JsonArray a) : JsonValue(take_array(a)) {}

JsonValue::JsonValue(JsonObject o) : JsonValue(take_object(o)) {}

JsonValue JsonValue::take_array(std::span<JsonValue> elements) {
  JsonValue v;
  v.set_block(Kind::kArray, moved_block(elements));
  return v;
}

JsonValue JsonValue::take_object(std::span<JsonMember> members) {
  JsonValue v;
  v.set_block(Kind::kObject, moved_block(members));
  return v;
}

JsonValue JsonValue::sealed_array(const JsonValue* elements, std::size_t count, JsonArena* arena) {
  JsonValue v;
  // With no items there is no block to hold, so the value is left unsealed.
  v.set_block(Kind::kArray, relocated_block(elements, count, arena), count != 0 ? kSealed : 0);
  return v;
}

JsonValue JsonValue::sealed_object(const JsonMember* members, std::size_t count, JsonArena* arena) {
  JsonValue v;
  v.set_block(Kind::kObject, relocated_block(members, count, arena), count != 0 ? kSealed : 0);
  return v;
}

JsonValue::JsonValue(const JsonValue& other) { copy_from(other); }

JsonValue& JsonValue::operator=(const JsonValue& other) {
  if (this != &other) {
    // Copying first means a copy that throws leaves this value untouched, and it also works when
    // `other` lives inside this value.
    JsonValue copy(other);
    *this = std::move(copy);
  }
  return *this;
}

void JsonValue::copy_from(const JsonValue& other) {
  std::memcpy(bytes_, other.bytes_, sizeof bytes_);
  // Null, bools, numbers and short strings are plain bytes, so the `memcpy` is the whole copy.
  if (!other.owns_block()) return;
  // This clears `kSealed`, because the copy's items hold their own heap blocks.
  if (other.kind() != Kind::kString) bytes_[1] = 0;  // a copy has heap blocks
  const void* from = other.block();
  void* block = nullptr;
  switch (other.kind()) {
    case Kind::kString: {
      block = allocate_block<char>(block_size(from), nullptr);
      std::memcpy(block_items<char>(block), block_items<char>(from), block_size(from));
      break;
    }
    case Kind::kArray:
      block = copied_block<JsonValue>(from);
      break;
    case Kind::kObject:
      block = copied_block<JsonMember>(from);
      break;
    default:
      break;
  }
  std::memcpy(bytes_ + 8, &block, sizeof block);
}

void JsonValue::release() noexcept {
  const bool has = has_block();
  const bool was_sealed = sealed();
  const Kind k = kind();
  // The value is marked null before its blocks are freed, so it never points at a freed block.
  bytes_[0] = static_cast<unsigned char>(Kind::kNull);
  // The temporary `BlockRelease` flushes its gathered arena holds when it is destroyed at the end
  // of this statement.
  if (has) json_internal::BlockRelease().release(k, was_sealed, block());
}

// The elements or members get holds of their own, and this value's hold then stands for
// its block alone.
void JsonValue::unseal() noexcept {
  bytes_[1] = 0;
  void* b = block();
  std::size_t holds = 0;
  if (kind() == Kind::kArray) {
    for (const JsonValue& v : std::span(block_items<JsonValue>(b), block_size(b))) {
      // For example, elements of a long string, a short string and an array add 2 holds.
      holds += v.has_block() ? 1 : 0;
    }
  } else {
    for (const JsonMember& m : std::span(block_items<JsonMember>(b), block_size(b))) {
      // Only a key longer than `kShortString` has a block, and so needs a hold.
      holds += (m.key.view().size() > kShortString ? 1 : 0) + (m.value.has_block() ? 1 : 0);
    }
  }
  // One `hold` call covers every element or member at once.
  if (holds != 0) header(b).arena->hold(holds);
}

std::span<JsonValue> JsonValue::as_array() noexcept {
  // This must run before mutable items are handed out, or an item moved out would keep no hold on
  // the arena.
  if (sealed()) unseal();
  void* b = block();
  if (b == nullptr) return {};
  return {block_items<JsonValue>(b), block_size(b)};
}

std::span<JsonMember> JsonValue::as_object() noexcept {
  if (sealed()) unseal();
  void* b = block();
  if (b == nullptr) return {};
  return {block_items<JsonMember>(b), block_size(b)};
}

const JsonValue* JsonValue::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  // The const overload does not unseal, and the binary search relies on keys being sorted and
  // unique.
  const std::span<const JsonMember> members = as_object();
  auto it = std::lower_bound(members.begin(), members.end(), key,
                             [](const JsonMember& m, std::string_view k) { return m.key < k; });
  if (it == members.end() || it->key != key) return nullptr;
  return &it->value;
}

bool operator==(const JsonValue& a, const JsonValue& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case JsonValue::Kind::kNull:
      return true;
    case JsonValue::Kind::kBool:
    case JsonValue::Kind::kUnsigned:
    case JsonValue::Kind::kNegative:
      // These kinds compare their whole 64-bit word.
      return a.word() == b.word();
    case JsonValue::Kind::kDouble:
      // The comparison is done as doubles, so NaN is unequal to itself and 0.0 equals -0.0.
      return a.as_double() == b.as_double();
    case JsonValue::Kind::kString:
      return a.as_string() == b.as_string();
    case JsonValue::Kind::kArray:
      return std::ranges::equal(a.as_array(), b.as_array());
    case JsonValue::Kind::kObject:
      return std::ranges::equal(a.as_object(), b.as_object());
  }
  return false;
}

JsonObjectBuilder& JsonObjectBuilder::set(JsonString key, JsonValue value) {
  // Inserting at the lower bound keeps `members_` sorted, and an existing key has its value
  // replaced instead.
  auto it = std::lower_bound(members_.begin(), members_.end(), key,
                             [](const JsonMember& m, const JsonString& k) { return m.key < k; });
  if (it != members_.end() && it->key == key) {
    it->value = std::move(value);
  } else {
    members_.insert(it, JsonMember{std::move(key), std::move(value)});
  }
  return *this;
}

// Only an rvalue builder can build, since its members are moved into the value's heap block.
JsonValue JsonObjectBuilder::build() && { return JsonValue(std::move(members_)); }

}  // namespace kestrovin
