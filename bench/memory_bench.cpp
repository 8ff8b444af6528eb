// Memory: the peak resident set of the host for the largest request it accepts and for the
// largest bridge answer it relays. The peak is read from the live process once it has
// answered, so it covers reading, parsing, the exchange and writing the answer.
#include <algorithm>

#include "bench/api_data.h"
#include "bench/child_process.h"
#include "bench/loopback_server.h"
#include "bench/process_benches.h"
#include "bench/str_cat.h"
#include "native_messaging/frames.h"

namespace kestrovin::bench {
namespace {

struct Case {
  std::string name;
  const std::string* program;
  bool bridge;                        // the host talks to the loopback server
  std::string request;                // the frame's text
  std::vector<std::string> expected;  // the answers that count as right
};

// One conversation with a fresh process; gives its peak RSS in KiB.
Result<double> peak_rss(const Case& c, const std::vector<std::string>& env) {
  auto child = spawn_host(*c.program, env);
  if (!child) return fail(child.error());
  auto answer = ask(*child, frame_of(c.request));
  long kib = peak_rss_kib(child->pid());
  child->close_in();
  const int status = reap(*child);
  if (!answer) return fail(c.name + ": " + answer.error());
  if (std::find(c.expected.begin(), c.expected.end(), *answer) == c.expected.end()) {
    return fail(c.name + ": host answered " + answer->substr(0, 300));
  }
  // 128 + the signal number: the host did not exit of its own accord.
  if (status >= 128) return fail(c.name + ": the host was killed");
  return static_cast<double>(kib);
}

std::string ok_answer(std::uint64_t id, std::string_view data) {
  return cat(R"({"id":)", id, R"(,"ok":true,"data":)", data, "}");
}

// The host refuses to write a frame the browser would not take (over 1 MiB); relaying a
// 10 MiB answer still reads and checks all of it, and measures its compact text.
std::string refused_answer(std::uint64_t id, std::size_t text_bytes) {
  return cat(R"({"id":)", id, R"(,"ok":false,"error":"response too large: )", text_bytes,
             R"( bytes"})");
}

// The answer with the most values for its size: "[0,0,...,0]".
std::string zeros_answer_text(std::size_t size) {
  std::string text = "[0";
  while (text.size() + 3 <= size) text += ",0";
  return text + "]";
}

}  // namespace

nlohmann::json run_memory_bench(const BenchSetup& setup) {
  const std::string ten_mib = api_answer_text(kTenMiBAnswerBytes);
  const std::string zeros = zeros_answer_text(kTenMiBAnswerBytes);
  LoopbackServer server({{"/api/items/import", status_answer_text()},
                         {"/api/export", ten_mib},
                         {"/api/zeros", zeros}});
  if (auto started = server.start(); !started) return {{"error", started.error()}};
  const std::string ping = R"({"id":1,"action":"ping"})";
  const std::string ten_mib_answer = ok_answer(43, ten_mib);
  const std::vector<Case> cases = {
      {"minimal_ping", &setup.minimal, false, ping, {ping_answer_text(1)}},
      {"host_ping", &setup.host, false, ping, {ping_answer_text(1)}},
      {"ping_1mib_frame",
       &setup.host,
       false,
       bulk_request_text(kMaxRequestBytes, "ping"),
       {ping_answer_text(42)}},
      {"relay_1mib_request",
       &setup.host,
       true,
       bulk_request_text(kMaxRequestBytes),
       {ok_answer(42, status_answer_text())}},
      {"relay_10mib_answer",
       &setup.host,
       true,
       R"({"id":43,"action":"bridge","method":"GET","path":"/api/export"})",
       {ten_mib_answer, refused_answer(43, ten_mib_answer.size())}},
      {"relay_10mib_zeros",
       &setup.host,
       true,
       R"({"id":44,"action":"bridge","method":"GET","path":"/api/zeros"})",
       {refused_answer(44, ok_answer(44, zeros).size())}},
  };
  const int runs = setup.quick ? 1 : 3;
  nlohmann::json out = {{"request_bytes", kMaxRequestBytes},
                        {"answer_bytes", ten_mib.size()},
                        {"zeros_bytes", zeros.size()}};
  for (const Case& c : cases) {
    std::vector<double> samples;
    for (int i = 0; i < runs; ++i) {
      auto kib = peak_rss(c, setup.env(c.bridge ? server.port() : 0));
      if (!kib) {
        out[c.name] = {{"error", kib.error()}};
        break;
      }
      samples.push_back(*kib);
    }
    if (!out.contains(c.name)) out[c.name] = summarize(samples);
  }
  return out;
}

}  // namespace kestrovin::bench
