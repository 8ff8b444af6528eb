/* One HTTP/1.1 request as the bridge reads it from a connection: the head first (for the
 * door to check), then the body. Only what a loopback service for the browser host needs:
 * a Content-Length body, no chunked bodies, one request per connection. */
#ifndef EXAMPLE_HTTP_REQUEST_H
#define EXAMPLE_HTTP_REQUEST_H

#include <stddef.h>

#define REQUEST_HEAD_MAX 16384         /* a longer head is answered 431 */
#define REQUEST_BODY_MAX (1024 * 1024) /* a longer body is answered 413 */

typedef struct request {
  /* The head as received, cut into NUL-terminated pieces that the fields below point into. */
  char head[REQUEST_HEAD_MAX + 1];
  const char* method;
  const char* target; /* the path and query, e.g. "/echo?x=1" */
  /* Header values without their names and surrounding white space; NULL when absent. */
  const char* host;
  const char* origin;
  const char* authorization;
  const char* content_type;
  const char* content_length_text;
  int repeated; /* a header that must come at most once came twice */
  size_t content_length;
  /* The body, NUL-terminated (a body holding NUL bytes is cut there when printed). */
  char* body;
  /* Bytes of the body that arrived with the head, at `head + head_length`. */
  size_t head_length;
  size_t early_body;
} request;

/* Reads and parses the head of the request on `connection` into `r`. Returns 0; or an HTTP
 * status to answer with (400 malformed, 431 too long, 501 a transfer coding); or -1 when the
 * peer went away or sent nothing in time (nothing to answer). */
int read_request_head(int connection, request* r);

/* Reads the body the head announced into `r->body` (malloc'd; request_free releases it).
 * Returns 0, 413 when it is over REQUEST_BODY_MAX, 500 when memory runs out, or -1 when the
 * connection ends before the body does. */
int read_request_body(int connection, request* r);

void request_free(request* r);

#endif
