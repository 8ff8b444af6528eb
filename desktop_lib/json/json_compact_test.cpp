#include "json/json_compact.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/json_reader.h"
#include "json/json_writer.h"

namespace kestrovin {
namespace {

using Made = CompactJson::Made;

// What the reader and the writer make of `text`: the compact text, or the error text.
std::string through_value(std::string_view text) {
  const Result<JsonValue> value = parse_json(text);
  return value ? to_json(*value) : "error: " + value.error();
}

// The same from the scanner: the compact text, its size when it was not kept, or the
// error text.
std::string compacted(std::string text, std::size_t limit = 1 << 20) {
  const Result<CompactJson> compact = compact_json(text, limit);
  if (!compact) return "error: " + compact.error();
  return compact->kept() ? std::string(compact->text())
                         : std::to_string(compact->size()) + " bytes";
}

Made made_of(std::string text) { return compact_json(text, 1 << 20)->made(); }

// Each case is also placed after runs of white space and inside an array after strings of
// every length up to past two 64-byte blocks, so that every token falls across every
// boundary the scanner reads in.
void expect_everywhere(std::string_view in, std::string_view want) {
  for (std::size_t shift = 0; shift <= 140; ++shift) {
    SCOPED_TRACE(shift);
    EXPECT_EQ(compacted(std::string(shift, ' ') + std::string(in)), want);
    const std::string filler = "\"" + std::string(shift, 'x') + "\"";
    EXPECT_EQ(compacted("[" + filler + "," + std::string(in) + "]"),
              "[" + filler + "," + std::string(want) + "]");
  }
}

TEST(CompactJson, WritesWhatTheReaderAndWriterWrite) {
  struct Case {
    std::string_view in;
    std::string_view want;
    Made made;
  };
  const Case cases[] = {
      // Already compact: the text itself.
      {R"({"a":1,"b":[true,false,null],"c":{"d":"x"}})",
       R"({"a":1,"b":[true,false,null],"c":{"d":"x"}})", Made::kAsSent},
      {"[]", "[]", Made::kAsSent},
      {"{}", "{}", Made::kAsSent},
      {R"("")", R"("")", Made::kAsSent},
      {"0", "0", Made::kAsSent},
      {" \t\r\n[1]\n", "[1]", Made::kAsSent},
      {R"({"":1,"a":2,"ab":3,"b":4,"\u007f":5})", "{\"\":1,\"a\":2,\"ab\":3,\"b\":4,\"\x7f\":5}",
       Made::kRewritten},
      {"{\"z\":1,\"\xc3\xa9\":2}", "{\"z\":1,\"\xc3\xa9\":2}", Made::kAsSent},
      // White space between tokens.
      {" { \"b\" : [ 1 , 2 ] ,\n\t\"c\" : { } } ", R"({"b":[1,2],"c":{}})", Made::kRewritten},
      // Members out of order, at every depth, and keys that share a start.
      {R"({"b":1,"a":2})", R"({"a":2,"b":1})", Made::kRewritten},
      {R"({"a":{"d":[{"f":1,"e":2}],"c":3},"b":4})", R"({"a":{"c":3,"d":[{"e":2,"f":1}]},"b":4})",
       Made::kRewritten},
      {R"({"ab":1,"a":2,"":3})", R"({"":3,"a":2,"ab":1})", Made::kRewritten},
      {"{\"\xc3\xa9\":1,\"z\":2}", "{\"z\":2,\"\xc3\xa9\":1}", Made::kRewritten},
      // Repeated keys: the last one stays, also when its twin is escaped.
      {R"({"a":1,"a":2})", R"({"a":2})", Made::kRewritten},
      {R"({"a":[1,{"x":1,"x":2}],"b":2,"a":3})", R"({"a":3,"b":2})", Made::kRewritten},
      {R"({"\u0061":1,"a":2})", R"({"a":2})", Made::kRewritten},
      {R"({"a":2,"\u0061":1})", R"({"a":1})", Made::kRewritten},
      // Escapes: those the writer writes stay, the others are written as it writes them.
      {R"(["\"\\\b\f\n\r\t\u0000\u001f"])", R"(["\"\\\b\f\n\r\t\u0000\u001f"])", Made::kAsSent},
      {R"(["\/","\u0041","\u001F","\u0008","\u000a","\u00e9","\ud83d\ude00","\u007f"])",
       "[\"/\",\"A\",\"\\u001f\",\"\\b\",\"\\n\",\"\xc3\xa9\",\"\xf0\x9f\x98\x80\",\"\x7f\"]",
       Made::kRewritten},
      {R"({"\n":1,"\u000a":2})", R"({"\n":2})", Made::kRewritten},
      // Objects of one shape, one after the other: an order is reused only for the very
      // same keys, repeated ones included.
      {R"([{"b":1,"a":2},{"b":3,"a":4},{"b":5,"a":6,"c":7},{"b":8,"a":9}])",
       R"([{"a":2,"b":1},{"a":4,"b":3},{"a":6,"b":5,"c":7},{"a":9,"b":8}])", Made::kRewritten},
      {R"([{"ba":1,"a":2},{"bb":3,"a":4},{"b":5,"a":6},{"b":7,"\u0061":8}])",
       R"([{"a":2,"ba":1},{"a":4,"bb":3},{"a":6,"b":5},{"a":8,"b":7}])", Made::kRewritten},
      {R"([{"b":1,"a":2,"b":3},{"b":4,"a":5,"b":6},{"b":7,"a":8,"c":9}])",
       R"([{"a":2,"b":3},{"a":5,"b":6},{"a":8,"b":7,"c":9}])", Made::kRewritten},
      // Numbers keep their kind and are written as the writer writes them.
      {"[0,-1,18446744073709551615,-9223372036854775808,12.34,-0.5,0.001,123456789012.5]",
       "[0,-1,18446744073709551615,-9223372036854775808,12.34,-0.5,0.001,123456789012.5]",
       Made::kAsSent},
      {"[-0,1.0,1.50,1e2,1E2,0.0001,1e-7,-0.0,0e0]", "[0,1.0,1.5,100.0,100.0,1e-4,1e-7,-0.0,0.0]",
       Made::kRewritten},
      {"[18446744073709551616,-9223372036854775809,123456789012345678901]",
       "[18446744073709551616.0,-9223372036854775808.0,123456789012345683968.0]", Made::kRewritten},
      {"[0.30000000000000004,1234567890123456.5,5e-324,1e-400]",
       "[0.30000000000000004,1234567890123456.5,5e-324,0.0]", Made::kRewritten},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    ASSERT_EQ(through_value(c.in), c.want);
    EXPECT_EQ(made_of(std::string(c.in)), c.made);
    expect_everywhere(c.in, c.want);
  }
}

// Objects out of order inside objects and arrays out of order, members longer than a copy's
// quick step, objects too large for an order to be remembered or sorted by insertion: the
// members are copied as they stand, in key order, and the text is what the writer writes.
TEST(CompactJson, PutsMembersInKeyOrderAtEveryDepth) {
  EXPECT_EQ(compacted(R"({"z":[{"y":{"b":1,"a":2},"x":[{"d":1,"c":2}]}],"a":{"b":[3],"a":1}})"),
            R"({"a":{"a":1,"b":[3]},"z":[{"x":[{"c":2,"d":1}],"y":{"a":2,"b":1}}]})");
  const std::string long_value = "\"" + std::string(100, 'v') + "\\u0001\"";
  std::vector<std::string> texts = {
      R"([{"b":{"d":{"f":1,"e":2},"c":3},"a":[{"h":1,"g":2},{"h":3,"g":4}]},{"b":1,"a":2}])",
      "{\"b\":" + long_value + ",\"a\":" + long_value + ",\"\xc3\xa9\":[" + long_value + "]}",
  };
  for (std::size_t members : {3, 40, 70}) {
    std::string object = "{";
    for (std::size_t i = members; i > 0; --i) {
      object += "\"k" + std::to_string(i) + "\":{\"y\":" + std::to_string(i) + ",\"x\":[]}";
      object += i > 1 ? "," : "}";
    }
    texts.push_back("[" + object + "," + object + "]");
  }
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(made_of(text), Made::kRewritten);
    expect_everywhere(text, through_value(text));
  }
}

