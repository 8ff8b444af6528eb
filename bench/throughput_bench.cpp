// Throughput: a long-lived `connectNative` port. 100,000 pings are written back to back by
// one thread while this one reads the answers, so the host never waits for the benchmark.
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "bench/api_data.h"
#include "bench/child_process.h"
#include "bench/process_benches.h"
#include "bench/str_cat.h"
#include "native_messaging/frames.h"

namespace kestrovin::bench {
namespace {

std::string ping_frames(int count) {
  std::string out;
  for (int i = 1; i <= count; ++i) out += frame_of(cat(R"({"id":)", i, R"(,"action":"ping"})"));
  return out;
}

// What a host must answer to `ping_frames`; the minimal host answers every ping as id 1.
std::string expected_answers(int count, bool minimal) {
  std::string out;
  for (int i = 1; i <= count; ++i) {
    out += frame_of(ping_answer_text(minimal ? 1ULL : static_cast<unsigned long long>(i)));
  }
  return out;
}

// Reads from `fd` into `out` until it holds `count` whole frames.
Result<void> read_frames(int fd, int count, std::string& out) {
  std::size_t parsed = 0;
  int frames = 0;
  char buffer[65536];
  while (frames < count) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(cat("the host stopped after ", frames, " answers"));
    out.append(buffer, static_cast<std::size_t>(n));
    for (;;) {
      if (out.size() - parsed < kLengthFieldBytes) break;
      const std::uint32_t length = load_length_field(out.data() + parsed);
      if (out.size() - parsed - kLengthFieldBytes < length) break;
      parsed += kLengthFieldBytes + length;
      ++frames;
    }
  }
  return {};
}

// Messages per second for one connection carrying `input`.
Result<double> one_run(const std::string& program, const std::vector<std::string>& env,
                       const std::string& input, int count, const std::string& expected) {
  std::string answers;
  answers.reserve(expected.size());
  Clock::time_point start = Clock::now();
  auto child = spawn_host(program, env);
  if (!child) return fail(child.error());
  Result<void> written;
  std::thread writer([&] {
    written = write_all(child->in(), input);
    child->close_in();
  });
  Result<void> read = read_frames(child->out(), count, answers);
  double seconds = elapsed_ns(start) / 1e9;
  // A host that stopped answering may also have stopped reading: end it, so the writer's
  // next write fails instead of waiting for ever.
  if (!read) child->kill();
  writer.join();
  reap(*child);
  if (!read) return fail(program + ": " + read.error());
  if (!written) return fail(program + ": " + written.error());
  if (answers != expected) return fail(program + ": the answers differ from the expected pings");
  return count / seconds;
}

}  // namespace

nlohmann::json run_throughput_bench(const BenchSetup& setup) {
  const int count = setup.quick ? 10000 : 100000;
  const int rounds = setup.quick ? 2 : 11;
  const std::string input = ping_frames(count);
  const std::string expected[2] = {expected_answers(count, false), expected_answers(count, true)};
  const std::string* programs[] = {&setup.host, &setup.minimal};
  std::vector<double> rates[2];
  for (int round = 0; round < rounds; ++round) {
    for (int k = 0; k < 2; ++k) {
      int which = (round + k) % 2;
      auto rate = one_run(*programs[which], setup.env(), input, count, expected[which]);
      if (!rate) return {{"error", rate.error()}};
      rates[which].push_back(*rate);
    }
  }
  return {{"messages", count},
          {"host_msgs_per_s", summarize(rates[0])},
          {"minimal_msgs_per_s", summarize(rates[1])}};
}

}  // namespace kestrovin::bench
