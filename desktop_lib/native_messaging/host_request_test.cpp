#include "native_messaging/host_request.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "json/json_reader.h"
#include "json/json_writer.h"

namespace kestrovin {
namespace {

std::string show_optional(const std::optional<std::string>& field) {
  return field ? "\"" + *field + "\"" : "-";
}

// The whole request on one line, or the decoding failure: one table holds both.
std::string decode_text(std::string_view json) {
  Result<JsonValue> value = parse_json(json);
  if (!value) return "test input is not JSON: " + value.error();
  RequestResult<HostRequest> request = decode_host_request(std::move(*value));
  if (!request) return request.error().text;
  return "id=" + std::to_string(request->id) + " action=\"" + request->action +
         "\" method=" + show_optional(request->method) + " path=" + show_optional(request->path) +
         " body=" + (request->body ? to_json(*request->body) : "-") +
         " token=" + show_optional(request->token) +
         " extension_id=" + show_optional(request->extension_id);
}

struct Case {
  std::string_view in;
  std::string_view want;
};

void check(const Case& c) {
  SCOPED_TRACE(c.in);
  EXPECT_EQ(decode_text(c.in), c.want);
}

constexpr std::string_view kPlainPing =
    "id=1 action=\"ping\" method=- path=- body=- token=- extension_id=-";

TEST(HostRequest, DecodesObjects) {
  const Case cases[] = {
      {R"({"id":1,"action":"ping"})", kPlainPing},
      {R"({"id":1,"action":"ping","id":2})",
       "id=2 action=\"ping\" method=- path=- body=- token=- extension_id=-"},
      {R"({"id":1,"action":"ping","extra":[1,2]})", kPlainPing},
      {R"({"id":1,"action":"ping","method":null,"body":null})", kPlainPing},
      {R"({"id":1,"action":"ping","ID":true,"Action":null})", kPlainPing},
      {R"({"id":0,"action":""})", "id=0 action=\"\" method=- path=- body=- token=- extension_id=-"},
      {R"({"id":18446744073709551615,"action":"bridge","method":"POST","path":"/x",)"
       R"("body":{"b":[1,null]},"token":"t","extension_id":"e"})",
       "id=18446744073709551615 action=\"bridge\" method=\"POST\" path=\"/x\" "
       "body={\"b\":[1,null]} token=\"t\" extension_id=\"e\""},
      {R"({"id":3,"action":"bridge","body":false})",
       "id=3 action=\"bridge\" method=- path=- body=false token=- extension_id=-"},
  };
  for (const Case& c : cases) check(c);
}

TEST(HostRequest, DecodesArrays) {
  const Case cases[] = {
      {R"([1,"ping"])", kPlainPing},
      {R"([1,"ping",null,null,null,null,null])", kPlainPing},
      {R"([7,"bridge","POST","/x",0,"t","e"])",
       "id=7 action=\"bridge\" method=\"POST\" path=\"/x\" body=0 token=\"t\" extension_id=\"e\""},
      {R"([7,"bridge","GET"])",
       "id=7 action=\"bridge\" method=\"GET\" path=- body=- token=- extension_id=-"},
  };
  for (const Case& c : cases) check(c);
}

TEST(HostRequest, ObjectFailures) {
  const Case cases[] = {
      {R"({})", "missing field `id`"},
      {R"({"action":"ping"})", "missing field `id`"},
      {R"({"ID":1,"action":"ping"})", "missing field `id`"},
      {R"({"id":1})", "missing field `action`"},
      {R"({"id":1,"Action":"ping"})", "missing field `action`"},
      // A bad member fails before a missing one is noticed.
      {R"({"method":5})", "invalid type: integer `5`, expected a string"},
      // Members are taken in key order: "action" sorts before "id".
      {R"({"action":5,"id":"x"})", "invalid type: integer `5`, expected a string"},
      {R"({"id":"x","extension_id":5,"action":"ping"})",
       "invalid type: integer `5`, expected a string"},
      {R"({"id":-1,"action":"ping"})", "invalid value: integer `-1`, expected u64"},
      {R"({"id":-9223372036854775808,"action":"ping"})",
       "invalid value: integer `-9223372036854775808`, expected u64"},
      {R"({"id":1.5,"action":"ping"})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"id":1.0,"action":"ping"})", "invalid type: floating point `1.0`, expected u64"},
      {R"({"id":true,"action":"ping"})", "invalid type: boolean `true`, expected u64"},
      {R"({"id":null,"action":"ping"})", "invalid type: null, expected u64"},
      {R"({"id":[1],"action":"ping"})", "invalid type: sequence, expected u64"},
      {R"({"id":{"a":1},"action":"ping"})", "invalid type: map, expected u64"},
      {R"({"id":"5","action":"ping"})", R"(invalid type: string "5", expected u64)"},
      {R"({"id":"q\"b\\s\tt\rr\nn/\u00e9","action":"ping"})",
       "invalid type: string \"q\\\"b\\\\s\\tt\\rr\\nn/\xc3\xa9\", expected u64"},
      {R"({"id":1,"action":null})", "invalid type: null, expected a string"},
      {R"({"id":1,"action":false})", "invalid type: boolean `false`, expected a string"},
      {R"({"id":1,"action":-2})", "invalid type: integer `-2`, expected a string"},
      {R"({"id":1,"action":["ping"]})", "invalid type: sequence, expected a string"},
      {R"({"id":1,"action":"ping","path":{}})", "invalid type: map, expected a string"},
      {R"({"id":1,"action":"ping","token":2.5})",
       "invalid type: floating point `2.5`, expected a string"},
      {R"({"id":1,"action":"ping","extension_id":true})",
       "invalid type: boolean `true`, expected a string"},
  };
  for (const Case& c : cases) check(c);
}

