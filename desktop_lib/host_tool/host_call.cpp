#include "host_tool/host_call.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>

#include "base/config_paths.h"
#include "base/os_error.h"
#include "base/path_file.h"
#include "base/text.h"
#include "host_tool/host_child.h"
#include "json/json_reader.h"
#include "json/json_value.h"
#include "json/json_writer.h"
#include "native_messaging/frames.h"
#include "registration/extension_ids.h"

namespace kestrovin {
namespace {

// A browser kills a host that is still running this long after its input ended.
constexpr std::chrono::seconds kExitGrace{2};
// Longer than any request takes (a relayed bridge request waits at most 2 s to connect and
// 10 s per read): a host silent for this long has stopped answering.
constexpr std::chrono::seconds kResponseLimit{60};
constexpr std::string_view kTool = "kestrovin-host-tool: ";

std::string with_id(const JsonValue& request, std::uint64_t id) {
  JsonObjectBuilder object;
  for (const JsonMember& member : request.as_object()) object.set(member.key, member.value);
  object.set("id", JsonValue(id));
  return to_json(std::move(object).build());
}

constexpr std::string_view kHiddenToken = "[hidden: --show-token prints it]";

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

std::string this_program_directory() {
  char path[4096];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return ".";
  const std::string program(path, static_cast<std::size_t>(length));
  return program.substr(0, program.rfind('/'));
}

// One response: its text, or nullopt when the conversation cannot go on (reported on `err`).
std::optional<std::string> receive(HostChild& host, std::size_t number, std::ostream& err) {
  const auto deadline = std::chrono::steady_clock::now() + kResponseLimit;
  Result<std::string> field = host.read(kLengthFieldBytes, deadline);
  if (field && field->empty() && std::chrono::steady_clock::now() >= deadline) {
    err << kTool << "the host did not answer request " << number << " within "
        << kResponseLimit.count() << " s\n";
    return std::nullopt;
  }
  if (field && field->size() < kLengthFieldBytes) {
    err << kTool << "the host closed its output instead of answering request " << number << "\n";
    return std::nullopt;
  }
  const std::uint32_t length = field ? load_length_field(field->data()) : 0;
  if (length > kMaxMessageBytes) {
    err << kTool << "response " << number << " would be refused by the browser: " << length
        << " bytes, more than " << kMaxMessageBytes << "; the browser closes the connection\n";
    return std::nullopt;
  }
  Result<std::string> text = field;
  if (field) text = host.read(length, deadline);
  if (!text) {
    err << kTool << "reading response " << number << " failed: " << text.error() << "\n";
    return std::nullopt;
  }
  if (text->size() < length) {
    if (std::chrono::steady_clock::now() >= deadline) {
      err << kTool << "response " << number << " stalled after " << text->size() << " of " << length
          << " bytes\n";
    } else {
      err << kTool << "the host's output ended inside response " << number << "\n";
    }
    return std::nullopt;
  }
  return std::move(*text);
}

enum class Ending {
  kAnswered,   // every request was answered: the host should end on its own
  kAbandoned,  // the conversation broke off: both pipes are closed, as a browser does
};

// Ends the host's input and collects the host; false when it did not end well.
bool finish(HostChild& host, Ending ending, std::ostream& err) {
  host.close_input();
  bool fine = ending == Ending::kAnswered;
  if (fine) {
    const auto deadline = std::chrono::steady_clock::now() + kExitGrace;
    Result<std::string> extra = host.read(SIZE_MAX, deadline);
    if (extra && !extra->empty()) {
      err << kTool << "the host wrote " << extra->size() << " bytes that answer no request\n";
      fine = false;
    }
  }
  host.close_output();
  const HostChild::Exit exit = host.wait(kExitGrace);
  if (exit.killed) {
    err << kTool << "the host was still running 2 s after its input ended; killed it\n";
    return false;
  }
  if (exit.status != 0) {
    err << kTool << "the host ended with status " << exit.status << "\n";
    return false;
  }
  return fine;
}

// Sends every request and prints every response; false when something went wrong.
bool converse(HostChild& host, const std::vector<std::string>& requests, TokenDisplay display,
              std::ostream& out, std::ostream& err) {
  bool fine = true;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const auto deadline = std::chrono::steady_clock::now() + kResponseLimit;
    const std::expected<void, int> sent = host.write(frame_of(requests[i]), deadline);
    // A host that has closed its input may still have answered, or have ended: a browser
    // sees only what the host wrote and its closed output, so that is read and reported.
    if (!sent && sent.error() != EPIPE) {
      err << kTool << "sending request " << i + 1 << " failed: " << os_error_text(sent.error())
          << "\n";
      (void)finish(host, Ending::kAbandoned, err);
      return false;
    }
    std::optional<std::string> response = receive(host, i + 1, err);
    if (!response) {
      (void)finish(host, Ending::kAbandoned, err);
      return false;
    }
    // One response, one line of printable text, whatever bytes the host wrote.
    out << printable_line(display == TokenDisplay::kShown ? *response : hide_token(*response))
        << "\n"
        << std::flush;
    if (std::optional<std::string> fault = response_fault(*response)) {
      err << kTool << "response " << i + 1 << " would be refused: " << *fault << "\n";
      fine = false;
    }
  }
  return finish(host, Ending::kAnswered, err) && fine;
}

}  // namespace

