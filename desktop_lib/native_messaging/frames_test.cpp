#include "native_messaging/frames.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <vector>

#include "json/json_compact.h"
#include "json/json_reader.h"
#include "json/json_writer.h"
#include "testing/host_process.h"
#include "testing/temp_home.h"

namespace kestrovin {
namespace {

using testing::frame;
using testing::length_field;

std::string outcome(const Result<std::optional<JsonValue>>& message) {
  if (!message) return "error: " + message.error();
  return *message ? to_json(**message) : "end of input";
}

// What successive reads give, up to and including the end of input.
std::vector<std::string> read_all(ByteSource& source) {
  FrameReader reader(source);
  std::vector<std::string> outcomes;
  while (outcomes.size() < 100) {
    Result<std::optional<JsonValue>> message = reader.read_message();
    outcomes.push_back(outcome(message));
    if (message && !*message) break;
  }
  return outcomes;
}

std::vector<std::string> read_all(std::string_view input, std::size_t max_read) {
  StringSource source(input, max_read);
  return read_all(source);
}

// A JSON string text of exactly `bytes` bytes, quotes included.
std::string json_string_of(std::size_t bytes) { return '"' + std::string(bytes - 2, 'a') + '"'; }

TEST(FrameReader, ReadsFramesHoweverTheInputIsSplit) {
  std::string mid = json_string_of(3'000);    // more than the first, small buffer
  std::string big = json_string_of(100'000);  // more than one buffer
  std::string input = frame(R"({"id":1,"action":"ping"})") + frame("[]") + frame(mid) + frame(big) +
                      frame(" {\"b\":null,\"a\":1.5} ");
  std::vector<std::string> want = {R"({"action":"ping","id":1})", "[]",          mid, big,
                                   R"({"a":1.5,"b":null})",       "end of input"};
  for (std::size_t max_read : {std::size_t{1}, std::size_t{3}, std::size_t{4096}, SIZE_MAX}) {
    SCOPED_TRACE(max_read);
    EXPECT_EQ(read_all(input, max_read), want);
  }
}

TEST(FrameReader, Outcomes) {
  std::string largest = json_string_of(kMaxMessageBytes);
  std::string refused(kMaxMessageBytes + 1, 'x');
  struct Case {
    std::string name;
    std::string in;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"empty input", "", {"end of input"}},
      {"one byte of a length", "\x05", {"end of input"}},
      {"three bytes of a length", std::string("\x05\0\0", 3), {"end of input"}},
      {"length 0",
       frame(""),
       {"error: EOF while parsing a value at line 1 column 0", "end of input"}},
      {"not JSON", frame("x"), {"error: expected value at line 1 column 1", "end of input"}},
      {"text cut short",
       length_field(10) + R"({"id")",
       {"error: failed to fill whole buffer", "end of input"}},
      {"long text cut short",
       length_field(200'000) + std::string(150'000, ' '),
       {"error: failed to fill whole buffer", "end of input"}},
      {"largest accepted", frame(largest), {largest, "end of input"}},
      {"refused, then input ends",
       length_field(kMaxMessageBytes + 1),
       {"error: message too large", "end of input"}},
      {"refused, input ends inside its text",
       length_field(kMaxMessageBytes + 1) + std::string(1000, 'x'),
       {"error: message too large", "end of input"}},
      {"refused text skipped",
       length_field(kMaxMessageBytes + 1) + refused + frame("[1]"),
       {"error: message too large", "[1]", "end of input"}},
      {"largest length refused",
       length_field(UINT32_MAX) + frame("[1]"),
       {"error: message too large", "end of input"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_all(c.in, SIZE_MAX), c.want);
    EXPECT_EQ(read_all(c.in, 7), c.want);
  }
}

TEST(FrameReader, RefusesBeforeReadingTheText) {
  std::string input =
      length_field(kMaxMessageBytes + 1) + std::string(kMaxMessageBytes + 1, 'x') + frame("[1]");
  StringSource source(input, 4);
  FrameReader reader(source);
  EXPECT_EQ(outcome(reader.read_message()), "error: message too large");
  EXPECT_EQ(source.consumed(), 4u);
  EXPECT_EQ(outcome(reader.read_message()), "[1]");
  EXPECT_EQ(source.consumed(), input.size());
}

// Hands out its chunks one per read, like a pipe the browser fills in bursts; a read
// beyond the last chunk would block a real host, so it fails the test.
class BurstSource : public ByteSource {
 public:
  explicit BurstSource(std::deque<std::string> chunks) : chunks_(std::move(chunks)) {}
  Result<std::size_t> read(char* buffer, std::size_t size) override {
    if (chunks_.empty()) {
      ADD_FAILURE() << "read with no bytes available: the host would wait here";
      return 0;
    }
    std::string& chunk = chunks_.front();
    EXPECT_LE(chunk.size(), size);
    chunk.copy(buffer, size);
    std::size_t count = std::min(size, chunk.size());
    chunks_.pop_front();
    ++reads;
    return count;
  }
  int reads = 0;

 private:
  std::deque<std::string> chunks_;
};

TEST(FrameReader, ReadsOnlyWhenTheFrameLacksBytes) {
  std::string third = frame("[3]");
  BurstSource source({frame("[1]") + frame("[2]") + third.substr(0, 5), third.substr(5)});
  FrameReader reader(source);
  EXPECT_EQ(outcome(reader.read_message()), "[1]");
  EXPECT_EQ(outcome(reader.read_message()), "[2]");
  EXPECT_EQ(source.reads, 1);
  EXPECT_EQ(outcome(reader.read_message()), "[3]");
  EXPECT_EQ(source.reads, 2);
}

TEST(FrameReader, ReportsReadFailures) {
  testing::TempDir dir;
  int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  FdSource source(fd);
  FrameReader reader(source);
  EXPECT_EQ(outcome(reader.read_message()), "error: Is a directory (os error 21)");
  EXPECT_TRUE(reader.input_failed());
  close(fd);
}

HostResponse success(std::uint64_t id, JsonValue data) {
  return {.id = id, .result = std::move(data)};
}

HostResponse failure(std::uint64_t id, std::string error) {
  return {.id = id, .result = fail(std::move(error))};
}

TEST(EncodeFrame, WritesMembersInOrderLeavingOutAbsentOnes) {
  JsonObjectBuilder ping;
  ping.set("host", JsonValue("com.kestrovin.bridge"))
      .set("bridgePort", JsonValue(std::uint64_t{37421}));
  struct Case {
    HostResponse response;
    std::string want;
  };
  const Case cases[] = {
      {success(7, std::move(ping).build()),
       R"({"id":7,"ok":true,"data":{"bridgePort":37421,"host":"com.kestrovin.bridge"}})"},
      {failure(0, "message too large"), R"({"id":0,"ok":false,"error":"message too large"})"},
      {success(1, JsonValue()), R"({"id":1,"ok":true,"data":null})"},
      {failure(18446744073709551615u, "x"),
       R"({"id":18446744073709551615,"ok":false,"error":"x"})"},
      {failure(2, "a\nb\x01\xc3\xa9\"\\/\x7f"),
       "{\"id\":2,\"ok\":false,\"error\":\"a\\nb\\u0001\xc3\xa9\\\"\\\\/\x7f\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(encode_frame(c.response), frame(c.want));
  }
}

TEST(EncodeFrame, ReplacesTextsOverTheBrowsersLimit) {
  // {"id":3,"ok":true,"data":"..."} is 26 bytes besides the string.
  std::string fits = json_string_of(kMaxMessageBytes - 26);
  std::string over = json_string_of(kMaxMessageBytes - 25);
  std::string fitting_text = R"({"id":3,"ok":true,"data":)" + fits + "}";
  ASSERT_EQ(fitting_text.size(), kMaxMessageBytes);
  EXPECT_EQ(encode_frame(success(3, JsonValue(fits.substr(1, fits.size() - 2)))),
            frame(fitting_text));
  EXPECT_EQ(encode_frame(success(3, JsonValue(over.substr(1, over.size() - 2)))),
            frame(R"({"id":3,"ok":false,"error":"response too large: 1048577 bytes"})"));
}

// The response with the compact text of `text` as its data, as the relay makes it.
HostResponse compact_success(std::uint64_t id, std::string text) {
  return {.id = id, .result = *compact_json(text, kMaxMessageBytes)};
}

TEST(EncodeFrame, WritesCompactDataAsTheSameValue) {
  // {"id":3,"ok":true,"data":"..."} is 26 bytes besides the string.
  const std::string texts[] = {
      R"({"b":[1.50,"\u0041"],"a":null})",
      "null",
      json_string_of(kMaxMessageBytes - 26),
      json_string_of(kMaxMessageBytes - 25),
      "[" + json_string_of(kMaxMessageBytes - 25) + "]",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 40));
    EXPECT_EQ(encode_frame(compact_success(3, text)),
              encode_frame({.id = 3, .result = *parse_json(text)}));
  }
  EXPECT_EQ(encode_frame(compact_success(3, "[" + json_string_of(kMaxMessageBytes) + "]")),
            frame(R"({"id":3,"ok":false,"error":"response too large: 1048604 bytes"})"));
}

TEST(WriteMessage, WritesTheWholeFrame) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  FdSink sink(fds[1]);
  HostResponse response = failure(4, "unknown action: Ping");
  EXPECT_TRUE(write_message(sink, response).has_value());
  close(fds[1]);
  std::string written(100, '\0');
  written.resize(static_cast<std::size_t>(read(fds[0], written.data(), written.size())));
  close(fds[0]);
  EXPECT_EQ(written, frame(R"({"id":4,"ok":false,"error":"unknown action: Ping"})"));
}

TEST(WriteMessage, WritesCompactDataFromWhereItLies) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  FdSink sink(fds[1]);
  const std::string text = R"( {"b":2,"a":[1]} )";
  EXPECT_TRUE(write_message(sink, compact_success(5, text)).has_value());
  EXPECT_TRUE(
      write_message(sink, compact_success(6, json_string_of(kMaxMessageBytes))).has_value());
  close(fds[1]);
  std::string written(200, '\0');
  written.resize(static_cast<std::size_t>(read(fds[0], written.data(), written.size())));
  close(fds[0]);
  EXPECT_EQ(written,
            frame(R"({"id":5,"ok":true,"data":{"a":[1],"b":2}})") +
                frame(R"({"id":6,"ok":false,"error":"response too large: 1048602 bytes"})"));
}

TEST(WriteMessage, ReportsWriteFailures) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  FdSink sink(fds[0]);  // the reading end cannot be written
  Result<void> written = write_message(sink, failure(4, "x"));
  close(fds[0]);
  close(fds[1]);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), "Bad file descriptor (os error 9)");
}

}  // namespace
}  // namespace kestrovin