TEST(HostRequest, ArrayFailures) {
  const Case cases[] = {
      {R"([])", "invalid length 0, expected struct HostRequest with 7 elements"},
      {R"([1])", "invalid length 1, expected struct HostRequest with 7 elements"},
      {R"(["x"])", R"(invalid type: string "x", expected u64)"},
      {R"([1,2])", "invalid type: integer `2`, expected a string"},
      {R"([1,"ping",null,null,{"any":1},null,[]])", "invalid type: sequence, expected a string"},
      {R"([1,"ping",null,null,null,null,null,null])",
       "invalid length 8, expected fewer elements in array"},
      // The first seven elements are taken before the length is refused.
      {R"([1,"ping",5,null,null,null,null,null])", "invalid type: integer `5`, expected a string"},
  };
  for (const Case& c : cases) check(c);
}

TEST(HostRequest, OtherValuesFail) {
  const Case cases[] = {
      {"null", "invalid type: null, expected struct HostRequest"},
      {"true", "invalid type: boolean `true`, expected struct HostRequest"},
      {"5", "invalid type: integer `5`, expected struct HostRequest"},
      {"-5", "invalid type: integer `-5`, expected struct HostRequest"},
      {"2.5", "invalid type: floating point `2.5`, expected struct HostRequest"},
      {R"("ping")", R"(invalid type: string "ping", expected struct HostRequest)"},
  };
  for (const Case& c : cases) check(c);
}

// A failure names the value it did not expect; the log is told only its kind.
TEST(HostRequest, TellsTheLogTheKindOfAValueButNotTheValue) {
  const Case cases[] = {
      {R"({"id":"s3\"cr\\et","action":"ping"})", "invalid type: string [not logged], expected u64"},
      {R"({"id":-7,"action":"ping"})", "invalid value: integer [not logged], expected u64"},
      {R"({"id":7.5,"action":"ping"})", "invalid type: floating point [not logged], expected u64"},
      {R"({"id":1,"action":true})", "invalid type: boolean [not logged], expected a string"},
      {R"([1,"ping","s3cret",5])", "invalid type: integer [not logged], expected a string"},
      {R"("s3cret")", "invalid type: string [not logged], expected struct HostRequest"},
      // Nothing of these is the extension's own: the log records them as they are.
      {R"({"id":null,"action":"ping"})", "invalid type: null, expected u64"},
      {R"({"id":1,"action":["s3cret"]})", "invalid type: sequence, expected a string"},
      {R"({"id":{"s3cret":1},"action":"ping"})", "invalid type: map, expected u64"},
      {R"({"id":1})", "missing field `action`"},
      {R"([1,"ping",null,null,null,null,null,"s3cret"])",
       "invalid length 8, expected fewer elements in array"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    Result<JsonValue> value = parse_json(c.in);
    ASSERT_TRUE(value) << value.error();
    RequestResult<HostRequest> request = decode_host_request(std::move(*value));
    ASSERT_FALSE(request);
    EXPECT_EQ(request.error().for_log(), c.want);
  }
}

}  // namespace
}  // namespace kestrovin
