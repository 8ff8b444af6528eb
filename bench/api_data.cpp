#include "bench/api_data.h"

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/str_cat.h"

namespace kestrovin::bench {
namespace {

// splitmix64: a fixed seed gives the same texts on every machine and every run.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  std::uint64_t below(std::uint64_t n) { return next() % n; }
  template <class T, std::size_t N>
  const T& pick(const std::array<T, N>& items) {
    return items[below(N)];
  }

 private:
  std::uint64_t state_;
};

constexpr std::string_view kToken = "q7Vb1mXc9LrT0sYwZk3HfJ2nPa8dGe4uRi6oQl5tWxE";

// Words as they sit inside JSON text: some carry escapes and non-ASCII letters, which the
// writer must give back exactly as they are here.
constexpr std::array<std::string_view, 24> kWords = {"alpha",
                                                     "bridge",
                                                     "desktop",
                                                     "extension",
                                                     "native",
                                                     "kestrel",
                                                     "window",
                                                     "focus",
                                                     "status",
                                                     "token",
                                                     "Caf\xc3\xa9",
                                                     "na\xc3\xafve",
                                                     "\xe6\x97\xa5\xe6\x9c\xac",
                                                     "\xf0\x9f\x98\x80",
                                                     "line\\nbreak",
                                                     "tab\\tstop",
                                                     "\\\"quoted\\\"",
                                                     "back\\\\slash",
                                                     "ctl\\u0001",
                                                     "path/to",
                                                     "100%",
                                                     "a&b",
                                                     "<tag>",
                                                     "x=y"};
constexpr std::array<std::string_view, 6> kColors = {"amber", "blue",  "crimson",
                                                     "green", "slate", "violet"};
constexpr std::array<std::string_view, 8> kNames = {"Ada Lovelace",
                                                    "Grace Hopper",
                                                    "Alan Turing",
                                                    "Edsger Dijkstra",
                                                    "Barbara Liskov",
                                                    "Ken Thompson",
                                                    "Fran\xc3\xa7oise",
                                                    "Jos\xc3\xa9 Mar\xc3\xad"
                                                    "a"};

void append_two_digits(std::string& out, std::uint64_t n) {
  out += static_cast<char>('0' + n / 10);
  out += static_cast<char>('0' + n % 10);
}

// An ISO 8601 time of 2026, as APIs write them.
void append_timestamp(std::string& out, Rng& rng) {
  out += "2026-";
  append_two_digits(out, 1 + rng.below(12));
  out += '-';
  append_two_digits(out, 1 + rng.below(28));
  out += 'T';
  append_two_digits(out, rng.below(24));
  out += ':';
  append_two_digits(out, rng.below(60));
  out += ':';
  append_two_digits(out, rng.below(60));
  out += 'Z';
}

void append_words(std::string& out, Rng& rng, std::uint64_t count) {
  for (std::uint64_t i = 0; i < count; ++i) {
    if (i > 0) out += ' ';
    out += rng.pick(kWords);
  }
}

// A double with two decimals whose last digit is not 0, so its shortest form is the text.
void append_price(std::string& out, Rng& rng, std::uint64_t whole_below) {
  std::uint64_t cents = rng.below(100);
  if (cents % 10 == 0) cents += 1;
  out += cat(1 + rng.below(whole_below), ".", cents < 10 ? "0" : "", cents);
}

// The members of one object in key order, their values already written: an object is
// written in that order, or in the order an application would declare its fields in,
// which is how a program that serialises its own structures writes them.
class Members {
 public:
  Members& add(std::string_view key, std::string value) {
    members_.emplace_back(key, std::move(value));
    return *this;
  }
  void append_to(std::string& out, MemberOrder order,
                 std::initializer_list<std::string_view> declared) const {
    out += '{';
    bool first = true;
    auto append = [&](const std::pair<std::string_view, std::string>& member) {
      if (!first) out += ',';
      first = false;
      out += cat("\"", member.first, "\":", member.second);
    };
    if (order == MemberOrder::kSorted) {
      for (const auto& member : members_) append(member);
    } else {
      for (std::string_view key : declared) {
        for (const auto& member : members_) {
          if (member.first == key) append(member);
        }
      }
    }
    out += '}';
  }

