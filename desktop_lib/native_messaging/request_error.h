#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kestrovin {

// What the request log writes in place of something the extension or the bridge sent.
inline constexpr std::string_view kNotLogged = "[not logged]";

// Why a request failed: the text the extension gets, and the form of it the request log
// records. Only where an error is made is it known what of its text the extension or the
// bridge sent (an action's name, a method, a URL, a value of the request, an answer's
// body), so the maker decides that form; the log writes it and never the text beside it.
struct RequestError {
  // An error in the host's own words (a fixed sentence, a system error, the JSON reader's
  // message): the log records its text as it is.
  RequestError(std::string own_words) : text(std::move(own_words)) {}  // NOLINT: a Result passes up
  // An error whose text holds what the extension or the bridge sent; `without_data` is the
  // text without it, which the log records instead.
  RequestError(std::string with_data, std::string without_data)
      : text(std::move(with_data)), logged(std::move(without_data)) {}

  // What the log may record of the error.
  std::string_view for_log() const { return logged ? std::string_view(*logged) : text; }

  std::string text;                   // for the extension
  std::optional<std::string> logged;  // nullopt: `text` as it is
};

// `error` with `context` ("invalid request: ", say) before both of its forms.
inline RequestError in_context(std::string_view context, RequestError error) {
  error.text.insert(0, context);
  if (error.logged) error.logged->insert(0, context);
  return error;
}

// A value, or why the request failed.
template <class T>
using RequestResult = std::expected<T, RequestError>;

// Builds the failure side of a RequestResult whose text ends with what the extension or the
// bridge sent: "{own_words}{data}", which the log records as "{own_words}[not logged]".
inline std::unexpected<RequestError> fail_with_data(std::string_view own_words,
                                                    std::string_view data) {
  std::string text(own_words);
  text.append(data);
  std::string logged(own_words);
  logged.append(kNotLogged);
  return std::unexpected(RequestError(std::move(text), std::move(logged)));
}

}  // namespace kestrovin
