/* kestrovin-example-bridge: the Desktop bridge of a desktop application, on
 * libkestrovin-desktop. The browser extension reaches it through the Kestrovin browser host:
 * the host hands the extension the bridge's port and token, relays the extension's requests
 * here, probes GET /status and asks POST /extension/focus to wake the application, and starts
 * this program by the path in desktop-exe.path when nothing answers.
 *
 *   kestrovin-example-bridge [--host HOST_PATH] [--extension-wake]
 *
 *   --host HOST_PATH   records the browser host's executable in native-host-exe.path, as the
 *                      application's installer or first run does
 *   --extension-wake   how the browser host starts the application to wake it
 *
 * At start it records its own executable in desktop-exe.path, makes sure the token exists,
 * and listens on 127.0.0.1 at the bridge's port; it fails when another program holds the
 * port. It then serves one connection after the other (bridge_routes.c), each request
 * through the door of the library. It runs until it is ended by a signal. */
#define _POSIX_C_SOURCE 200809L
#include <errno.h>
#include <kestrovin/desktop.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "bridge_routes.h"

#define PROGRAM "kestrovin-example-bridge"

/* A peer gets this long for each wait for its request's bytes: a caller that connects and
 * says nothing cannot hold up the bridge for longer. */
#define RECEIVE_SECONDS 5

typedef struct options {
  const char* host_path; /* --host, or NULL */
  int extension_wake;    /* --extension-wake was given */
} options;

/* Returns 0, or 2 after printing the usage for a command line it does not take. */
static int parse_options(int argc, char** argv, options* o) {
  *o = (options){0};
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--host") == 0 && i + 1 < argc) {
      o->host_path = argv[++i];
    } else if (strcmp(argv[i], "--extension-wake") == 0) {
      o->extension_wake = 1;
    } else {
      fprintf(stderr, "usage: " PROGRAM " [--host HOST_PATH] [--extension-wake]\n");
      return 2;
    }
  }
  return 0;
}

/* Records this program in desktop-exe.path, so that the host can start it, and the host in
 * native-host-exe.path when given. Returns 0, or 1 when a file the caller asked for failed. */
static int write_path_files(const options* o) {
  kestrovin_error error;
  char self[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length < 0) {
    fprintf(stderr, PROGRAM ": cannot tell its own path: %s\n", strerror(errno));
  } else {
    self[length] = '\0';
    /* Not fatal: the bridge serves all the same; only waking the application would fail. */
    if (kestrovin_write_path_file(KESTROVIN_DESKTOP_EXE_PATH, self, &error) != KESTROVIN_OK)
      fprintf(stderr, PROGRAM ": desktop-exe.path: %s\n", error.message);
  }
  if (o->host_path && kestrovin_write_path_file(KESTROVIN_NATIVE_HOST_EXE_PATH, o->host_path,
                                                &error) != KESTROVIN_OK) {
    fprintf(stderr, PROGRAM ": native-host-exe.path: %s\n", error.message);
    return 1;
  }
  return 0;
}

/* The listening socket, with the token in place first: the host may hand it to the extension
 * as soon as the bridge answers. Returns -1 after saying why. */
static int start_listening(void) {
  kestrovin_error error;
  /* The door reads the token from its file at every check: the text itself is not kept. */
  char* token = kestrovin_load_or_create_token(&error);
  if (!token) {
    fprintf(stderr, PROGRAM ": no bridge token: %s\n", error.message);
    return -1;
  }
  kestrovin_free(token);
  int listener = kestrovin_listen(kestrovin_bridge_port(), &error);
  if (listener < 0) {
    /* Only one bridge can hold the port: the host would talk to whichever program does. */
    const char* hint =
        error.code == KESTROVIN_E_PORT_TAKEN ? "; is the desktop application running already?" : "";
    fprintf(stderr, PROGRAM ": %s%s\n", error.message, hint);
  }
  return listener;
}

int main(int argc, char** argv) {
  options o;
  int status = parse_options(argc, argv, &o);
  if (status != 0) return status;
  /* One line per request, each visible at once to whoever follows the output. */
  setvbuf(stdout, NULL, _IOLBF, 0);
  if (write_path_files(&o) != 0) return 1;
  int listener = start_listening();
  if (listener < 0) return 1;
  /* Started by the host, an application would open in the state the extension needs; this
   * one has no window, and says so in its /status. */
  bridge_state state = {.woken_by_extension = o.extension_wake};
  printf("listening on 127.0.0.1:%u%s\n", (unsigned)kestrovin_bridge_port(),
         o.extension_wake ? ", woken by the extension" : "");
  for (;;) {
    int connection = accept(listener, NULL, NULL);
    if (connection < 0) {
      /* A connection that ended before it was accepted is no matter; anything else (no
       * descriptor left, say) is said, and tried again a moment later. */
      if (errno != EINTR && errno != ECONNABORTED) {
        fprintf(stderr, PROGRAM ": accept: %s\n", strerror(errno));
        sleep(1);
      }
      continue;
    }
    struct timeval patience = {.tv_sec = RECEIVE_SECONDS};
    setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    serve_connection(connection, &state);
  }
}
