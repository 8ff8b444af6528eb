#include "http/http_error.h"

#include "base/os_error.h"

namespace kestrovin {

const char* http_error_kind_name(HttpErrorKind kind) {
  switch (kind) {
    case HttpErrorKind::kBadUrl:
      return "Bad URL";
    case HttpErrorKind::kConnectionFailed:
      return "Connection Failed";
    case HttpErrorKind::kTooManyRedirects:
      return "Too Many Redirects";
    case HttpErrorKind::kBadStatus:
      return "Bad Status";
    case HttpErrorKind::kBadHeader:
      return "Bad Header";
    case HttpErrorKind::kNetworkError:
      return "Network Error";
  }
  return "Network Error";
}

std::string HttpError::description() const {
  std::string text;
  if (url) text = *url + ": ";
  text += http_error_kind_name(kind);
  if (!detail.empty()) text += ": " + detail;
  if (!location_fault.empty()) text += ": " + location_fault;
  if (os_error) text += ": " + os_error_text(*os_error);
  return text;
}

std::string HttpError::description_without_addresses() const {
  std::string text = http_error_kind_name(kind);
  if (!detail.empty()) text += ": " + detail;
  if (os_error) text += ": " + os_error_text(*os_error);
  return text;
}

}  // namespace kestrovin
