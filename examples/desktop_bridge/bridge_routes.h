/* The bridge's door and routes: one accepted connection served from its first byte to its
 * close. */
#ifndef EXAMPLE_BRIDGE_ROUTES_H
#define EXAMPLE_BRIDGE_ROUTES_H

/* What the running bridge knows of itself. */
typedef struct bridge_state {
  int woken_by_extension; /* started by the browser host with --extension-wake */
} bridge_state;

/* Checks the caller at the door, serves the one request on the accepted `connection`, answers
 * and closes it, and writes one line about it on standard output (never the token). */
void serve_connection(int connection, bridge_state* state);

#endif
