#pragma once

#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kestrovin {

namespace json_internal {
class JsonArena;
class BlockRelease;
// A value's block holds its count and the arena it came from (none: a block of its own
// from `std::malloc`), then its bytes, elements or members.
struct JsonBlockHeader {
  std::size_t count;
  JsonArena* arena;
};
}  // namespace json_internal

class JsonCursor;
class JsonValue;
struct JsonMember;
// What a program fills to build an array or object value; the value then holds its
// elements or members in one block of their exact number.
using JsonArray = std::vector<JsonValue>;
// Members in ascending byte order of key, each key once.
using JsonObject = std::vector<JsonMember>;

// The one JSON value type. Numbers keep their kind: a non-negative integer is always
// `Unsigned`, a negative integer `Negative`, anything with a fraction or exponent (or an
// integer outside both ranges) `Double`.
//
// A value is 16 bytes: strings of up to 14 bytes are kept inside it, longer strings and
// the elements or members of a non-empty array or object in one block. A document read
// from a bridge answer is mostly small strings and numbers, so it stays within a few
// times the size of its text. The reader takes all blocks of a document from one arena;
// values built or copied by a program have heap blocks of their own.
//
// An array or object read from a text is sealed: it holds the arena for its block and
// every block below it with one hold, and its elements and members hold nothing of their
// own, so a document is freed in one step, not by a walk over its tree. The non-const
// `as_array` and `as_object` unseal it first, giving each element or member a hold of its
// own: what a program moves out then keeps the arena alive as long as it lives.
class JsonValue {
 public:
  enum class Kind : std::uint8_t {
    kNull,
    kBool,
    kUnsigned,
    kNegative,
    kDouble,
    kString,
    kArray,
    kObject,
  };

  JsonValue() noexcept { std::memset(bytes_, 0, sizeof bytes_); }  // null
  JsonValue(std::nullptr_t) noexcept : JsonValue() {}
  explicit JsonValue(bool b) noexcept { set_word(Kind::kBool, b ? 1 : 0); }
  // A non-negative integer.
  explicit JsonValue(std::uint64_t u) noexcept { set_word(Kind::kUnsigned, u); }
  // REQUIRES: i < 0 (non-negative integers are Unsigned).
  static JsonValue negative(std::int64_t i) noexcept;
  explicit JsonValue(double d) noexcept;
  explicit JsonValue(std::string_view s);
  explicit JsonValue(const std::string& s) : JsonValue(std::string_view(s)) {}
  explicit JsonValue(const char* s) : JsonValue(std::string_view(s)) {}
  explicit JsonValue(JsonArray a);
  // REQUIRES: `o` is sorted by key and has no duplicate keys (see `JsonObjectBuilder`).
  explicit JsonValue(JsonObject o);

  JsonValue(const JsonValue& other);
  JsonValue(JsonValue&& other) noexcept {
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    other.bytes_[0] = static_cast<unsigned char>(Kind::kNull);
  }
  JsonValue& operator=(const JsonValue& other);
  JsonValue& operator=(JsonValue&& other) noexcept;
  ~JsonValue() {
    if (owns_block()) release();
  }

  Kind kind() const noexcept { return static_cast<Kind>(bytes_[0]); }
  bool is_null() const noexcept { return kind() == Kind::kNull; }
  bool is_string() const noexcept { return kind() == Kind::kString; }
  bool is_array() const noexcept { return kind() == Kind::kArray; }
  bool is_object() const noexcept { return kind() == Kind::kObject; }

  // REQUIRES: the matching kind.
  bool as_bool() const noexcept { return word() != 0; }
  std::uint64_t as_unsigned() const noexcept { return word(); }
  std::int64_t as_negative() const noexcept { return static_cast<std::int64_t>(word()); }
  double as_double() const noexcept;
  std::string_view as_string() const noexcept;
  std::span<const JsonValue> as_array() const noexcept;
  // Elements and members may be moved out; keys must stay sorted and unique. A sealed
  // value is unsealed first, which costs a look at each element or member.
  std::span<JsonValue> as_array() noexcept;
  std::span<const JsonMember> as_object() const noexcept;
  std::span<JsonMember> as_object() noexcept;

  // The member named `key` of an object, or nullptr (also when this is not an object).
  const JsonValue* find(std::string_view key) const;

