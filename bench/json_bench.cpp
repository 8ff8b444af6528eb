// The host's JSON reader and writer beside nlohmann::json, RapidJSON (DOM) and simdjson's
// DOM parser, on the three texts that matter: a typical request, the largest request the
// host accepts (1 MiB) and the largest bridge answer it relays (10 MiB of API data).
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <simdjson.h>

#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "bench/api_data.h"
#include "json/json_reader.h"
#include "json/json_writer.h"

namespace {

using namespace kestrovin;

struct Input {
  std::string name;
  std::string text;
};

const std::vector<Input>& inputs() {
  static const std::vector<Input> all = {
      {"typical_request", bench::typical_request_text()},
      {"request_1mib", bench::bulk_request_text(bench::kMaxRequestBytes)},
      {"answer_10mib", bench::api_answer_text(bench::kTenMiBAnswerBytes)},
  };
  return all;
}

void count_bytes(benchmark::State& state, const std::string& text) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}

// --- readers -------------------------------------------------------------------------

void read_kestrovin(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    Result<JsonValue> value = parse_json(text);
    if (!value) {
      state.SkipWithError(value.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(value);
  }
  count_bytes(state, text);
}

void read_nlohmann(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    nlohmann::json value = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  count_bytes(state, text);
}

void read_rapidjson(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    rapidjson::Document document;
    document.Parse(text.data(), text.size());
    if (document.HasParseError()) {
      state.SkipWithError("RapidJSON could not parse the text");
      return;
    }
    benchmark::DoNotOptimize(document);
  }
  count_bytes(state, text);
}

// simdjson keeps its parser (and its buffers) across documents, as it is meant to be used;
// the padded copy of the text is made once, outside the timing.
void read_simdjson(benchmark::State& state, const std::string& text) {
  simdjson::dom::parser parser;
  simdjson::padded_string padded(text);
  for (auto _ : state) {
    simdjson::dom::element element;
    if (parser.parse(padded).get(element) != simdjson::SUCCESS) {
      state.SkipWithError("simdjson could not parse the text");
      return;
    }
    benchmark::DoNotOptimize(element);
  }
  count_bytes(state, text);
}

// --- writers: each library writes its own document back as compact text --------------

void write_kestrovin(benchmark::State& state, const std::string& text) {
  Result<JsonValue> value = parse_json(text);
  if (!value) {
    state.SkipWithError(value.error().c_str());
    return;
  }
  for (auto _ : state) {
    std::string out = to_json(*value);
    benchmark::DoNotOptimize(out);
  }
  count_bytes(state, text);
}

void write_nlohmann(benchmark::State& state, const std::string& text) {
  nlohmann::json value = nlohmann::json::parse(text);
  for (auto _ : state) {
    std::string out = value.dump();
    benchmark::DoNotOptimize(out);
  }
  count_bytes(state, text);
}

void write_rapidjson(benchmark::State& state, const std::string& text) {
  rapidjson::Document document;
  document.Parse(text.data(), text.size());
  for (auto _ : state) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    document.Accept(writer);
    benchmark::DoNotOptimize(buffer.GetString());
  }
  count_bytes(state, text);
}

void write_simdjson(benchmark::State& state, const std::string& text) {
  simdjson::dom::parser parser;
  simdjson::dom::element element;
  if (parser.parse(text).get(element) != simdjson::SUCCESS) {
    state.SkipWithError("simdjson could not parse the text");
    return;
  }
  for (auto _ : state) {
    std::string out = simdjson::minify(element);
    benchmark::DoNotOptimize(out);
  }
  count_bytes(state, text);
}

using Runner = void (*)(benchmark::State&, const std::string&);

struct Library {
  const char* name;
  Runner read;
  Runner write;
};

constexpr Library kLibraries[] = {
    {"kestrovin", read_kestrovin, write_kestrovin},
    {"nlohmann", read_nlohmann, write_nlohmann},
    {"rapidjson", read_rapidjson, write_rapidjson},
    {"simdjson", read_simdjson, write_simdjson},
};

// The host's reader and writer must give back every canonical text exactly; figures for a
// reader that loses or changes data would mean nothing, so the result goes in the context.
std::string round_trip_check(const std::string& text) {
  Result<JsonValue> value = parse_json(text);
  if (!value) return "read failed: " + value.error();
  std::string written = to_json(*value);
  if (written == text) return "exact";
  std::size_t at = 0;
  while (at < written.size() && at < text.size() && written[at] == text[at]) ++at;
  return "differs at byte " + std::to_string(at);
}

// Speed counts only for a reader that also fails exactly as it must; a few of the texts the
// extension may see when something goes wrong.
std::string error_text_check() {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"x", "expected value at line 1 column 1"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1\n,\"b\"}", "expected `:` at line 2 column 5"},
  };
  for (const Case& c : cases) {
    Result<JsonValue> value = parse_json(c.in);
    if (value || value.error() != c.want) {
      return "wrong for \"" + std::string(c.in) + "\": " + (value ? "no error" : value.error());
    }
  }
  return "exact";
}

// The generated texts are canonical by construction; nlohmann (which also keeps object keys
// sorted) confirms it independently of the host's own reader and writer.
std::string canonical_check(const std::string& text) {
  return nlohmann::json::parse(text).dump() == text ? "yes" : "no";
}

void register_all() {
  benchmark::AddCustomContext("error_texts", error_text_check());
  for (const Input& input : inputs()) {
    std::string check = round_trip_check(input.text);
    benchmark::AddCustomContext("canonical/" + input.name, canonical_check(input.text));
    benchmark::AddCustomContext("round_trip/" + input.name, check);
    benchmark::AddCustomContext("bytes/" + input.name, std::to_string(input.text.size()));
    if (check != "exact") std::cerr << "json_bench: " << input.name << ": " << check << '\n';
    for (const Library& library : kLibraries) {
      const std::string& text = input.text;
      benchmark::RegisterBenchmark(
          ("read/" + input.name + "/" + library.name).c_str(),
          [&text, run = library.read](benchmark::State& s) { run(s, text); });
      benchmark::RegisterBenchmark(
          ("write/" + input.name + "/" + library.name).c_str(),
          [&text, run = library.write](benchmark::State& s) { run(s, text); });
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  register_all();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
