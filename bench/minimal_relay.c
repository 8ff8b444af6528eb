/* The least a relay can do, as the yardstick for the host's `bridge` action: the same
 * system calls, none of the checking. For each request frame it takes the id, the path and
 * the token by plain search (no JSON), makes the same GET on a fresh non-blocking loopback
 * connection (socket, connect, connect again, the owner check, send, poll, recv), reads the
 * answer's head and
 * its body up to the Content-Length, closes, and writes the frame
 * {"id":N,"ok":true,"data":<body>} with one writev, the body passed on as it came. Standard
 * input is read as the host reads it, 64 KiB at a time. A frame
 * larger than a pipe enlarges the pipe once, as the host does. Anything unexpected ends it
 * with status 1. The bridge's port comes from KESTROVIN_E2E_BRIDGE_PORT. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

enum { kHeadRoom = 64 * 1024, kMaxFrame = 1 << 20, kDefaultPipe = 64 * 1024 };

/* Standard input is read as the host reads it: up to 64 KiB at a time, a frame taken from
 * what has come. */
static char input[kMaxFrame + 4];
static size_t input_begin, input_end;

static int read_at_least(size_t wanted) {
  if (input_begin == input_end) input_begin = input_end = 0;
  if (input_end - input_begin >= wanted) return 1;
  memmove(input, input + input_begin, input_end - input_begin);
  input_end -= input_begin;
  input_begin = 0;
  while (input_end < wanted) {
    size_t room = sizeof input - input_end;
    ssize_t n = read(0, input + input_end, room < kHeadRoom ? room : kHeadRoom);
    if (n <= 0) return 0;
    input_end += (size_t)n;
  }
  return 1;
}

/* The bytes after `key` in the request up to the next quote (or digit run for the id). */
static const char* find_after(const char* text, size_t size, const char* key) {
  const char* at = memmem(text, size, key, strlen(key));
  return at ? at + strlen(key) : NULL;
}

static int wait_for(int fd, short events) {
  struct pollfd entry = {fd, events, 0};
  return poll(&entry, 1, 10000) == 1;
}

/* Reads into `into` what the socket has, waiting when it has nothing yet. */
static ssize_t receive(int fd, char* into, size_t size, int wait_first) {
  for (;;) {
    if (wait_first && !wait_for(fd, POLLIN)) return -1;
    ssize_t got = recv(fd, into, size, 0);
    if (got >= 0 || (errno != EAGAIN && errno != EINTR)) return got;
    wait_first = 1;
  }
}

/* Whether the socket at the other end of `fd` is this user's or root's: the question the
 * host asks before it sends the bridge a byte, on one socket-diagnostics socket kept for the
 * process, as the host keeps it. */
static int peer_is_own(int fd) {
  static int netlink = -1;
  static uint32_t sequence;
  if (netlink < 0) netlink = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  struct sockaddr_in local, peer;
  socklen_t local_size = sizeof local, peer_size = sizeof peer;
  if (netlink < 0 || getpeername(fd, (struct sockaddr*)&peer, &peer_size) != 0 ||
      getsockname(fd, (struct sockaddr*)&local, &local_size) != 0) {
    return 0;
  }
  struct {
    struct nlmsghdr header;
    struct inet_diag_req_v2 request;
  } message = {0};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.header.nlmsg_seq = ++sequence;
  message.request.sdiag_family = AF_INET;
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0u;
  message.request.id.idiag_sport = peer.sin_port;
  message.request.id.idiag_dport = local.sin_port;
  memcpy(message.request.id.idiag_src, &peer.sin_addr, 4);
  memcpy(message.request.id.idiag_dst, &local.sin_addr, 4);
  message.request.id.idiag_cookie[0] = message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  struct sockaddr_nl kernel = {.nl_family = AF_NETLINK};
  if (sendto(netlink, &message, sizeof message, 0, (struct sockaddr*)&kernel, sizeof kernel) < 0) {
    return 0;
  }
  union {
    struct nlmsghdr header;
    char bytes[1024];
  } answer;
  ssize_t got = recv(netlink, &answer, sizeof answer, MSG_DONTWAIT);
  if (got < (ssize_t)NLMSG_LENGTH(sizeof(struct inet_diag_msg)) ||
      answer.header.nlmsg_type != SOCK_DIAG_BY_FAMILY) {
    return 0;
  }
  const struct inet_diag_msg* found = NLMSG_DATA(&answer.header);
  return found->idiag_uid == 0 || found->idiag_uid == geteuid();
}

