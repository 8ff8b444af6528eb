#include "json/json_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "json/json_writer.h"

namespace kestrovin {
namespace {

// "ok: " plus the compact text of the value, or the error text.
std::string outcome(std::string_view text) {
  const Result<JsonValue> value = parse_json(text);
  return value ? "ok: " + to_json(*value) : value.error();
}

TEST(JsonReader, ReportsEachFaultWithItsPosition) {
  struct Case {
    std::string in;
    std::string_view want;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n", "EOF while parsing a value at line 2 column 0"},
      {"x", "expected value at line 1 column 1"},
      {"\xFF", "expected value at line 1 column 1"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"[1]\n\n  ]", "trailing characters at line 3 column 3"},
      // Arrays.
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[\n1,\n]", "trailing comma at line 3 column 1"},
      {"[1 2", "expected `,` or `]` at line 1 column 4"},
      {"[,1]", "expected value at line 1 column 2"},
      // Objects.
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {R"({"a":})", "expected value at line 1 column 6"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {R"({"a":1,)", "EOF while parsing a value at line 1 column 7"},
      {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      // Literals: the first wrong byte, or the end inside the word.
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"nUll", "expected ident at line 1 column 2"},
      {"falsy", "expected ident at line 1 column 5"},
      {"truex", "trailing characters at line 1 column 5"},
      // Numbers.
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"[-01]", "invalid number at line 1 column 4"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1e+x", "invalid number at line 1 column 4"},
      {".5", "expected value at line 1 column 1"},
      {"1.5.3", "trailing characters at line 1 column 4"},
      {"[1e400]", "number out of range at line 1 column 6"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"1.8e308", "number out of range at line 1 column 7"},
      // An exponent past 32 bits is out of range at its first excess digit.
      {"[1e99999999999]", "number out of range at line 1 column 13"},
      // Strings.
      {R"("abc)", "EOF while parsing a string at line 1 column 4"},
      {"\"a\x01\"",
       "control character (\\u0000-\\u001F) found while parsing a string "
       "at line 1 column 3"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\u12G4")", "invalid escape at line 1 column 6"},
      {R"("\u12")", "EOF while parsing a string at line 1 column 6"},
      {R"("\)", "EOF while parsing a string at line 1 column 2"},
      {R"("\uDC00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\uD800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\uD800x")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\uD800\n")", "unexpected end of hex escape at line 1 column 9"},
      {R"("\uD800")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\uD800)", "EOF while parsing a string at line 1 column 7"},
      // Invalid UTF-8 is found at the closing quote; faults before it win.
      {"[\"ok\xFF\"]", "invalid unicode code point at line 1 column 6"},
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 5"},
      {"\"\xC3\\n\"", "invalid unicode code point at line 1 column 5"},
      {"\"\xFF\x01\"",
       "control character (\\u0000-\\u001F) found while parsing a string "
       "at line 1 column 3"},
      // Nesting: the 128th level fails at its bracket.
      {std::string(128, '['), "recursion limit exceeded at line 1 column 128"},
      {std::string(127, '[') + "{", "recursion limit exceeded at line 1 column 128"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(outcome(c.in), c.want);
  }
}

TEST(JsonReader, ReadsValuesOfEveryKind) {
  struct Case {
    std::string_view in;
    JsonValue want;
  };
  const Case cases[] = {
      {"null", JsonValue()},
      {" true ", JsonValue(true)},
      {"\t\r\nfalse", JsonValue(false)},
      {"0", JsonValue(std::uint64_t{0})},
      {"-0", JsonValue(std::uint64_t{0})},
      {"18446744073709551615", JsonValue(std::numeric_limits<std::uint64_t>::max())},
      {"18446744073709551616", JsonValue(18446744073709551616.0)},
      {"-1", JsonValue::negative(-1)},
      {"-9223372036854775808", JsonValue::negative(std::numeric_limits<std::int64_t>::min())},
      {"-9223372036854775809", JsonValue(-9223372036854775809.0)},
      {"1.0", JsonValue(1.0)},
      {"1e2", JsonValue(100.0)},
      {"1E+2", JsonValue(100.0)},
      {"-0.0", JsonValue(-0.0)},
      {"0.1", JsonValue(0.1)},
      {"1e-400", JsonValue(0.0)},
      {"-1e-400", JsonValue(-0.0)},
      {"0e99999999999", JsonValue(0.0)},
      {"1.7976931348623157e308", JsonValue(1.7976931348623157e308)},
      // Correctly rounded: just above half of the smallest subnormal.
      {"2.4703282292062328e-324", JsonValue(5e-324)},
      {R"("")", JsonValue("")},
      {R"("a\"\\\/\b\f\n\r\t")", JsonValue("a\"\\/\b\f\n\r\t")},
      {R"("\u00e9\u20AC")", JsonValue("\xC3\xA9\xE2\x82\xAC")},
      {R"("\ud83d\ude00")", JsonValue("\xF0\x9F\x98\x80")},
      {"\"caf\xC3\xA9 \xF0\x9F\x98\x80\"", JsonValue("caf\xC3\xA9 \xF0\x9F\x98\x80")},
      {R"("\u0000")", JsonValue(std::string(1, '\0'))},
      {"[]", JsonValue(JsonArray{})},
      {"[ 1 , [ ] , \"x\" ]",
       JsonValue(JsonArray{JsonValue(std::uint64_t{1}), JsonValue(JsonArray{}), JsonValue("x")})},
      {"{ }", JsonValue(JsonObject{})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    const Result<JsonValue> got = parse_json(c.in);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(*got, c.want);
    if (c.want.kind() == JsonValue::Kind::kDouble) {
      EXPECT_EQ(std::signbit(got->as_double()), std::signbit(c.want.as_double()));
    }
  }
}

TEST(JsonReader, SortsKeysByteWiseAndKeepsTheLastOfRepeatedKeys) {
  EXPECT_EQ(outcome(R"({"b":1,"a":2,"b":3,"B":4,"\u00e9":5,"a":6})"),
            "ok: {\"B\":4,\"a\":6,\"b\":3,\"\xC3\xA9\":5}");
  EXPECT_EQ(outcome(R"({"id":1,"action":"ping","id":2})"), R"(ok: {"action":"ping","id":2})");
  EXPECT_EQ(outcome(R"([{"z":{"y":1,"x":2}},{"a":[]}])"), R"(ok: [{"z":{"x":2,"y":1}},{"a":[]}])");
}

TEST(JsonReader, AllowsExactly127Levels) {
  const std::string arrays = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(parse_json(arrays).has_value());
  std::string objects;
  for (int i = 0; i < 127; ++i) objects += R"({"a":)";
  objects += "1" + std::string(127, '}');
  EXPECT_TRUE(parse_json(objects).has_value());
  EXPECT_EQ(outcome(R"({"a":)" + objects + "}"), "recursion limit exceeded at line 1 column 636");
}

}  // namespace
}  // namespace kestrovin