// The UTF-8 of strings is checked in the blocks the scanner reads: a fault is found wherever
// it falls among them.
TEST(CompactJson, RefusesIllFormedUtf8WhereverItFalls) {
  for (std::string_view fault : {"\x80", "\xC3", "\xE6\x97", "\xF0\x9F\x98", "\xC0\xAF",
                                 "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xC3\xA9\xA9"}) {
    for (std::size_t at = 0; at <= 70; ++at) {
      SCOPED_TRACE(at);
      for (const std::string& text : {"[\"" + std::string(at, 'x') + std::string(fault) + "\"]",
                                      "{\"" + std::string(at, 'x') + std::string(fault) + "\":1}",
                                      "[\"" + std::string(at, 'x') + std::string(fault) + "\\n" +
                                          std::string(40, 'y') + "\"]"}) {
        EXPECT_EQ(compacted(text), through_value(text));
      }
    }
  }
}

TEST(CompactJson, RefusesWhatTheReaderRefusesWithItsText) {
  const std::string_view cases[] = {
      "",
      " ",
      "x",
      "\xFF",
      "[1,]",
      "[1 2",
      "[,1]",
      "{\"a\" 1}",
      "{\"a\":1,}",
      "{\"a\":1 \"b\":2}",
      "{1:2}",
      "{\"a\":}",
      "{\"a\"",
      "[\"abc",
      "tru",
      "trux",
      "nul",
      "falsy",
      "01",
      "-",
      "-x",
      "1.",
      "1.x",
      "1e",
      "1e+x",
      "[1e400]",
      ".5",
      "1.5.3",
      "[1]x",
      "\"a\x01\"",
      "\"\\x\"",
      "\"\\u12G4\"",
      "\"\\ud800\"",
      "\"\\ud800\\u0041\"",
      "\"\\udc00\"",
      "\"a\xFFz\"",
      "{\"a\xFFz\":1}",
      "[\"\xC3\xA9\", \xC3\xA9]",
      "[1\xC3\xA9]",
      "{\"b\":1,\"a\":[}",
      "{\"b\":1,\"a\":2,}",
  };
  for (std::string_view in : cases) {
    SCOPED_TRACE(in);
    const std::string want = through_value(in);
    ASSERT_TRUE(want.starts_with("error: "));
    EXPECT_EQ(compacted(std::string(in)), want);
    // The same fault further into the text keeps its position.
    EXPECT_EQ(compacted("[\n" + std::string(70, ' ') + std::string(in) + "]"),
              through_value("[\n" + std::string(70, ' ') + std::string(in) + "]"));
  }
  EXPECT_EQ(compacted("[1,]"), "error: trailing comma at line 1 column 4");
  EXPECT_EQ(compacted(""), "error: EOF while parsing a value at line 1 column 0");
}

