#include "json/json_member_order.h"

#include <algorithm>
#include <cstring>

namespace kestrovin::json_internal {
namespace {

// Writes objects in key order into a buffer of the output's size.
class OrderWriter {
 public:
  OrderWriter(const char* text, std::size_t text_size, const MemberOrders& orders, char* out)
      : text_(text), text_size_(text_size), orders_(orders), out_(out) {
    // Every object is pushed once as a child and each of its members once as a start, so
    // the stack never grows past this and never moves.
    stack_.reserve(orders.objects.size() + orders.members.size() + 2 * orders.objects.size() + 1);
  }

  // The objects noted at the outermost level, in the order of the text.
  std::size_t outermost() {
    const std::size_t first = stack_.size();
    push_children(orders_.objects.size(), 0);
    return first;
  }

  // Copies [from, to), the objects stack_[first...last) (in the order of the text, all
  // within it) written in key order.
  void range(std::uint32_t from, std::uint32_t to, std::size_t first, std::size_t last) {
    for (std::size_t k = first; k < last; ++k) {
      const std::uint32_t index = stack_[k];
      const MemberOrders::Object& o = orders_.objects[index];
      copy(from, o.begin);
      object(index);
      from = o.end;
    }
    copy(from, to);
  }

  std::size_t stack_size() const { return stack_.size(); }

 private:
  // Most members are a few dozen bytes: copied sixteen bytes at a time without a call, over
  // the end of the piece (the output has room past its end, see write_in_key_order) but not
  // past the text's.
  void copy(std::uint32_t from, std::uint32_t to) {
    const std::size_t size = to - from;
    if (size <= 64 && from + 64 <= text_size_) {
      for (std::size_t i = 0; i < size; i += 16) std::memcpy(out_ + i, text_ + from + i, 16);
    } else {
      std::memcpy(out_, text_ + from, size);
    }
    out_ += size;
  }

  // Pushes the objects noted before `index` back to `first_nested` that are not inside
  // another of them, in the order of the text. Those inside an object come just before it.
  void push_children(std::size_t index, std::uint32_t first_nested) {
    const std::size_t first = stack_.size();
    for (std::size_t j = index; j > first_nested;) {
      --j;
      stack_.push_back(static_cast<std::uint32_t>(j));
      j = orders_.objects[j].first_nested;
    }
    std::reverse(stack_.begin() + static_cast<std::ptrdiff_t>(first), stack_.end());
  }

  void object(std::uint32_t index) {
    const MemberOrders::Object& o = orders_.objects[index];
    const std::size_t children = stack_.size();
    push_children(index, o.first_nested);
    const std::size_t children_end = stack_.size();
    // Where each member's children begin among them, and where the last one's end.
    const MemberMark* members = orders_.members.data() + o.first_member;
    std::size_t k = children;
    for (std::uint32_t i = 0; i < o.count; ++i) {
      while (k < children_end && orders_.objects[stack_[k]].begin < members[i].quote) ++k;
      stack_.push_back(static_cast<std::uint32_t>(k));
    }
    stack_.push_back(static_cast<std::uint32_t>(children_end));
    const std::size_t starts = children_end;
    const std::uint32_t* order = orders_.order.data() + o.first_member;
    *out_++ = '{';
    for (std::uint32_t r = 0; r < o.count; ++r) {
      const std::uint32_t i = order[r];
      if (r > 0) *out_++ = ',';
      // Up to the comma after it, or the closing brace.
      const std::uint32_t end = i + 1 < o.count ? members[i + 1].quote - 1 : o.end - 1;
      const std::uint32_t first = stack_[starts + i];
      const std::uint32_t last = stack_[starts + i + 1];
      if (first == last) {
        copy(members[i].quote, end);
      } else {
        range(members[i].quote, end, first, last);
      }
    }
    *out_++ = '}';
    stack_.resize(children);
  }

  const char* text_;
  std::size_t text_size_;
  const MemberOrders& orders_;
  char* out_;
  std::vector<std::uint32_t> stack_;  // children, and where each member's begin
};

}  // namespace

void write_in_key_order(std::string_view text, std::uint32_t begin, std::uint32_t end,
                        const MemberOrders& orders, char* out) {
  OrderWriter writer(text.data(), text.size(), orders, out);
  const std::size_t first = writer.outermost();
  writer.range(begin, end, first, writer.stack_size());
}

}  // namespace kestrovin::json_internal
