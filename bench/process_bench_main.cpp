// Runs the process-level benchmarks (start-up, throughput, relay, memory, trust) on the real host
// binary and the minimal C host, and writes their figures as one JSON object.
//
//   process_bench [--quick] [--only startup|throughput|relay|memory|trust] [--host PROGRAM]
//                 [--out FILE]
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string_view>

#include "bench/process_benches.h"

namespace kestrovin::bench {

std::vector<std::string> BenchSetup::env(unsigned bridge_port) const {
  std::vector<std::string> vars = {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/config",
                                   "PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
  if (bridge_port != 0) {
    vars.push_back("KESTROVIN_E2E=1");
    vars.push_back("KESTROVIN_E2E_BRIDGE_PORT=" + std::to_string(bridge_port));
  }
  return vars;
}

nlohmann::json summarize(std::vector<double> samples) {
  if (samples.empty()) return {{"runs", 0}};
  std::sort(samples.begin(), samples.end());
  auto at = [&](double q) {
    auto index = static_cast<std::size_t>(std::ceil(q * static_cast<double>(samples.size()))) - 1;
    return samples[std::min(index, samples.size() - 1)];
  };
  double sum = 0;
  for (double s : samples) sum += s;
  nlohmann::json out = {{"median", at(0.5)},
                        {"p90", at(0.9)},
                        {"min", samples.front()},
                        {"mean", sum / static_cast<double>(samples.size())},
                        {"runs", samples.size()}};
  out["samples"] = std::move(samples);  // sorted; the report plots their spread
  return out;
}

}  // namespace kestrovin::bench

namespace {

using kestrovin::bench::BenchSetup;

struct Section {
  std::string_view name;
  nlohmann::json (*run)(const BenchSetup&);
};

constexpr Section kSections[] = {
    {"startup", kestrovin::bench::run_startup_bench},
    {"throughput", kestrovin::bench::run_throughput_bench},
    {"relay", kestrovin::bench::run_relay_bench},
    {"memory", kestrovin::bench::run_memory_bench},
    {"trust", kestrovin::bench::run_trust_bench},
};

// The first line of /proc/loadavg: how busy the shared machine was.
std::string load_average() {
  std::string line;
  std::getline(std::ifstream("/proc/loadavg"), line);
  return line;
}

std::string make_home() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "kestrovin-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::exit(2);
  }
  return pattern;
}

}  // namespace

int main(int argc, char** argv) {
  // A host that dies mid-run must show up as a failed benchmark, not kill the harness.
  ::signal(SIGPIPE, SIG_IGN);
  BenchSetup setup{KV_HOST_BINARY, KV_MINIMAL_HOST_BINARY, KV_MINIMAL_RELAY_BINARY,
                   KV_STATIC_HOST_BINARY, make_home()};
  std::string out_path;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    bool has_value = i + 1 < argc;
    if (arg == "--quick") {
      setup.quick = true;
    } else if (arg == "--out" && has_value) {
      out_path = argv[++i];
    } else if (arg == "--only" && has_value) {
      only = argv[++i];
    } else if (arg == "--host" && has_value) {
      // Another program in the host's place, e.g. a script that runs the host under a
      // profiler (see analysis.md).
      setup.host = argv[++i];
      setup.static_host.clear();
    } else {
      std::cerr << "usage: process_bench [--quick] [--only SECTION] [--host PROGRAM]"
                   " [--out FILE]\n";
      return 2;
    }
  }
  nlohmann::json results = {{"host", setup.host},
                            {"minimal", setup.minimal},
                            {"started_at", std::time(nullptr)},
                            {"load_average_at_start", load_average()}};
  for (const Section& section : kSections) {
    if (!only.empty() && only != section.name) continue;
    std::cerr << "process_bench: " << section.name << "...\n";
    results[std::string(section.name)] = section.run(setup);
  }
  std::filesystem::remove_all(setup.home);
  std::string text = results.dump(2);
  if (out_path.empty()) {
    std::cout << text << '\n';
  } else {
    std::ofstream(out_path) << text << '\n';
  }
  return 0;
}