  friend bool operator==(const JsonValue& a, const JsonValue& b);

 private:
  friend class JsonString;
  // The reader builds its values in the arena of the document.
  friend class JsonCursor;

  // The string, with its block (if it needs one) taken from `arena` when that is not null.
  JsonValue(std::string_view s, json_internal::JsonArena* arena);
  // Move `elements` (or `members`) into a new array (object) value with a heap block,
  // leaving them null. REQUIRES: `members` is sorted by key and has no duplicate keys.
  static JsonValue take_array(std::span<JsonValue> elements);
  static JsonValue take_object(std::span<JsonMember> members);
  // A sealed array (object) of the reader's: a block from `arena` holding the bytes of
  // `elements` (`members`), the reader's values, which pass to it; the caller drops them
  // without destroying them. REQUIRES for objects: sorted by key, no duplicate keys.
  static JsonValue sealed_array(const JsonValue* elements, std::size_t count,
                                json_internal::JsonArena* arena);
  static JsonValue sealed_object(const JsonMember* members, std::size_t count,
                                 json_internal::JsonArena* arena);
  // A sealed array owning `block`, an arena block whose header and elements the reader
  // has filled.
  static JsonValue sealed_array_of_block(void* block) noexcept {
    JsonValue v;
    v.set_block(Kind::kArray, block, kSealed);
    return v;
  }
  // Whether this value holds a block, which then needs a hold on its arena if it has one.
  bool has_block() const noexcept { return owns_block() && block() != nullptr; }

  // Layout: bytes_[0] the kind. A string of up to kShortString bytes has its size in
  // bytes_[1] and its bytes from bytes_[2]; a longer one has kLongString in bytes_[1].
  // Everything else keeps its payload, or the pointer to its block, in bytes_[8, 16).
  // An array or object has kSealed in bytes_[1] when sealed.
  static constexpr std::size_t kShortString = 14;
  static constexpr unsigned char kLongString = 0xFF;
  static constexpr unsigned char kSealed = 1;

  bool owns_block() const noexcept {
    const Kind k = kind();
    return (k == Kind::kString && bytes_[1] == kLongString) || k == Kind::kArray ||
           k == Kind::kObject;
  }
  std::uint64_t word() const noexcept {
    std::uint64_t w;
    std::memcpy(&w, bytes_ + 8, sizeof w);
    return w;
  }
  // The kind and `flag` (bytes_[1]), zeros, then `w`, in one store: a value is often
  // read whole right after it is written, and a load takes its bytes from one earlier
  // store only (from several, it waits for them to reach the cache).
  void set_word(Kind kind, std::uint64_t w, unsigned char flag = 0) noexcept {
    constexpr bool kLittle = std::endian::native == std::endian::little;
    const std::uint64_t head = static_cast<std::uint64_t>(kind) << (kLittle ? 0 : 56) |
                               std::uint64_t{flag} << (kLittle ? 8 : 48);
#if defined(__SSE2__)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes_),
                     _mm_set_epi64x(static_cast<long long>(w), static_cast<long long>(head)));
#else
    std::memcpy(bytes_, &head, sizeof head);
    std::memcpy(bytes_ + 8, &w, sizeof w);
#endif
  }
  void* block() const noexcept {
    void* p;
    std::memcpy(&p, bytes_ + 8, sizeof p);
    return p;
  }
  void set_block(Kind kind, void* p, unsigned char flag = 0) noexcept {
    std::uint64_t w;
    static_assert(sizeof p == sizeof w);
    std::memcpy(&w, &p, sizeof w);
    set_word(kind, w, flag);
  }
  bool sealed() const noexcept {
    return bytes_[1] == kSealed && (kind() == Kind::kArray || kind() == Kind::kObject);
  }
  void unseal() noexcept;
  void release() noexcept;
  friend class json_internal::BlockRelease;
  void copy_from(const JsonValue& other);

  alignas(8) unsigned char bytes_[16];
};

