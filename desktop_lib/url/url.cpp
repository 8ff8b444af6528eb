#include "url/url.h"

#include <vector>

#include "base/ascii.h"
#include "base/text.h"
#include "url/percent_encoding.h"
#include "url/url_host.h"

namespace kestrovin {
namespace {

constexpr int kEof = -1;
constexpr std::uint16_t kDefaultPort = 80;

enum class State {
  kSchemeStart,
  kScheme,
  kNoScheme,
  kSpecialRelativeOrAuthority,
  kRelative,
  kRelativeSlash,
  kSpecialAuthoritySlashes,
  kSpecialAuthorityIgnoreSlashes,
  kAuthority,
  kHost,
  kPort,
  kPathStart,
  kPath,
  kQuery,
  kFragment,
};

bool is_c0_control_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }
bool is_tab_or_newline(char c) { return c == '\t' || c == '\n' || c == '\r'; }
// In an "http:" URL a backslash separates path segments just as a slash does.
bool is_slash(int c) { return c == '/' || c == '\\'; }

// Strips leading and trailing C0 controls and spaces, and drops every tab and newline, so
// that text pasted with line breaks still names the same URL.
std::string preprocess(std::string_view input) {
  while (!input.empty() && is_c0_control_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_control_or_space(input.back())) input.remove_suffix(1);
  std::string out;
  out.reserve(input.size());
  for (char c : input) {
    if (!is_tab_or_newline(c)) out += c;
  }
  return out;
}

bool is_single_dot_segment(std::string_view s) {
  return s == "." || equals_ignoring_ascii_case(s, "%2e");
}

bool is_double_dot_segment(std::string_view s) {
  return s == ".." || equals_ignoring_ascii_case(s, ".%2e") ||
         equals_ignoring_ascii_case(s, "%2e.") || equals_ignoring_ascii_case(s, "%2e%2e");
}

// The segments of a serialised path: "/a/b" gives {"a", "b"}, "/" gives {""}.
std::vector<std::string> split_path(std::string_view path) {
  if (path.starts_with('/')) path.remove_prefix(1);
  const std::vector<std::string_view> segments = split(path, '/');
  return {segments.begin(), segments.end()};
}

// The URL Standard's basic URL parser, reduced to the "http:" scheme and no state override.
class UrlParser {
 public:
  UrlParser(std::string_view input, const Url* base) : input_(preprocess(input)), base_(base) {}
  Result<Url> run();

 private:
  using Step = Result<void>;

  int c() const {
    return pointer_ < input_.size() ? static_cast<unsigned char>(input_[pointer_]) : kEof;
  }
  bool remaining_starts_with(char ch) const {
    return pointer_ + 1 < input_.size() && input_[pointer_ + 1] == ch;
  }
  // Steps back so that the next turn of the loop sees the current character again.
  // Unsigned wrap-around makes stepping back from the first character well defined.
  void reconsume() { --pointer_; }

  Step step();
  Step scheme_start();
  Step scheme();
  Step no_scheme();
  Step special_relative_or_authority();
  Step relative();
  Step relative_slash();
  Step special_authority_slashes();
  Step special_authority_ignore_slashes();
  Step authority();
  Step host();
  Step port();
  Step path_start();
  Step path();
  Step query();
  Step fragment();

  void copy_authority_from_base();
  void append_userinfo();
  Step set_host();

