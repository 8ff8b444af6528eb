#include "json/json_value.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "json/json_reader.h"
#include "json/json_writer.h"

namespace kestrovin {
namespace {

JsonValue parsed(std::string_view text) {
  Result<JsonValue> value = parse_json(text);
  EXPECT_TRUE(value) << value.error();
  return value ? std::move(*value) : JsonValue();
}

TEST(JsonValue, KeepsStringsOfEverySizeExactly) {
  // 14 bytes are kept inside the value, 15 in a block of their own.
  for (std::string s : {std::string(), std::string(14, 'a'), std::string(15, 'b'),
                        std::string("nul\0inside", 10), std::string(70000, 'c')}) {
    const JsonValue value(s);
    EXPECT_EQ(value.as_string(), s);
    const JsonValue copy = value;
    EXPECT_EQ(copy.as_string(), s);
    EXPECT_EQ(copy, value);
    JsonValue moved = JsonValue(s);
    JsonValue target(std::string(20, 'x'));
    target = std::move(moved);
    EXPECT_EQ(target.as_string(), s);
    EXPECT_TRUE(moved.is_null());
    const JsonString key(s);
    EXPECT_EQ(key.view(), s);
  }
}

// A reader's values share one arena: a part taken out of the document must stay valid
// after the rest of it is gone, and so must a copy (run under ASan in CI).
TEST(JsonValue, PartsOfADocumentOutliveIt) {
  std::optional<JsonValue> document =
      parsed(R"({"body":{"items":[{"name":"a name longer than fourteen bytes"},[1,-2,3.5]]},)"
             R"("other":"another string longer than fourteen"})");
  JsonValue body = std::move(document->as_object()[0].value);
  const JsonValue copy = document->as_object()[1].value;
  document.reset();
  EXPECT_EQ(to_json(body),
            R"({"items":[{"name":"a name longer than fourteen bytes"},[1,-2,3.5]]})");
  EXPECT_EQ(copy.as_string(), "another string longer than fourteen");

  JsonValue element = std::move(body.as_object()[0].value.as_array()[1]);
  body = std::move(body.as_object()[0].value);  // a value replaced by its own member
  EXPECT_EQ(to_json(body), R"([{"name":"a name longer than fourteen bytes"},null])");
  body = JsonValue();
  EXPECT_EQ(to_json(element), "[1,-2,3.5]");
}

TEST(JsonValue, ComparesByContent) {
  const JsonValue a = parsed(R"({"k":[1,"s",{"x":null}],"long key of a member":true})");
  JsonObjectBuilder inner;
  inner.set("x", JsonValue());
  JsonObjectBuilder b;
  b.set("long key of a member", JsonValue(true));
  b.set("k", JsonValue(
                 JsonArray{JsonValue(std::uint64_t{1}), JsonValue("s"), std::move(inner).build()}));
  const JsonValue built = std::move(b).build();
  EXPECT_EQ(a, built);
  EXPECT_NE(a, parsed(R"({"k":[1,"s",{"x":false}],"long key of a member":true})"));
  EXPECT_NE(JsonValue(std::uint64_t{1}), JsonValue(1.0));
  EXPECT_NE(JsonValue(JsonArray{}), JsonValue(JsonObject{}));
}

}  // namespace
}  // namespace kestrovin
