#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kestrovin::bench {

// What every process-level benchmark needs: the two programs and a clean environment for
// them (its own HOME and XDG_CONFIG_HOME, never the user's).
struct BenchSetup {
  std::string host;           // kestrovin-native-host
  std::string minimal;        // the minimal C host
  std::string minimal_relay;  // the minimal C relay
  std::string static_host;    // the host linked fully statically (an experiment); may be empty
  std::string home;           // a temporary directory
  bool quick = false;         // fewer runs, for a smoke test of the harness

  // "NAME=value" entries for a child; `bridge_port` non-zero selects end-to-end test mode
  // with the bridge on that port.
  std::vector<std::string> env(unsigned bridge_port = 0) const;
};

// Each benchmark gives a JSON object of its figures, or {"error": text} when the host did
// not answer as it must (the figures of a host that answers wrongly mean nothing).
nlohmann::json run_startup_bench(const BenchSetup& setup);
nlohmann::json run_throughput_bench(const BenchSetup& setup);
nlohmann::json run_relay_bench(const BenchSetup& setup);
nlohmann::json run_memory_bench(const BenchSetup& setup);
nlohmann::json run_trust_bench(const BenchSetup& setup);

// {"median", "p90", "min", "mean", "runs", "samples"} of `samples` (any unit).
nlohmann::json summarize(std::vector<double> samples);

}  // namespace kestrovin::bench
