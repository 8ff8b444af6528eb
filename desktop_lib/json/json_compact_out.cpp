#include "json/json_compact_out.h"

#include <algorithm>
#include <cstring>

namespace kestrovin::json_internal {

void CompactOut::put(std::string_view piece) {
  if (muted_ > 0) return;
  made_ += piece.size();
  if (!kept_) return;
  if (made_ <= limit_) {
    // Room for what the text is likely to take, once, rather than growing step by step.
    const std::size_t likely = std::min(limit_, expected_);
    if (text_.size() + piece.size() > text_.capacity() && text_.capacity() < likely) {
      text_.reserve(likely);
    }
    text_.append(piece);
  } else {
    kept_ = false;
    text_ = std::string();  // only counted from here on: of no further use
  }
}

void CompactOut::append_range(char*& out, const OutputRange& range) const {
  std::size_t begin = range.begin;
  if (begin < made_) {
    const std::size_t size = std::min<std::size_t>(range.end, made_) - begin;
    std::memcpy(out, text_.data() + begin, size);
    out += size;
    begin += size;
  }
  if (begin < range.end) {
    const std::size_t size = range.end - begin;
    std::memcpy(out, run_ + (begin - made_), size);
    out += size;
  }
}

void CompactOut::rebuild_object(std::size_t open, const char* end,
                                std::span<const OutputRange> members) {
  if (muted_ > 0) return;
  std::size_t size = 1;                                              // '{'
  for (const OutputRange& m : members) size += m.end - m.begin + 1;  // and ',' or '}'
  const auto write = [&](char* out) {
    *out++ = '{';
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (i > 0) *out++ = ',';
      append_range(out, members[i]);
    }
    *out = '}';
  };
  if (kept_ && open >= made_) {
    // The whole object is in the run: written in key order straight from the source.
    end_run(run_ + (open - made_));
    if (made_ + size <= limit_) {
      const std::size_t before = text_.size();
      // The new size is given back as it is: this library passes the grown capacity.
      text_.resize_and_overwrite(before + size, [&](char* out, std::size_t) {
        write(out + before);
        return before + size;
      });
      made_ += size;
      run_ = end;
      return;
    }
    kept_ = false;
    text_ = std::string();
  } else if (kept_) {
    // Part of it is written already: gathered in key order, then put back in its place.
    object_.resize_and_overwrite(size, [&](char* out, std::size_t) {
      write(out);
      return size;
    });
    if (open == 0) {
      // The whole output so far (the outermost object): the gathered text becomes it.
      text_.swap(object_);
      made_ = size;
    } else {
      text_.resize(open);
      made_ = open;
      put(object_);
    }
    run_ = end;
    return;
  }
  // Counted only: its size is all that changes.
  made_ = open + size;
  run_ = end;
}

}  // namespace kestrovin::json_internal
