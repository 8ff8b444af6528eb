/* Answering a request and closing its connection. */
#ifndef EXAMPLE_HTTP_ANSWER_H
#define EXAMPLE_HTTP_ANSWER_H

/* Sends an answer with `status` and the JSON text `body` (NULL: no body, as for 204), then
 * closes the connection. Returns 0, or -1 when the peer did not take it all. */
int answer_and_close(int connection, int status, const char* body);

#endif
