#pragma once

// The byte order of object keys, and the key order of objects' members remembered for a few
// shapes. Internal to the JSON library: the reader sorts the members it reads, and both ways
// of making compact text (the quick walk and the scanner) write the members of an object
// that is out of order in key order.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <span>
#include <string_view>
#include <vector>

namespace kestrovin::json_internal {

// Whether key `a` comes strictly before key `b` in byte order (the writer's order). Keys of
// one object usually differ in their first bytes: a loop here is quicker than a call to
// compare memory.
[[gnu::always_inline]] inline bool key_before(std::string_view a, std::string_view b) {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
  }
  return a.size() < b.size();
}

// Whether the keys handed to `KeyOrders::sort` stay where they are for as long as the cache
// lives (keys in the source text), or not (keys decoded into a scratch buffer): only lasting
// keys are remembered.
enum class KeyLife : std::uint8_t { kLasting, kPassing };

// The key order of objects' members, remembered for a few shapes: the items of a listing
// repeat the same keys in the same order, so that most objects cost one comparison per key.
class KeyOrders {
 public:
  struct Sorted {
    std::span<const std::uint32_t> order;  // the members' positions in ascending key order
    bool repeated;  // some key is there more than once: its members are side by side, in order
  };

  // The positions 0..count-1 of an object's members (count > 0) sorted by `key(i)`, the key
  // of the member at position i; members with the same key keep their order. The result
  // lasts until the next call.
  template <class KeyOf>
  Sorted sort(std::size_t count, const KeyOf& key, KeyLife life);

 private:
  struct Shape {
    std::vector<std::string_view> keys;  // in the members' order; empty when not remembered
    std::vector<std::uint32_t> order;
    bool repeated = false;
  };
  static constexpr std::size_t kShapes = 8;
  // Objects are mostly small: an insertion sort needs no buffer and few comparisons.
  static constexpr std::size_t kInsertionSortMax = 32;
  static constexpr std::size_t kRememberedMembersMax = 64;

  template <class KeyOf>
  static bool is_shape_of(const Shape& shape, std::size_t count, const KeyOf& key);
  template <class KeyOf>
  static void sort_into(Shape& shape, std::size_t count, const KeyOf& key);

  Shape shapes_[kShapes];
};

template <class KeyOf>
KeyOrders::Sorted KeyOrders::sort(std::size_t count, const KeyOf& key, KeyLife life) {
  // A shape's slot: its number of members and the first byte of its first key.
  const std::string_view first = key(0);
  const std::size_t mix = count * 31 + (first.empty() ? 0 : static_cast<unsigned char>(first[0]));
  Shape& shape = shapes_[mix % kShapes];
  if (!is_shape_of(shape, count, key)) {
    sort_into(shape, count, key);
    shape.keys.clear();
    if (life == KeyLife::kLasting && count <= kRememberedMembersMax) {
      for (std::size_t i = 0; i < count; ++i) shape.keys.push_back(key(i));
    }
  }
  return {shape.order, shape.repeated};
}

// Whether `shape` remembers exactly these keys in this order. Keys are short: compared
// inline rather than by a call.
template <class KeyOf>
bool KeyOrders::is_shape_of(const Shape& shape, std::size_t count, const KeyOf& key) {
  if (shape.keys.size() != count) return false;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view a = key(i);
    const std::string_view b = shape.keys[i];
    if (a.size() != b.size()) return false;
    for (std::size_t j = 0; j < a.size(); ++j) {
      if (a[j] != b[j]) return false;
    }
  }
  return true;
}

template <class KeyOf>
void KeyOrders::sort_into(Shape& shape, std::size_t count, const KeyOf& key) {
  std::vector<std::uint32_t>& order = shape.order;
  order.resize(count);
  std::iota(order.begin(), order.end(), 0u);
  const auto before = [&key](std::uint32_t a, std::uint32_t b) {
    return key_before(key(a), key(b));
  };
  if (count <= kInsertionSortMax) {
    for (std::size_t i = 1; i < count; ++i) {
      const std::uint32_t next = order[i];
      std::size_t j = i;
      for (; j > 0 && before(next, order[j - 1]); --j) order[j] = order[j - 1];
      order[j] = next;
    }
  } else {
    std::stable_sort(order.begin(), order.end(), before);
  }
  shape.repeated = false;
  for (std::size_t i = 1; i < count && !shape.repeated; ++i) {
    shape.repeated = !before(order[i - 1], order[i]);
  }
}

}  // namespace kestrovin::json_internal