TEST(CompactJson, NestsAsDeepAsTheReader) {
  for (std::size_t depth : {127, 128}) {
    SCOPED_TRACE(depth);
    for (std::string_view open : {"[", "{\"k\":"}) {
      std::string text;
      for (std::size_t i = 0; i < depth; ++i) text += open;
      text += "0";
      for (std::size_t i = 0; i < depth; ++i) text += open == "[" ? "]" : "}";
      EXPECT_EQ(compacted(text), through_value(text));
    }
  }
}

TEST(CompactJson, OnlyMeasuresATextOverTheLimit) {
  struct Case {
    std::string_view in;
    std::size_t limit;
    std::string_view want;
  };
  const Case cases[] = {
      {"[1,2,3]", 7, "[1,2,3]"},
      {"[1,2,3]", 6, "7 bytes"},
      {" [ 1 , 2 , 3 ] ", 6, "7 bytes"},
      {R"({"b":1,"a":2})", 12, "13 bytes"},
      {"[1e2,1e2]", 12, "13 bytes"},
      // Over the limit on the way, within it once the repeated key has replaced the first.
      {R"({"a":"long enough to pass the limit","a":1})", 10, R"({"a":1})"},
      {R"({"a":[{"b":"long enough to pass the limit","b":1}],"a":{"c":"padding","c":2}})", 13,
       R"({"a":{"c":2}})"},
      {R"({"a":"long enough to pass the limit","a":"still too long"})", 10, "22 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(compacted(std::string(c.in), c.limit), c.want);
  }
}

TEST(CompactJson, TakesOverTheTextOnlyWhenItIsSentAsItIs) {
  std::string compact = R"( {"a":1} )";
  const Result<CompactJson> as_sent = compact_json(compact, 100);
  ASSERT_TRUE(as_sent.has_value());
  EXPECT_EQ(as_sent->text(), R"({"a":1})");
  EXPECT_EQ(compact, "");
  for (std::string_view in : {R"({"b":1,"a":2})", "[1,]", "[1,2,3]"}) {
    std::string text(in);
    static_cast<void>(compact_json(text, 5));
    EXPECT_EQ(text, in);
  }
}

}  // namespace
}  // namespace kestrovin
