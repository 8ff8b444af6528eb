#pragma once

#include <cstdint>
#include <string>

namespace kestrovin::testing {

// A loopback port with a socket bound to it that never listens: connecting is refused, and
// no other program can take the port while the object lives.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

  std::uint16_t port() const { return port_; }
  std::string port_text() const { return std::to_string(port_); }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace kestrovin::testing