// An object's key: an immutable string stored as compactly as a string value.
class JsonString {
 public:
  JsonString() noexcept { make_empty(); }
  JsonString(std::string_view s) : v_(s) {}
  JsonString(const std::string& s) : v_(std::string_view(s)) {}
  JsonString(const char* s) : v_(std::string_view(s)) {}
  JsonString(const JsonString&) = default;
  JsonString& operator=(const JsonString&) = default;
  // A moved-from key is empty, not null.
  JsonString(JsonString&& other) noexcept : v_(std::move(other.v_)) { other.make_empty(); }
  JsonString& operator=(JsonString&& other) noexcept {
    v_ = std::move(other.v_);
    other.make_empty();
    return *this;
  }

  std::string_view view() const noexcept { return v_.as_string(); }
  operator std::string_view() const noexcept { return view(); }
  std::size_t size() const noexcept { return view().size(); }
  bool empty() const noexcept { return view().empty(); }

  friend bool operator==(const JsonString& a, const JsonString& b) noexcept {
    return a.view() == b.view();
  }
  friend bool operator==(const JsonString& a, std::string_view b) noexcept { return a.view() == b; }
  friend bool operator==(const JsonString& a, const char* b) noexcept {
    return a.view() == std::string_view(b);
  }
  friend std::strong_ordering operator<=>(const JsonString& a, const JsonString& b) noexcept {
    return a.view() <=> b.view();
  }
  friend std::strong_ordering operator<=>(const JsonString& a, std::string_view b) noexcept {
    return a.view() <=> b;
  }

 private:
  friend class JsonCursor;
  friend class json_internal::BlockRelease;

  // A key read from a document, its block (if it needs one) taken from `arena`.
  JsonString(std::string_view s, json_internal::JsonArena* arena) : v_(s, arena) {}
  void make_empty() noexcept {
    v_.bytes_[0] = static_cast<unsigned char>(JsonValue::Kind::kString);
    v_.bytes_[1] = 0;
  }

  JsonValue v_;
};

struct JsonMember {
  JsonString key;
  JsonValue value;
  friend bool operator==(const JsonMember&, const JsonMember&) = default;
};

inline JsonValue JsonValue::negative(std::int64_t i) noexcept {
  JsonValue v;
  v.set_word(Kind::kNegative, static_cast<std::uint64_t>(i));
  return v;
}

inline JsonValue::JsonValue(double d) noexcept {
  std::uint64_t w;
  std::memcpy(&w, &d, sizeof w);
  set_word(Kind::kDouble, w);
}

inline double JsonValue::as_double() const noexcept {
  double d;
  const std::uint64_t w = word();
  std::memcpy(&d, &w, sizeof d);
  return d;
}

inline std::string_view JsonValue::as_string() const noexcept {
  if (bytes_[1] != kLongString) {
    return {reinterpret_cast<const char*>(bytes_ + 2), bytes_[1]};
  }
  const auto* head = static_cast<const json_internal::JsonBlockHeader*>(block());
  return {reinterpret_cast<const char*>(head + 1), head->count};
}

// The const accessors are inline: the writer calls them for every array and object.
inline std::span<const JsonValue> JsonValue::as_array() const noexcept {
  const auto* head = static_cast<const json_internal::JsonBlockHeader*>(block());
  if (head == nullptr) return {};
  return {reinterpret_cast<const JsonValue*>(head + 1), head->count};
}

inline std::span<const JsonMember> JsonValue::as_object() const noexcept {
  const auto* head = static_cast<const json_internal::JsonBlockHeader*>(block());
  if (head == nullptr) return {};
  return {reinterpret_cast<const JsonMember*>(head + 1), head->count};
}

// `other` may live inside this value (a value replaced by one of its own elements), so it
// is taken before this value's block goes.
inline JsonValue& JsonValue::operator=(JsonValue&& other) noexcept {
  if (this != &other) {
    unsigned char taken[sizeof bytes_];
    std::memcpy(taken, other.bytes_, sizeof taken);
    other.bytes_[0] = static_cast<unsigned char>(Kind::kNull);
    if (owns_block()) release();
    std::memcpy(bytes_, taken, sizeof bytes_);
  }
  return *this;
}

// Builds an object from members given in any order; a later member replaces an earlier
// one with the same key, as reading a text that repeats a key does.
class JsonObjectBuilder {
 public:
  JsonObjectBuilder& set(JsonString key, JsonValue value);
  JsonValue build() &&;

 private:
  JsonObject members_;
};

}  // namespace kestrovin
