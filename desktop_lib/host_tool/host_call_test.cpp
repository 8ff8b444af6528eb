#include "host_tool/host_call.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "testing/host_process.h"
#include "testing/temp_home.h"

namespace kestrovin {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

TEST(HostCall, FillsInMissingIdsByPosition) {
  const Result<std::vector<std::string>> texts =
      prepare_requests({R"({"action":"ping"})", R"({"id":7, "action":"ping"})", R"([1])",
                        R"({"b":[1.5],"a":null})"});
  ASSERT_TRUE(texts.has_value()) << texts.error();
  EXPECT_EQ(*texts,
            (std::vector<std::string>{R"({"action":"ping","id":1})", R"({"id":7, "action":"ping"})",
                                      R"([1])", R"({"a":null,"b":[1.5],"id":4})"}));
}

TEST(HostCall, RefusesARequestThatIsNotJson) {
  const Result<std::vector<std::string>> texts = prepare_requests({"{}", "{action:ping}"});
  ASSERT_FALSE(texts.has_value());
  EXPECT_EQ(texts.error(), "request 2 is not JSON: key must be a string at line 1 column 2");
}

TEST(HostCall, TellsWhichResponsesWouldBeRefused) {
  struct Case {
    std::string text;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {R"({"id":1,"ok":true,"data":{}})", std::nullopt},
      {R"({"id":0,"ok":false,"error":"x"})", std::nullopt},
      {"hello", "not JSON: expected value at line 1 column 1"},
      {"[1]", "not a JSON object"},
      {R"({"ok":true})", "no numeric \"id\""},
      {R"({"id":"1","ok":true})", "no numeric \"id\""},
      {R"({"id":1,"ok":"yes"})", "no boolean \"ok\""},
      {"\"" + std::string(1024 * 1024 - 1, 'x') + "\"", "1048577 bytes, more than 1048576"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(response_fault(c.text), c.want);
  }
}

TEST(HostCall, HidesTheBridgeToken) {
  struct Case {
    std::string_view text;
    std::string_view want;
  };
  const Case cases[] = {
      {R"({"id":1,"ok":true,"data":{"token":"c2VjcmV0"}})",
       R"({"id":1,"ok":true,"data":{"token":"[hidden: --show-token prints it]"}})"},
      {R"({ "id": 1, "ok": true, "data": { "token": "c2VjcmV0" } })",
       R"({"data":{"token":"[hidden: --show-token prints it]"},"id":1,"ok":true})"},
      {R"({"id":1,"ok":true,"data":{"bridgePort":37421}})",
       R"({"id":1,"ok":true,"data":{"bridgePort":37421}})"},
      {"not json", "not json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(hide_token(c.text), c.want);
  }
}

// A stand-in host: a shell script that records how it was started, writes `answer` and
// reads its input to the end (or exits with `status` at once when one is given).
std::string write_script_host(const TempDir& tmp, const std::string& answer,
                              std::optional<int> status = std::nullopt) {
  write_file(tmp / "bin/answer", answer);
  const std::string ending = status ? "exit " + std::to_string(*status) : "cat >/dev/null";
  write_file(tmp / "bin/host",
             "#!/bin/sh\nprintf '%s\\n%s\\n' \"$*\" \"$PWD\" >seen\ncat answer\n" + ending + "\n");
  fs::permissions(tmp / "bin/host", fs::perms(0755));
  return tmp / "bin/host";
}

struct CallRun {
  int status;
  std::string out;
  std::string err;
};

CallRun call(const std::string& host, std::vector<std::string> requests) {
  std::ostringstream out;
  std::ostringstream err;
  const int status =
      run_call(ConfigPaths(MapEnv{}),
               {.host = host, .extension_id = {}, .requests = std::move(requests)}, out, err);
  return {status, out.str(), err.str()};
}

TEST(HostCall, StartsTheHostAsABrowserDoes) {
  TempDir tmp;
  const std::string host = write_script_host(tmp, testing::frame(R"({"id":1,"ok":true})"));
  const CallRun run = call(host, {"{}"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "{\"id\":1,\"ok\":true}\n");
  EXPECT_EQ(run.err, "");
  const std::string bin = fs::canonical(tmp / "bin").string();
  EXPECT_EQ(testing::read_file(tmp / "bin/seen"),
            std::string(kDefaultCallOrigin) + "\n" + bin + "\n");
}

TEST(HostCall, ReportsWhatABrowserWouldRefuse) {
  struct Case {
    std::string name;
    std::string answer;
    std::optional<int> exit_status;
    std::string out;
    std::string err;
  };
  const std::string tool = "kestrovin-host-tool: ";
  const Case cases[] = {
      {"not JSON", testing::frame("hello"), std::nullopt, "hello\n",
       tool + "response 1 would be refused: not JSON: expected value at line 1 column 1\n"},
      {"too long", testing::length_field(1024 * 1024 + 1) + "xx", std::nullopt, "",
       tool + "response 1 would be refused by the browser: 1048577 bytes, more than 1048576; "
              "the browser closes the connection\n"},
      {"cut short", testing::length_field(10) + "{}", 0, "",
       tool + "the host's output ended inside response 1\n"},
      {"no answer", "", 3, "",
       tool + "the host closed its output instead of answering request 1\n" + tool +
           "the host ended with status 3\n"},
      {"an answer too many", testing::frame(R"({"id":1,"ok":true})") + testing::frame("{}"),
       std::nullopt, "{\"id\":1,\"ok\":true}\n",
       tool + "the host wrote 6 bytes that answer no request\n"},
      {"bad exit", testing::frame(R"({"id":1,"ok":true})"), 1, "{\"id\":1,\"ok\":true}\n",
       tool + "the host ended with status 1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const CallRun run = call(write_script_host(tmp, c.answer, c.exit_status), {"{}"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
  }
}

TEST(HostCall, ReportsAHostThatCannotBeStarted) {
  TempDir tmp;
  const CallRun run = call(tmp / "missing-host", {"{}"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "kestrovin-host-tool: could not start " + tmp / "missing-host" +
                         ": No such file or directory (os error 2)\n");
}

}  // namespace
}  // namespace kestrovin
