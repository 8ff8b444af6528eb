/* Answering a request: the status line, the headers and the body, then the close. */
#define _POSIX_C_SOURCE 200809L
#include "http_answer.h"

#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static const char* reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 413:
      return "Content Too Large";
    case 421:
      return "Misdirected Request";
    case 431:
      return "Request Header Fields Too Large";
    case 501:
      return "Not Implemented";
    default:
      return "Internal Server Error";
  }
}

static int send_all(int connection, const char* bytes, size_t length) {
  while (length > 0) {
    /* MSG_NOSIGNAL: a peer that went away is an error here, not a SIGPIPE that ends us. */
    ssize_t sent = send(connection, bytes, length, MSG_NOSIGNAL);
    if (sent <= 0) return -1;
    bytes += sent;
    length -= (size_t)sent;
  }
  return 0;
}

int answer_and_close(int connection, int status, const char* body) {
  char head[256];
  size_t length = body ? strlen(body) : 0;
  int n = snprintf(head, sizeof head, "HTTP/1.1 %d %s\r\n", status, reason_phrase(status));
  if (body) {
    n += snprintf(head + n, sizeof head - (size_t)n,
                  "Content-Type: application/json\r\nContent-Length: %zu\r\n", length);
  }
  n += snprintf(head + n, sizeof head - (size_t)n, "Connection: close\r\n\r\n");
  int sent = send_all(connection, head, (size_t)n);
  if (sent == 0 && body) sent = send_all(connection, body, length);
  close(connection);
  return sent;
}
