#pragma once

// Objects written with their members in key order, straight from the text they were read
// from. Internal to the JSON library: the quick walk of `quick_compact` notes which objects
// of an answer are out of order; the members are then copied as they stand, in key order.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace kestrovin::json_internal {

// Whether key `a` comes strictly before key `b` in byte order (the writer's order). Keys of
// one object usually differ in their first bytes.
[[gnu::always_inline]] inline bool key_before(std::string_view a, std::string_view b) {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
  }
  return a.size() < b.size();
}

// A member of an object: the offset of its key's opening quote, and the key's size (a key
// without escapes).
struct MemberMark {
  std::uint32_t quote;
  std::uint32_t key_size;
};

// The objects of a compact text whose members are to be written in another order.
struct MemberOrders {
  struct Object {
    std::uint32_t begin;         // its '{'
    std::uint32_t end;           // just past its '}'
    std::uint32_t first_member;  // in `members` and `order`
    std::uint32_t count;
    std::uint32_t first_nested;  // in `objects`: the first one noted inside it
  };
  std::vector<Object> objects;  // each after the objects inside it
  std::vector<MemberMark> members;
  std::vector<std::uint32_t> order;  // for each object, its members' positions in key order
};

// The key order of objects' members, remembered for a few shapes: the items of a listing
// repeat the same keys in the same order, so that most objects cost one comparison per key.
class KeyOrders {
 public:
  // The positions of `members` (keys in `text`) in ascending key order; empty when two keys
  // are the same. The result lasts until the next call; remembered keys refer to `text`,
  // which must outlive this object.
  std::span<const std::uint32_t> order_of(const char* text, std::span<const MemberMark> members);

 private:
  struct Shape {
    std::vector<std::string_view> keys;  // in the members' order; empty when not remembered
    std::vector<std::uint32_t> order;
  };
  static constexpr std::size_t kShapes = 8;
  Shape shapes_[kShapes];
};

// Writes the bytes [begin, end) of `text` to `out`, each object of `orders` with its members
// in key order. The output has the source's size (a compact object's members are joined by
// the same commas in any order); `out` has room for kOrderedRoom bytes more, which the
// writer may write over.
inline constexpr std::size_t kOrderedRoom = 64;
void write_in_key_order(std::string_view text, std::uint32_t begin, std::uint32_t end,
                        const MemberOrders& orders, char* out);

}  // namespace kestrovin::json_internal
