#include "testing/refusing_port.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/loopback_socket.h"

namespace kestrovin::testing {

RefusingPort::RefusingPort() {
  Result<UniqueFd> bound = bind_on_loopback();
  if (!bound) ADD_FAILURE() << bound.error();
  fd_ = bound ? bound->release() : -1;
  port_ = bound_port(fd_);
}

RefusingPort::~RefusingPort() { ::close(fd_); }

}  // namespace kestrovin::testing