  std::string input_;
  const Url* base_;
  std::size_t pointer_ = 0;
  State state_ = State::kSchemeStart;
  std::string buffer_;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
  Url url_;
  std::vector<std::string> segments_;
};

Result<Url> UrlParser::run() {
  for (;; ++pointer_) {
    if (Step r = step(); !r) return fail(std::move(r.error()));
    if (pointer_ == input_.size()) break;
  }
  url_.path.clear();
  for (const std::string& segment : segments_) {
    url_.path += '/';
    url_.path += segment;
  }
  if (url_.path.empty()) url_.path = "/";
  return std::move(url_);
}

UrlParser::Step UrlParser::step() {
  switch (state_) {
    case State::kSchemeStart:
      return scheme_start();
    case State::kScheme:
      return scheme();
    case State::kNoScheme:
      return no_scheme();
    case State::kSpecialRelativeOrAuthority:
      return special_relative_or_authority();
    case State::kRelative:
      return relative();
    case State::kRelativeSlash:
      return relative_slash();
    case State::kSpecialAuthoritySlashes:
      return special_authority_slashes();
    case State::kSpecialAuthorityIgnoreSlashes:
      return special_authority_ignore_slashes();
    case State::kAuthority:
      return authority();
    case State::kHost:
      return host();
    case State::kPort:
      return port();
    case State::kPathStart:
      return path_start();
    case State::kPath:
      return path();
    case State::kQuery:
      return query();
    case State::kFragment:
      return fragment();
  }
  return {};
}

UrlParser::Step UrlParser::scheme_start() {
  if (is_ascii_alpha(c())) {
    buffer_ += ascii_lower(static_cast<char>(c()));
    state_ = State::kScheme;
  } else {
    state_ = State::kNoScheme;
    reconsume();
  }
  return {};
}

UrlParser::Step UrlParser::scheme() {
  const int ch = c();
  if (is_ascii_alpha(ch) || is_ascii_digit(ch) || ch == '+' || ch == '-' || ch == '.') {
    buffer_ += ascii_lower(static_cast<char>(ch));
  } else if (ch == ':') {
    if (buffer_ != "http") return fail("unsupported URL scheme: " + buffer_);
    buffer_.clear();
    state_ = base_ ? State::kSpecialRelativeOrAuthority : State::kSpecialAuthoritySlashes;
  } else {
    // Not a scheme after all: read the whole input again as a relative URL.
    buffer_.clear();
    state_ = State::kNoScheme;
    pointer_ = static_cast<std::size_t>(-1);
  }
  return {};
}

UrlParser::Step UrlParser::no_scheme() {
  if (!base_) return fail("relative URL without a base");
  state_ = State::kRelative;
  reconsume();
  return {};
}

UrlParser::Step UrlParser::special_relative_or_authority() {
  if (c() == '/' && remaining_starts_with('/')) {
    state_ = State::kSpecialAuthorityIgnoreSlashes;
    ++pointer_;
  } else {
    state_ = State::kRelative;
    reconsume();
  }
  return {};
}

void UrlParser::copy_authority_from_base() {
  url_.username = base_->username;
  url_.password = base_->password;
  url_.host = base_->host;
  url_.port = base_->port;
}

UrlParser::Step UrlParser::relative() {
  const int ch = c();
  if (is_slash(ch)) {
    state_ = State::kRelativeSlash;
    return {};
  }
  copy_authority_from_base();
  segments_ = split_path(base_->path);
  url_.query = base_->query;
  if (ch == '?') {
    url_.query = "";
    state_ = State::kQuery;
  } else if (ch == '#') {
    url_.fragment = "";
    state_ = State::kFragment;
  } else if (ch != kEof) {
    url_.query.reset();
    if (!segments_.empty()) segments_.pop_back();
    state_ = State::kPath;
    reconsume();
  }
  return {};
}

UrlParser::Step UrlParser::relative_slash() {
  if (is_slash(c())) {
    state_ = State::kSpecialAuthorityIgnoreSlashes;
  } else {
    copy_authority_from_base();
    state_ = State::kPath;
    reconsume();
  }
  return {};
}

UrlParser::Step UrlParser::special_authority_slashes() {
  state_ = State::kSpecialAuthorityIgnoreSlashes;
  if (c() == '/' && remaining_starts_with('/')) {
    ++pointer_;
  } else {
    reconsume();
  }
  return {};
}

UrlParser::Step UrlParser::special_authority_ignore_slashes() {
  if (!is_slash(c())) {
    state_ = State::kAuthority;
    reconsume();
  }
  return {};
}

// Moves the buffered userinfo into the username and password. A second "@" means the
// first one belonged to the userinfo, so it is kept, encoded.
void UrlParser::append_userinfo() {
  if (at_sign_seen_) buffer_.insert(0, "%40");
  at_sign_seen_ = true;
  for (char ch : buffer_) {
    if (ch == ':' && !password_token_seen_) {
      password_token_seen_ = true;
      continue;
    }
    std::string& target = password_token_seen_ ? url_.password : url_.username;
    append_percent_encoded(target, ch, PercentEncodeSet::kUserinfo);
  }
  buffer_.clear();
}

UrlParser::Step UrlParser::authority() {
  const int ch = c();
  if (ch == '@') {
    append_userinfo();
  } else if (ch == kEof || is_slash(ch) || ch == '?' || ch == '#') {
    if (at_sign_seen_ && buffer_.empty()) return fail("empty host");
    // The host starts where the buffered text began: read it again in the host state.
    pointer_ -= buffer_.size() + 1;
    buffer_.clear();
    state_ = State::kHost;
  } else {
    buffer_ += static_cast<char>(ch);
  }
  return {};
}

UrlParser::Step UrlParser::set_host() {
  if (buffer_.empty()) return fail("empty host");
  Result<std::string> parsed = parse_url_host(buffer_);
  if (!parsed) return fail(std::move(parsed.error()));
  url_.host = std::move(*parsed);
  buffer_.clear();
  return {};
}

UrlParser::Step UrlParser::host() {
  const int ch = c();
  if (ch == ':' && !inside_brackets_) {
    state_ = State::kPort;
    return set_host();
  }
  if (ch == kEof || is_slash(ch) || ch == '?' || ch == '#') {
    reconsume();
    state_ = State::kPathStart;
    return set_host();
  }
  if (ch == '[') inside_brackets_ = true;
  if (ch == ']') inside_brackets_ = false;
  buffer_ += static_cast<char>(ch);
  return {};
}

UrlParser::Step UrlParser::port() {
  const int ch = c();
  if (is_ascii_digit(ch)) {
    buffer_ += static_cast<char>(ch);
    return {};
  }
  if (ch != kEof && !is_slash(ch) && ch != '?' && ch != '#') return fail("invalid port number");
  if (!buffer_.empty()) {
    unsigned value = 0;
    for (char digit : buffer_) {
      value = value * 10 + static_cast<unsigned>(digit - '0');
      if (value > 65535) return fail("invalid port number");
    }
    url_.port.reset();
    if (value != kDefaultPort) url_.port = static_cast<std::uint16_t>(value);
    buffer_.clear();
  }
  state_ = State::kPathStart;
  reconsume();
  return {};
}

UrlParser::Step UrlParser::path_start() {
  state_ = State::kPath;
  if (!is_slash(c())) reconsume();
  return {};
}

UrlParser::Step UrlParser::path() {
  const int ch = c();
  if (ch != kEof && !is_slash(ch) && ch != '?' && ch != '#') {
    append_percent_encoded(buffer_, static_cast<char>(ch), PercentEncodeSet::kPath);
    return {};
  }
  if (is_double_dot_segment(buffer_)) {
    if (!segments_.empty()) segments_.pop_back();
    if (!is_slash(ch)) segments_.emplace_back();
  } else if (is_single_dot_segment(buffer_)) {
    // "." names the directory itself; it leaves an empty last segment only at the end.
    if (!is_slash(ch)) segments_.emplace_back();
  } else {
    segments_.push_back(std::move(buffer_));
  }
  buffer_.clear();
  if (ch == '?') {
    url_.query = "";
    state_ = State::kQuery;
  } else if (ch == '#') {
    url_.fragment = "";
    state_ = State::kFragment;
  }
  return {};
}

UrlParser::Step UrlParser::query() {
  const int ch = c();
  if (ch == '#') {
    url_.fragment = "";
    state_ = State::kFragment;
  } else if (ch != kEof) {
    append_percent_encoded(*url_.query, static_cast<char>(ch), PercentEncodeSet::kSpecialQuery);
  }
  return {};
}

UrlParser::Step UrlParser::fragment() {
  if (c() != kEof) {
    append_percent_encoded(*url_.fragment, static_cast<char>(c()), PercentEncodeSet::kFragment);
  }
  return {};
}

}  // namespace

std::string Url::href() const {
  std::string out = "http://";
  if (!username.empty() || !password.empty()) {
    out += username;
    if (!password.empty()) out += ":" + password;
    out += '@';
  }
  out += host_header();
  out += request_target();
  if (fragment) out += "#" + *fragment;
  return out;
}

std::string Url::request_target() const { return query ? path + "?" + *query : path; }

std::string Url::host_header() const { return port ? host + ":" + std::to_string(*port) : host; }

Result<Url> parse_url(std::string_view input, const Url* base) {
  return UrlParser(input, base).run();
}

}  // namespace kestrovin
