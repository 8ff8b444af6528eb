#include <gtest/gtest.h>

#include <string>

#include "registration/native_manifest.h"

namespace kestrovin {
namespace {

const NativeManifest kManifest = {
    .name = "com.kestrovin.bridge",
    .description = "Kestrovin bridge for browser extensions",
    .path = "/opt/kestrovin/native-host",
    .type = "stdio",
    .allowed_origins = {"chrome-extension://abcdefghijklmnopabcdefghijklmnop/"},
};

TEST(NativeManifestReader, ReadsThePrettyText) {
  const std::string text =
      "{\n"
      "  \"name\": \"com.kestrovin.bridge\",\n"
      "  \"description\": \"Kestrovin bridge for browser extensions\",\n"
      "  \"path\": \"/opt/kestrovin/native-host\",\n"
      "  \"type\": \"stdio\",\n"
      "  \"allowed_origins\": [\n"
      "    \"chrome-extension://abcdefghijklmnopabcdefghijklmnop/\"\n"
      "  ]\n"
      "}";
  const Result<NativeManifest> got = read_native_manifest(text);
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(*got, kManifest);
}

TEST(NativeManifestReader, AcceptsAnyKeyOrderUnknownKeysAndTheArrayForm) {
  const NativeManifest two_origins = {"n", "d", "p\\\"q", "t", {"a", "b"}};
  struct Case {
    std::string_view in;
    NativeManifest want;
  };
  const Case cases[] = {
      {R"({"allowed_origins":["a","b"],"type":"t","path":"p\\\"q","description":"d","name":"n"})",
       two_origins},
      {R"( {"name":"n","extra":{"deep":[1,{"x":null}]},"description":"d","path":"p\\\"q",)"
       R"("type":"t","allowed_origins":["a","b"],"extra":2} )",
       two_origins},
      {R"(["n","d","p\\\"q","t",["a","b"]])", two_origins},
      {R"({"name":"","description":"","path":"","type":"","allowed_origins":[]})",
       NativeManifest{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    const Result<NativeManifest> got = read_native_manifest(c.in);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(NativeManifestReader, ReportsRecordFaultsWithTheirPositions) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  const Case cases[] = {
      {"{}", "missing field `name` at line 1 column 2"},
      {R"({"name":"n","description":"d","type":"t"})", "missing field `path` at line 1 column 41"},
      {"{\"name\":\"n\",\n\"name\" :\"m\"}", "duplicate field `name` at line 2 column 7"},
      {"[]", "invalid length 0, expected struct NativeManifest with 5 elements at line 1 column 2"},
      {R"(["n","d"])",
       "invalid length 2, expected struct NativeManifest with 5 elements at line 1 column 9"},
      {R"(["n","d","p","t",[],"x"])", "trailing characters at line 1 column 21"},
      {R"(["n","d","p","t",[],])", "trailing comma at line 1 column 21"},
      {R"({"name":5})", "invalid type: integer `5`, expected a string at line 1 column 9"},
      {R"({"name":-5})", "invalid type: integer `-5`, expected a string at line 1 column 10"},
      {R"({"name":1.5})",
       "invalid type: floating point `1.5`, expected a string at line 1 column 11"},
      {R"({"name":true})", "invalid type: boolean `true`, expected a string at line 1 column 12"},
      {R"({"name":null})", "invalid type: null, expected a string at line 1 column 12"},
      {R"({"name":[1]})", "invalid type: sequence, expected a string at line 1 column 8"},
      {R"({"allowed_origins":"a\"\\\t\n"})",
       R"(invalid type: string "a\"\\\t\n", expected a sequence at line 1 column 30)"},
      {R"({"allowed_origins":{}})", "invalid type: map, expected a sequence at line 1 column 19"},
      {R"({"allowed_origins":[7]})",
       "invalid type: integer `7`, expected a string at line 1 column 21"},
      {"null", "invalid type: null, expected struct NativeManifest at line 1 column 4"},
      {R"("x")", R"(invalid type: string "x", expected struct NativeManifest at line 1 column 3)"},
      // Faults of the JSON text itself, including inside skipped members.
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"name":nul})", "expected ident at line 1 column 12"},
      {R"({"name":"n",})", "trailing comma at line 1 column 13"},
      {R"({"other":[1 2]})", "expected `,` or `]` at line 1 column 13"},
      // The grammar of each form: the object, the array (which ends after five elements)
      // and the list of origins.
      {R"({"name")", "EOF while parsing an object at line 1 column 7"},
      {R"({"name":"n")", "EOF while parsing an object at line 1 column 11"},
      {R"({"name":"n",)", "EOF while parsing a value at line 1 column 12"},
      {R"({"name":"n",1})", "key must be a string at line 1 column 13"},
      {R"({"name" "n"})", "expected `:` at line 1 column 9"},
      {R"({"name":"n" "description":"d"})", "expected `,` or `}` at line 1 column 13"},
      {R"(["n")", "EOF while parsing a list at line 1 column 4"},
      {R"(["n",)", "EOF while parsing a value at line 1 column 5"},
      {R"(["n" "d"])", "expected `,` or `]` at line 1 column 6"},
      {R"(["n",])", "trailing comma at line 1 column 6"},
      {R"(["n","d","p","t",[])", "EOF while parsing a list at line 1 column 19"},
      {R"(["n","d","p","t",[] "x"])", "trailing characters at line 1 column 21"},
      {R"(["n","d","p","t",[],)", "trailing characters at line 1 column 20"},
      {R"({"allowed_origins":["a",]})", "trailing comma at line 1 column 25"},
      {R"({"name":"n","description":"d","path":"p","type":"t","allowed_origins":[]} x)",
       "trailing characters at line 1 column 75"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    const Result<NativeManifest> got = read_native_manifest(c.in);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), c.want);
  }
}

}  // namespace
}  // namespace kestrovin
