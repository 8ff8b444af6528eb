/* The door and the routes of the bridge.
 *
 *   GET  /status           no token needed (the host's wake probe): {"authorized":BOOL,
 *                          "running":true,"wokenByExtension":BOOL}, "authorized" saying
 *                          whether a valid token came all the same
 *   POST /extension/focus  no token needed (the host's focus request): 204
 *   GET  /echo?...         token needed: what arrived, {"body":"","contentType":...,
 *                          "host":...,"method":"GET","target":"/echo?..."}
 *   POST /echo             token needed: the same, "body" holding the JSON text sent
 *
 * Any other method or path needs the token too, then gets 404: a caller without the token
 * learns nothing of the routes. */
#define _POSIX_C_SOURCE 200809L
#include "bridge_routes.h"

#include <kestrovin/desktop.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "http_answer.h"
#include "http_request.h"
#include "json_text.h"

typedef struct route {
  const char* method;
  const char* path;
  kestrovin_token_rule token;
  /* Writes the answer's JSON into `body` (nothing for an answer without a body); gives the
   * status. */
  int (*serve)(const request* r, bridge_state* state, json_text* body);
} route;

static int serve_status(const request* r, bridge_state* state, json_text* body) {
  /* The route needs no token, but may say whether the caller holds the right one. */
  int authorized = r->authorization &&
                   kestrovin_check_authorization(r->authorization, NULL) == KESTROVIN_ADMITTED;
  json_append_raw(body, authorized ? "{\"authorized\":true" : "{\"authorized\":false");
  json_append_raw(body, ",\"running\":true,\"wokenByExtension\":");
  json_append_raw(body, state->woken_by_extension ? "true}" : "false}");
  return 200;
}

static int serve_focus(const request* r, bridge_state* state, json_text* body) {
  (void)r, (void)state, (void)body;
  /* An application with a window raises it here. This one has none: its log line is the
   * record that it was asked. */
  return 204;
}

static int serve_echo(const request* r, bridge_state* state, json_text* body) {
  (void)state;
  json_append_raw(body, "{\"body\":");
  json_append_string(body, r->body);
  json_append_raw(body, ",\"contentType\":");
  json_append_string(body, r->content_type);
  json_append_raw(body, ",\"host\":");
  json_append_string(body, r->host);
  json_append_raw(body, ",\"method\":");
  json_append_string(body, r->method);
  json_append_raw(body, ",\"target\":");
  json_append_string(body, r->target);
  json_append_raw(body, "}");
  return 200;
}

static const route kRoutes[] = {
    {"GET", "/status", KESTROVIN_TOKEN_NOT_NEEDED, serve_status},
    {"POST", "/extension/focus", KESTROVIN_TOKEN_NOT_NEEDED, serve_focus},
    {"GET", "/echo", KESTROVIN_TOKEN_NEEDED, serve_echo},
    {"POST", "/echo", KESTROVIN_TOKEN_NEEDED, serve_echo},
};

/* The route of the request's method and path (its target without the query), or NULL. */
static const route* find_route(const request* r) {
  size_t path_length = strcspn(r->target, "?");
  for (size_t i = 0; i < sizeof kRoutes / sizeof kRoutes[0]; ++i) {
    const route* candidate = &kRoutes[i];
    if (strcmp(r->method, candidate->method) == 0 && strlen(candidate->path) == path_length &&
        strncmp(r->target, candidate->path, path_length) == 0)
      return candidate;
  }
  return NULL;
}

/* One line per request: "METHOD TARGET (token|no token) STATUS", and why it was refused;
 * "- - (no token) STATUS" for a connection refused before it was read (`r` NULL). */
static void log_request(const request* r, int status, const char* refused) {
  const char* method = r && r->method ? r->method : "-";
  const char* target = r && r->target ? r->target : "-";
  printf("%s %s (%s) %d%s%s\n", method, target, r && r->authorization ? "token" : "no token",
         status, refused ? " refused: " : "", refused ? refused : "");
}

/* Answers `status` with {"error":TEXT}, logs the request and closes the connection. */
static void answer_error(int connection, const request* r, int status, const char* text,
                         const char* refused) {
  json_text body = {0};
  json_append_raw(&body, "{\"error\":");
  json_append_string(&body, text);
  json_append_raw(&body, "}");
  answer_and_close(connection, status, body.data ? body.data : "{}");
  log_request(r, status, refused);
  free(body.data);
}

static const char* error_text(int status) {
  switch (status) {
    case 404:
      return "not found";
    case 413:
      return "the request body is too large";
    case 431:
      return "the request head is too large";
    case 500:
      return "out of memory";
    case 501:
      return "transfer codings are not supported";
    default:
      return "malformed request";
  }
}

/* The request past the door: its body read, its route served. */
static void serve_admitted(int connection, request* r, const route* match, bridge_state* state) {
  int status = read_request_body(connection, r);
  if (status < 0) {
    close(connection);
    return;
  }
  if (status == 0 && !match) status = 404;
  if (status != 0) {
    answer_error(connection, r, status, error_text(status), NULL);
    return;
  }
  json_text body = {0};
  status = match->serve(r, state, &body);
  if (body.failed) status = 500;
  answer_and_close(connection, status, status == 500 ? "{\"error\":\"out of memory\"}" : body.data);
  log_request(r, status, NULL);
  free(body.data);
}

void serve_connection(int connection, bridge_state* state) {
  request r;
  kestrovin_error error;
  /* Who is at the other end is known before a byte is read: another user's program, which
   * can reach 127.0.0.1 as well as the browser host can, is answered without being read. */
  kestrovin_refusal refusal = kestrovin_check_connection(connection, &error);
  if (refusal != KESTROVIN_ADMITTED) {
    answer_error(connection, NULL, kestrovin_refusal_http_status(refusal),
                 kestrovin_refusal_reason(refusal), error.message);
    return;
  }
  int status = read_request_head(connection, &r);
  if (status < 0) {
    close(connection);
    return;
  }
  if (status != 0) {
    answer_error(connection, &r, status, error_text(status), NULL);
    return;
  }
  /* The door reads one value of each of its headers: a request that repeats one is refused. */
  if (r.repeated) {
    answer_error(connection, &r, 400, "the request repeats a header that may come once", NULL);
    return;
  }
  /* Every check of the door: the connection again, Host (a web page whose DNS name now
   * points at 127.0.0.1), Origin (any web page's request), and the token where the route
   * needs it. A request for no known route needs the token as well. */
  const route* match = find_route(&r);
  kestrovin_token_rule token = match ? match->token : KESTROVIN_TOKEN_NEEDED;
  refusal = kestrovin_door_check(connection, r.host, r.origin, r.authorization, token, &error);
  if (refusal != KESTROVIN_ADMITTED) {
    answer_error(connection, &r, kestrovin_refusal_http_status(refusal),
                 kestrovin_refusal_reason(refusal), error.message);
  } else {
    serve_admitted(connection, &r, match, state);
  }
  request_free(&r);
}
