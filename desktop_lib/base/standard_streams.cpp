#include "base/standard_streams.h"

#include <fcntl.h>
#include <poll.h>

namespace kestrovin {

void open_closed_standard_streams() {
  // One system call tells which are closed: poll marks each of them POLLNVAL.
  struct pollfd streams[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  if (::poll(streams, 3, 0) < 0) return;
  for (const struct pollfd& stream : streams) {
    if ((stream.revents & POLLNVAL) == 0) continue;
    // The lowest free number is taken, and every lower one is open by now: this is it.
    static_cast<void>(::open("/dev/null", stream.fd == 0 ? O_RDONLY : O_WRONLY));
  }
}

}  // namespace kestrovin