Result<std::vector<std::string>> prepare_requests(const std::vector<std::string>& requests) {
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    Result<JsonValue> request = parse_json(requests[i]);
    if (!request) {
      return fail("request " + std::to_string(i + 1) + " is not JSON: " + request.error());
    }
    const bool fill_id = request->is_object() && request->find("id") == nullptr;
    texts.push_back(fill_id ? with_id(*request, i + 1) : requests[i]);
  }
  return texts;
}

std::optional<std::string> response_fault(std::string_view text) {
  if (text.size() > kMaxMessageBytes) {
    return std::to_string(text.size()) + " bytes, more than " + std::to_string(kMaxMessageBytes);
  }
  Result<JsonValue> response = parse_json(text);
  if (!response) return "not JSON: " + response.error();
  if (!response->is_object()) return "not a JSON object";
  const JsonValue* id = response->find("id");
  if (id == nullptr ||
      (id->kind() != JsonValue::Kind::kUnsigned && id->kind() != JsonValue::Kind::kNegative &&
       id->kind() != JsonValue::Kind::kDouble)) {
    return "no numeric \"id\"";
  }
  const JsonValue* ok = response->find("ok");
  if (ok == nullptr || ok->kind() != JsonValue::Kind::kBool) return "no boolean \"ok\"";
  return std::nullopt;
}

std::string hide_token(std::string_view text) {
  Result<JsonValue> response = parse_json(text);
  const JsonValue* data = response ? response->find("data") : nullptr;
  const JsonValue* token = data != nullptr ? data->find("token") : nullptr;
  if (token == nullptr || !token->is_string()) return std::string(text);
  std::string member = "\"token\":";
  append_json_string(member, token->as_string());
  std::string hidden = "\"token\":";
  append_json_string(hidden, kHiddenToken);
  std::string shown(text);
  replace_all(shown, member, hidden);
  if (shown.find(hidden) != std::string::npos) return shown;
  // Not in the compact form the host writes: rebuild the object instead.
  JsonObjectBuilder rebuilt_data;
  for (const JsonMember& m : data->as_object()) rebuilt_data.set(m.key, m.value);
  rebuilt_data.set("token", JsonValue(kHiddenToken));
  JsonObjectBuilder rebuilt;
  for (const JsonMember& m : response->as_object()) rebuilt.set(m.key, m.value);
  rebuilt.set("data", std::move(rebuilt_data).build());
  return to_json(std::move(rebuilt).build());
}

std::string default_host_program(const ConfigPaths& paths) {
  const std::optional<std::string> registered = read_path_file(paths.host_exe_path_file());
  if (registered) return *registered;
  return join_path(this_program_directory(), "kestrovin-native-host");
}

int run_call(const ConfigPaths& paths, const CallOptions& options, std::ostream& out,
             std::ostream& err) {
  Result<std::vector<std::string>> requests = prepare_requests(options.requests);
  if (!requests) {
    err << kTool << requests.error() << "\n";
    return 2;
  }
  const std::string program = options.host.value_or(default_host_program(paths));
  const std::string origin = options.extension_id ? extension_origin(*options.extension_id)
                                                  : std::string(kDefaultCallOrigin);
  Result<HostChild> host = HostChild::start(program, origin);
  if (!host) {
    err << kTool << "could not start " << program << ": " << host.error() << "\n";
    return 1;
  }
  return converse(*host, *requests, options.token_display, out, err) ? 0 : 1;
}

}  // namespace kestrovin
