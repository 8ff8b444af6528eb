/* The least a native-messaging host can do, as the yardstick for the real host: read a
 * frame (two plain read loops: the length, then the text), write one fixed answer, and go
 * on until the end of input. No JSON, no buffering, no allocation but the frame's. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static const char kAnswer[] =
    "{\"id\":1,\"ok\":true,\"data\":{\"bridgePort\":37421,\"host\":\"com.kestrovin.bridge\"}}";

static int read_exact(void* buffer, size_t size) {
  size_t got = 0;
  while (got < size) {
    ssize_t n = read(0, (char*)buffer + got, size - got);
    if (n <= 0) return 0;
    got += (size_t)n;
  }
  return 1;
}

static int write_all(const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(1, data, size);
    if (n <= 0) return 0;
    data += n;
    size -= (size_t)n;
  }
  return 1;
}

int main(void) {
  char answer[4 + sizeof kAnswer - 1];
  uint32_t answer_length = (uint32_t)(sizeof kAnswer - 1);
  memcpy(answer, &answer_length, 4);
  memcpy(answer + 4, kAnswer, sizeof kAnswer - 1);
  for (;;) {
    uint32_t length;
    if (!read_exact(&length, 4)) return 0;
    if (length > (1u << 20)) return 1;
    char* text = malloc(length ? length : 1);
    if (text == NULL || !read_exact(text, length)) return 1;
    free(text);
    if (!write_all(answer, sizeof answer)) return 1;
  }
}
