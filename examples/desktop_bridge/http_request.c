/* Reading one HTTP/1.1 request: the head up to its empty line, parsed in place, then the
 * body that Content-Length announces. */
#define _POSIX_C_SOURCE 200809L
#include "http_request.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>

/* Reads until the head's empty line has arrived. Returns the head's length with its empty
 * line, 0 when the head does not fit, -1 when the connection ends or times out first. */
static long receive_head(int connection, request* r, size_t* received) {
  *received = 0;
  for (;;) {
    r->head[*received] = '\0';
    const char* end = strstr(r->head, "\r\n\r\n");
    if (end) return (long)(end - r->head) + 4;
    if (*received == REQUEST_HEAD_MAX) return 0;
    ssize_t got = recv(connection, r->head + *received, REQUEST_HEAD_MAX - *received, 0);
    if (got <= 0) return -1; /* closed, or the receive time limit passed */
    /* A NUL byte is in no request this bridge serves, and would cut the text short. */
    if (memchr(r->head + *received, '\0', (size_t)got)) return -1;
    *received += (size_t)got;
  }
}

/* `text` without the spaces and tabs at its ends (it is modified in place). */
static char* trimmed(char* text) {
  while (*text == ' ' || *text == '\t') ++text;
  size_t length = strlen(text);
  while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == '\t')) text[--length] = '\0';
  return text;
}

/* Sets `*field` to `value`, noting a header that comes twice. */
static void set_once(request* r, const char** field, const char* value) {
  if (*field) r->repeated = 1;
  *field = value;
}

/* Whether `text` is printable ASCII without spaces, fit for the log as it is. */
static int printable(const char* text) {
  for (const char* c = text; *c; ++c) {
    if (*c <= ' ' || *c >= 0x7f) return 0;
  }
  return 1;
}

/* "METHOD TARGET HTTP/1.x", the target starting with "/". Sets `r->method` and `r->target`
 * only when the line is well formed. */
static int parse_request_line(request* r, char* line) {
  char* target = strchr(line, ' ');
  char* version = target ? strchr(target + 1, ' ') : NULL;
  if (!version || target == line || strncmp(version + 1, "HTTP/1.", 7) != 0) return 400;
  *target++ = '\0';
  *version = '\0';
  if (target[0] != '/' || !printable(line) || !printable(target)) return 400;
  r->method = line;
  r->target = target;
  return 0;
}

/* One "Name: value" line. Returns 0, or the status to answer with. */
static int parse_header(request* r, char* line) {
  char* colon = strchr(line, ':');
  if (!colon || colon == line || line[0] == ' ' || line[0] == '\t') return 400;
  *colon = '\0';
  const char* value = trimmed(colon + 1);
  if (strcasecmp(line, "Host") == 0) set_once(r, &r->host, value);
  if (strcasecmp(line, "Origin") == 0) set_once(r, &r->origin, value);
  if (strcasecmp(line, "Authorization") == 0) set_once(r, &r->authorization, value);
  if (strcasecmp(line, "Content-Type") == 0) set_once(r, &r->content_type, value);
  if (strcasecmp(line, "Content-Length") == 0) set_once(r, &r->content_length_text, value);
  if (strcasecmp(line, "Transfer-Encoding") == 0) return 501;
  return 0;
}

/* The body's length from Content-Length (none: 0), capped just over REQUEST_BODY_MAX. */
static int parse_content_length(request* r) {
  const char* text = r->content_length_text;
  if (!text) return 0;
  char* end = NULL;
  unsigned long long length = strtoull(text, &end, 10);
  if (text[0] < '0' || text[0] > '9' || *end != '\0') return 400;
  r->content_length = length > REQUEST_BODY_MAX ? REQUEST_BODY_MAX + 1 : (size_t)length;
  return 0;
}

int read_request_head(int connection, request* r) {
  memset(&r->method, 0, sizeof *r - offsetof(request, method));
  size_t received = 0;
  long head_length = receive_head(connection, r, &received);
  if (head_length <= 0) return head_length == 0 ? 431 : -1;
  r->head_length = (size_t)head_length;
  r->early_body = received - r->head_length;
  r->head[head_length - 2] = '\0'; /* the head's lines end at the empty line */
  char* line = r->head;
  char* end = strstr(line, "\r\n");
  *end = '\0';
  int status = parse_request_line(r, line);
  for (line = end + 2; status == 0 && *line; line = end + 2) {
    end = strstr(line, "\r\n");
    *end = '\0';
    status = parse_header(r, line);
  }
  return status != 0 ? status : parse_content_length(r);
}

int read_request_body(int connection, request* r) {
  if (r->content_length > REQUEST_BODY_MAX) return 413;
  r->body = malloc(r->content_length + 1);
  if (!r->body) return 500;
  size_t have = r->early_body < r->content_length ? r->early_body : r->content_length;
  memcpy(r->body, r->head + r->head_length, have);
  while (have < r->content_length) {
    ssize_t got = recv(connection, r->body + have, r->content_length - have, 0);
    if (got <= 0) return -1;
    have += (size_t)got;
  }
  r->body[have] = '\0';
  return 0;
}

void request_free(request* r) {
  free(r->body);
  r->body = NULL;
}
