#pragma once

// Objects written with their members in key order, straight from the text they were read
// from. Internal to the JSON library: the quick walk of `quick_compact` notes which objects
// of an answer are out of order; the members are then copied as they stand, in key order.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace kestrovin::json_internal {

// A member of an object: the offset of its key's opening quote, and the key's size (a key
// without escapes).
struct MemberMark {
  std::uint32_t quote;
  std::uint32_t key_size;
};

// The key of the member `m` of `text`.
inline std::string_view key_of(const char* text, const MemberMark& m) {
  return std::string_view(text + m.quote + 1, m.key_size);
}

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

// Writes the bytes [begin, end) of `text` to `out`, each object of `orders` with its members
// in key order. The output has the source's size (a compact object's members are joined by
// the same commas in any order); `out` has room for kOrderedRoom bytes more, which the
// writer may write over.
inline constexpr std::size_t kOrderedRoom = 64;
void write_in_key_order(std::string_view text, std::uint32_t begin, std::uint32_t end,
                        const MemberOrders& orders, char* out);

}  // namespace kestrovin::json_internal
