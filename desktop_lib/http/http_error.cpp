#include "http/http_error.h"

#include "base/os_error.h"

namespace kestrovin {

const char* http_error_kind_name(HttpErrorKind kind) {
  switch (kind) {
    case HttpErrorKind::BadUrl:
      return "Bad URL";
    case HttpErrorKind::ConnectionFailed:
      return "Connection Failed";
    case HttpErrorKind::TooManyRedirects:
      return "Too Many Redirects";
    case HttpErrorKind::BadStatus:
      return "Bad Status";
    case HttpErrorKind::BadHeader:
      return "Bad Header";
    case HttpErrorKind::NetworkError:
      return "Network Error";
  }
  return "Network Error";
}

std::string HttpError::description() const {
  std::string text;
  if (url) text = *url + ": ";
  text += http_error_kind_name(kind);
  if (!detail.empty()) text += ": " + detail;
  if (os_error) text += ": " + os_error_text(*os_error);
  return text;
}

}  // namespace kestrovin
