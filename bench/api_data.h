#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrovin::bench {

// Deterministic JSON texts shaped like what the extension and the Desktop bridge exchange.
// Every text is canonical: compact, object members in ascending byte order of key, doubles
// in their shortest form (but answers asked for in declaration order). So the host's writer must
// give back exactly the text its reader was given, which lets the benchmarks check every answer
// byte for byte.

// A typical `bridge` request: a POST with a token and a small body (a few hundred bytes).
std::string typical_request_text();

// A request with id 42 for `action` ("bridge": a POST of a list of items to the bridge;
// "ping": the same members, which ping ignores), exactly `size` bytes long.
// REQUIRES: size >= 4096.
std::string bulk_request_text(std::size_t size, std::string_view action = "bridge");

// The order of the members of the objects in a bridge answer: ascending by key (the
// canonical form), or the order an application would declare its fields in (the same
// value, not canonical: a relay must sort the members).
enum class MemberOrder { kSorted, kDeclared };

// A bridge answer: a page of items with a cursor and a total, exactly `size` bytes long.
// REQUIRES: size >= 4096.
std::string api_answer_text(std::size_t size, MemberOrder order = MemberOrder::kSorted);

// A small status answer of the bridge.
std::string status_answer_text();

// The ping answer the host gives for request `id` with the bridge on its default port.
std::string ping_answer_text(unsigned long long id);

inline constexpr std::size_t kOneMiB = 1024 * 1024;
inline constexpr std::size_t kMaxRequestBytes = kOneMiB;
// Just under the 10 MiB the host reads of a bridge answer.
inline constexpr std::size_t kTenMiBAnswerBytes = 10 * kOneMiB - 4096;

}  // namespace kestrovin::bench