 private:
  std::vector<std::pair<std::string_view, std::string>> members_;
};

std::string quoted(std::string_view text) { return cat("\"", text, "\""); }

std::string owner(Rng& rng, MemberOrder order) {
  std::string_view name = rng.pick(kNames);
  std::uint64_t id = rng.below(100000);
  std::string out;
  Members()
      .add("email", cat("\"user", id, "@example.test\""))
      .add("id", std::to_string(id))
      .add("name", quoted(name))
      .append_to(out, order, {"id", "name", "email"});
  return out;
}

std::string variants(Rng& rng, std::uint64_t item_id, MemberOrder order) {
  std::string out = "[";
  std::uint64_t count = rng.below(4);
  for (std::uint64_t i = 0; i < count; ++i) {
    if (i > 0) out += ',';
    const std::uint64_t stock = rng.below(500);
    const bool discount = rng.below(3) == 0;
    Members()
        .add("discount", discount ? "null" : "false")
        .add("sku", cat("\"SKU-", item_id, "-", i, "\""))
        .add("stock", std::to_string(stock))
        .append_to(out, order, {"sku", "stock", "discount"});
  }
  out += ']';
  return out;
}

std::string price(Rng& rng, std::uint64_t whole_below) {
  std::string out;
  append_price(out, rng, whole_below);
  return out;
}

// One item of a listing. The values are drawn in the order the texts have always had.
void append_item(std::string& out, Rng& rng, std::uint64_t index, MemberOrder order) {
  std::uint64_t id = 1000000 + index;
  Members item;
  std::string attributes;
  {
    const std::uint64_t size = rng.below(50);
    const std::string_view color = rng.pick(kColors);
    item.add("active", rng.below(2) == 0 ? "true" : "false");
    Members()
        .add("color", quoted(color))
        .add("size", std::to_string(size))
        .add("weight", price(rng, 20))
        .append_to(attributes, order, {"weight", "size", "color"});
  }
  item.add("attributes", std::move(attributes));
  std::string created = "\"";
  append_timestamp(created, rng);
  item.add("createdAt", created + "\"");
  std::string description = "\"";
  append_words(description, rng, 6 + rng.below(14));
  item.add("description", description + "\"");
  item.add("id", std::to_string(id));
  item.add("owner", owner(rng, order));
  item.add("parentId",
           rng.below(4) == 0 ? std::to_string(7000000000000000000ULL + id) : std::string("null"));
  item.add("price", price(rng, 1000));
  const std::uint64_t score = 1 + rng.below(1000);
  const std::uint64_t third = rng.below(6);
  const std::uint64_t second = rng.below(6);
  const std::uint64_t first = rng.below(6);
  item.add("ratings", cat("[", first, ",", second, ",", third, "]"));
  item.add("score", cat("-", score));
  std::string tags = cat("[\"", rng.pick(kWords), "\",\"");
  tags += rng.pick(kColors);
  item.add("tags", tags + "\"]");
  std::string title = "\"";
  append_words(title, rng, 2 + rng.below(3));
  item.add("title", title + "\"");
  item.add("url", cat("\"https://example.test/items/", id, "\""));
  item.add("variants", variants(rng, id, order));
  item.append_to(out, order,
                 {"id", "title", "description", "price", "score", "active", "tags", "ratings",
                  "attributes", "owner", "parentId", "createdAt", "url", "variants"});
}

// Items separated by commas, as many as fit in `budget` bytes.
std::string items_within(std::size_t budget, std::uint64_t seed, std::uint64_t& count,
                         MemberOrder order = MemberOrder::kSorted) {
  Rng rng(seed);
  std::string items;
  std::string next;
  count = 0;
  for (;;) {
    next.clear();
    if (count > 0) next += ',';
    append_item(next, rng, count, order);
    if (items.size() + next.size() > budget) return items;
    items += next;
    ++count;
  }
}

// `head` + `pad` filler + `tail` with the filler sized so the whole text is `size` bytes.
std::string padded(std::string head, std::string_view tail, std::size_t size) {
  std::size_t fill = size - head.size() - tail.size();
  head.append(fill, 'x');
  head += tail;
  return head;
}

}  // namespace

std::string typical_request_text() {
  return cat(R"({"action":"bridge","body":{"pinned":true,"tabs":[{"title":"Kestrovin )"
             R"(docs","url":"https://example.test/docs?page=2"}],"windowId":17},"id":7,)"
             R"("method":"POST","path":"/extension/tabs","token":")",
             kToken, R"("})");
}

std::string bulk_request_text(std::size_t size, std::string_view action) {
  std::uint64_t count = 0;
  std::string items = items_within(size - 256, 1, count);
  std::string head =
      cat(R"({"action":")", action, R"(","body":{"items":[)", items, R"(],"note":")");
  std::string tail =
      cat(R"("},"id":42,"method":"POST","path":"/api/items/import","token":")", kToken, R"("})");
  return padded(std::move(head), tail, size);
}

std::string api_answer_text(std::size_t size, MemberOrder order) {
  std::uint64_t count = 0;
  std::string items = items_within(size - 256, 2, count, order);
  if (order == MemberOrder::kDeclared) {
    std::string head = cat(R"({"total":)", count, R"(,"items":[)", items, R"(],"nextCursor":")");
    return padded(std::move(head), "\"}", size);
  }
  std::string head = R"({"items":[)" + items + R"(],"nextCursor":")";
  std::string tail = cat(R"(","total":)", count, "}");
  return padded(std::move(head), tail, size);
}

std::string status_answer_text() {
  return R"({"desktopRunning":true,"ok":true,"pendingJobs":0,"profile":"default",)"
         R"("uptimeSeconds":86412,"version":"4.2.1"})";
}

std::string ping_answer_text(unsigned long long id) {
  return cat(R"({"id":)", id,
             R"(,"ok":true,"data":{"bridgePort":37421,"host":"com.kestrovin.bridge"}})");
}

}  // namespace kestrovin::bench
