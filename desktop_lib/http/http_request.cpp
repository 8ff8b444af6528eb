#include "http/http_request.h"

#include <algorithm>

namespace kestrovin {
namespace {

const char* method_name(HttpMethod method) { return method == HttpMethod::kPost ? "POST" : "GET"; }

void append_header(std::string& out, std::string_view name, std::string_view value) {
  out.append(name).append(": ").append(value).append("\r\n");
}

}  // namespace

bool is_valid_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(),
                     [](char c) { return c == '\t' || (c >= ' ' && c <= '~'); });
}

std::string format_request(const HttpRequest& request, const Url& url) {
  std::string out;
  out.append(method_name(request.method))
      .append(" ")
      .append(url.request_target())
      .append(" HTTP/1.1\r\n");
  append_header(out, "Host", url.host_header());
  append_header(out, "User-Agent", kUserAgent);
  append_header(out, "Accept", "*/*");
  for (const HttpHeader& h : request.headers) append_header(out, h.name, h.value);
  if (request.body) append_header(out, "Content-Length", std::to_string(request.body->size()));
  out.append("\r\n");
  if (request.body) out.append(*request.body);
  return out;
}

}  // namespace kestrovin
