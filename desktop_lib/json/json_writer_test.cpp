#include "json/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "json/json_reader.h"

namespace kestrovin {
namespace {

TEST(JsonWriter, EscapesOnlyQuoteBackslashAndControlBytes) {
  struct Case {
    std::string in;
    std::string_view want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain text that is longer than one word", R"("plain text that is longer than one word")"},
      {"line\nfeed", R"("line\nfeed")"},
      {"\"q\" \\ /", R"("\"q\" \\ /")"},
      {"\b\f\r\t", R"("\b\f\r\t")"},
      {"\x01\x1F", R"("\u0001\u001f")"},
      {std::string("nul\0byte", 8), R"("nul\u0000byte")"},
      {"\x7F caf\xC3\xA9 \xF0\x9F\x98\x80", "\"\x7F caf\xC3\xA9 \xF0\x9F\x98\x80\""},
      {"12345678\n", R"("12345678\n")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(to_json(JsonValue(c.in)), c.want);
  }
}

TEST(JsonWriter, WritesDoublesShortestAndStillDoubles) {
  struct Case {
    double in;
    std::string_view want;
  };
  const Case cases[] = {
      {1.0, "1.0"},
      {1.5, "1.5"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {1e100, "1e100"},
      {1e21, "1e21"},
      {1e-7, "1e-7"},
      {5e-324, "5e-324"},
      {100.0, "100.0"},
      {-2.5e-300, "-2.5e-300"},
      {std::numeric_limits<double>::infinity(), "null"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(to_json(JsonValue(c.in)), c.want);
  }
}

TEST(JsonWriter, DoublesReadBackUnchanged) {
  const double doubles[] = {5e-324,
                            2.2250738585072014e-308,
                            1.7976931348623157e308,
                            0.1,
                            1e21,
                            1e22,
                            123456789012345680000.0,
                            -0.0,
                            0.0,
                            1.0 / 3,
                            -1e-7,
                            9007199254740993.0,
                            18446744073709551616.0,
                            4.35};
  for (const double d : doubles) {
    SCOPED_TRACE(d);
    const Result<JsonValue> back = parse_json(to_json(JsonValue(d)));
    ASSERT_TRUE(back.has_value()) << back.error();
    ASSERT_EQ(back->kind(), JsonValue::Kind::kDouble);
    EXPECT_EQ(back->as_double(), d);
    EXPECT_EQ(std::signbit(back->as_double()), std::signbit(d));
  }
}

TEST(JsonWriter, WritesCompactTextWithKeysInOrder) {
  JsonObjectBuilder nested;
  nested.set("z", JsonValue(JsonObject{})).set("a", JsonValue(JsonArray{}));
  JsonObjectBuilder top;
  top.set("host", JsonValue("com.kestrovin.bridge"))
      .set("bridgePort", JsonValue(std::uint64_t{37421}))
      .set("list", JsonValue(JsonArray{JsonValue(), JsonValue(true), JsonValue(false),
                                       JsonValue::negative(-9223372036854775807 - 1),
                                       JsonValue(std::numeric_limits<std::uint64_t>::max())}))
      .set("nested", std::move(nested).build());
  const JsonValue value = std::move(top).build();
  EXPECT_EQ(to_json(value), R"({"bridgePort":37421,"host":"com.kestrovin.bridge",)"
                            R"("list":[null,true,false,-9223372036854775808,18446744073709551615],)"
                            R"("nested":{"a":[],"z":{}}})");
}

TEST(JsonWriter, AppendsAfterExistingText) {
  std::string out = "floating point `";
  append_json_double(out, 1.5);
  out += "` ";
  append_json(out, JsonValue("x"));
  EXPECT_EQ(out, "floating point `1.5` \"x\"");
}

}  // namespace
}  // namespace kestrovin
