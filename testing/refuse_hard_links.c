/* Hard links refused as vfat refuses them (EPERM), for a program started with this library
 * in LD_PRELOAD. The tests cannot mount a file system without hard links, and the real one
 * cannot be made to refuse them on demand, so the host's calls are answered here instead. */
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

int link(const char* from, const char* to) {
  (void)from;
  (void)to;
  errno = EPERM;
  return -1;
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  (void)from_dir;
  (void)from;
  (void)to_dir;
  (void)to;
  (void)flags;
  errno = EPERM;
  return -1;
}
