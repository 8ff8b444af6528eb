// Start-up: what a one-off `sendNativeMessage` costs. Chrome starts a new host for every
// such message, so spawn, one ping, the answer, end of input and exit are paid each time.
#include "bench/api_data.h"
#include "bench/child_process.h"
#include "bench/process_benches.h"
#include "native_messaging/frames.h"

namespace kestrovin::bench {
namespace {

struct Program {
  std::string key;  // "host", "minimal", "static_host"
  std::string path;
};

// One conversation: spawn, one ping frame, the whole answer, close stdin, reap.
Result<double> one_shot(const std::string& program, const std::vector<std::string>& env,
                        const std::string& request) {
  Clock::time_point start = Clock::now();
  auto child = spawn_host(program, env);
  if (!child) return fail(child.error());
  Result<std::string> answer = ask(*child, request);
  child->close_in();
  const int status = reap(*child);
  double ns = elapsed_ns(start);
  if (!answer) return fail(program + ": " + answer.error());
  if (*answer != ping_answer_text(1)) return fail(program + " answered " + *answer);
  if (status != 0) {
    return fail(program + " did not exit with status 0 after the end of its input");
  }
  return ns;
}

// The shared objects `program` has mapped once it has answered its first request.
Result<std::vector<std::string>> loaded_objects(const std::string& program,
                                                const std::vector<std::string>& env,
                                                const std::string& request) {
  auto child = spawn_host(program, env);
  if (!child) return fail(child.error());
  Result<std::string> answer = ask(*child, request);
  std::vector<std::string> objects = mapped_shared_objects(child->pid());
  reap(*child);
  if (!answer) return fail(answer.error());
  return objects;
}

}  // namespace

nlohmann::json run_startup_bench(const BenchSetup& setup) {
  const std::string request = frame_of(R"({"id":1,"action":"ping"})");
  const std::vector<std::string> env = setup.env();
  std::vector<Program> programs = {{"host", setup.host}, {"minimal", setup.minimal}};
  if (!setup.static_host.empty()) programs.push_back({"static_host", setup.static_host});
  const int warmup = setup.quick ? 5 : 30;
  const int runs = setup.quick ? 30 : 400;
  std::vector<std::vector<double>> ns(programs.size());
  for (int i = -warmup; i < runs; ++i) {
    // Rotate which program goes first so none always runs on a warmer machine.
    for (std::size_t k = 0; k < programs.size(); ++k) {
      std::size_t which = (static_cast<std::size_t>(i + warmup) + k) % programs.size();
      auto shot = one_shot(programs[which].path, env, request);
      if (!shot) return {{"error", shot.error()}};
      if (i >= 0) ns[which].push_back(*shot);
    }
  }
  nlohmann::json out = nlohmann::json::object();
  for (std::size_t which = 0; which < programs.size(); ++which) {
    const Program& program = programs[which];
    out[program.key + "_ns"] = summarize(ns[which]);
    auto objects = loaded_objects(program.path, env, request);
    out[program.key + "_shared_objects"] =
        objects ? nlohmann::json(*objects) : nlohmann::json{{"error", objects.error()}};
  }
  return out;
}

}  // namespace kestrovin::bench