/* The body of a GET of `path` with `token`, in a block of its own; NULL on any failure. */
static char* get(unsigned port, const char* path, int path_size, const char* token, int token_size,
                 size_t* body_size) {
  static char head[kHeadRoom];
  char request[4096];
  int request_size = snprintf(request, sizeof request,
                              "GET %.*s HTTP/1.1\r\nHost: 127.0.0.1:%u\r\n"
                              "User-Agent: kestrovin-native-host/0.1\r\nAccept: */*\r\n"
                              "Content-Type: application/json\r\n"
                              "Authorization: Bearer %.*s\r\n\r\n",
                              path_size, path, port, token_size, token);
  if (request_size <= 0 || (size_t)request_size >= sizeof request) return NULL;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return NULL;
  struct sockaddr_in address = {0};
  address.sin_family = AF_INET;
  address.sin_port = htons((uint16_t)port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, (struct sockaddr*)&address, sizeof address) != 0 &&
      (errno != EINPROGRESS ||
       (connect(fd, (struct sockaddr*)&address, sizeof address) != 0 && errno != EISCONN))) {
    close(fd);
    return NULL;
  }
  char* body = NULL;
  size_t have = 0;
  if (!peer_is_own(fd)) goto done;
  if (send(fd, request, (size_t)request_size, MSG_NOSIGNAL) != request_size) goto done;
  /* The head, and whatever of the body came with it. */
  char* end = NULL;
  int first = 1;
  while (end == NULL) {
    ssize_t got = receive(fd, head + have, sizeof head - have, first);
    first = 0;
    if (got <= 0) goto done;
    have += (size_t)got;
    end = memmem(head, have, "\r\n\r\n", 4);
    if (end == NULL && have == sizeof head) goto done;
  }
  end += 4;
  const char* length_field = memmem(head, (size_t)(end - head), "Content-Length: ", 16);
  if (length_field == NULL) goto done;
  size_t length = strtoul(length_field + 16, NULL, 10);
  size_t in_head = have - (size_t)(end - head);
  if (in_head > length) in_head = length;
  body = malloc(length ? length : 1);
  if (body == NULL) goto done;
  memcpy(body, end, in_head);
  have = in_head;
  while (have < length) {
    ssize_t got = receive(fd, body + have, length - have, 0);
    if (got <= 0) {
      free(body);
      body = NULL;
      goto done;
    }
    have += (size_t)got;
  }
  *body_size = length;
done:
  close(fd);
  return body;
}

int main(void) {
  const char* port_text = getenv("KESTROVIN_E2E_BRIDGE_PORT");
  unsigned port = port_text ? (unsigned)strtoul(port_text, NULL, 10) : 37421;
  int pipe_enlarged = 0;
  for (;;) {
    uint32_t length;
    if (!read_at_least(4)) return 0;
    memcpy(&length, input + input_begin, 4);
    if (length > kMaxFrame || !read_at_least(4 + (size_t)length)) return 1;
    char* text = input + input_begin + 4;
    input_begin += 4 + (size_t)length;
    const char* id = find_after(text, length, "\"id\":");
    const char* path = find_after(text, length, "\"path\":\"");
    const char* token = find_after(text, length, "\"token\":\"");
    if (id == NULL || path == NULL || token == NULL) return 1;
    unsigned long long id_value = strtoull(id, NULL, 10);
    const char* path_end = memchr(path, '"', length - (size_t)(path - text));
    const char* token_end = memchr(token, '"', length - (size_t)(token - text));
    if (path_end == NULL || token_end == NULL) return 1;
    int path_size = (int)(path_end - path);
    int token_size = (int)(token_end - token);
    size_t body_size = 0;
    char* body = get(port, path, path_size, token, token_size, &body_size);
    if (body == NULL) return 1;
    char head[64];
    int head_size =
        snprintf(head + 4, sizeof head - 4, "{\"id\":%llu,\"ok\":true,\"data\":", id_value);
    uint32_t frame_text = (uint32_t)((size_t)head_size + body_size + 1);
    memcpy(head, &frame_text, 4);
    if (!pipe_enlarged && frame_text + 4 > kDefaultPipe) {
      pipe_enlarged = 1;
      if (fcntl(1, F_GETPIPE_SZ) < kMaxFrame) fcntl(1, F_SETPIPE_SZ, kMaxFrame);
    }
    struct iovec pieces[3] = {{head, (size_t)head_size + 4}, {body, body_size}, {(void*)"}", 1}};
    size_t left = (size_t)head_size + 4 + body_size + 1;
    struct iovec* next = pieces;
    int count = 3;
    while (left > 0) {
      ssize_t written = writev(1, next, count);
      if (written <= 0) return 1;
      left -= (size_t)written;
      while (count > 0 && (size_t)written >= next->iov_len) {
        written -= (ssize_t)next->iov_len;
        ++next;
        --count;
      }
      if (count > 0) {
        next->iov_base = (char*)next->iov_base + written;
        next->iov_len -= (size_t)written;
      }
    }
    free(body);
  }
}
