/*
 * libkestrovin-desktop: the Kestrovin desktop application's half of its contract with the
 * browser native-messaging host (kestrovin-native-host), from the host's own code.
 *
 * The host hands the browser extension the port of the application's bridge (an HTTP
 * service on 127.0.0.1) and a bearer token kept in a file; it launches the application
 * by the path it finds in a path file. This library gives the application the same
 * locations, the same token (whichever program comes first creates it; the other uses it),
 * the path files, the registration of the host with the browsers, and the door of its
 * bridge: the checks that let only the user's own host in.
 *
 * Conventions for every function:
 * - Strings are NUL-terminated UTF-8. A `char *` a function returns is the caller's, to be
 *   released with kestrovin_free(); a `const char *` it returns is the library's, static.
 * - `error` may be NULL. Otherwise it is always written: code KESTROVIN_OK and an empty
 *   message on success, else a kestrovin_status and an English text saying why.
 * - The library keeps no state between calls: the environment (XDG_CONFIG_HOME, HOME,
 *   KESTROVIN_E2E, KESTROVIN_E2E_BRIDGE_PORT) and the files are read afresh at every call,
 *   so every function may be called from any thread at any time.
 * - No message ever holds the token.
 */
#ifndef KESTROVIN_DESKTOP_H
#define KESTROVIN_DESKTOP_H

#include <stdint.h>

#if defined(__GNUC__)
#define KESTROVIN_API __attribute__((visibility("default")))
#else
#define KESTROVIN_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Errors ------------------------------------------------------------------------- */

/* What went wrong: the `code` of a kestrovin_error, and the value of the functions that
 * return an int status. New codes may be added; treat an unknown one as a failure. */
typedef enum kestrovin_status {
  KESTROVIN_OK = 0,
  KESTROVIN_E_INVALID_ARGUMENT = 1, /* an argument the call cannot take (NULL, a relative
                                       path, a line break, an id of no known form) */
  KESTROVIN_E_OS = 2,               /* the file system or a socket refused */
  KESTROVIN_E_PORT_TAKEN = 3,       /* kestrovin_listen: another socket holds the port */
  KESTROVIN_E_REGISTRATION = 4,     /* the registration was refused or failed */
  KESTROVIN_E_NO_MEMORY = 5,        /* memory ran out */
  KESTROVIN_E_RANDOM = 6,           /* the system's random source failed: no token made */
  KESTROVIN_E_REFUSED = 7,          /* the door refused the request (kestrovin_refusal) */
  KESTROVIN_E_INTERNAL = 8          /* anything else inside the library */
} kestrovin_status;

#define KESTROVIN_ERROR_MESSAGE_SIZE 512

/* The caller's own record of a failure. `message` is always NUL-terminated; a longer text
 * is cut at a character boundary. */
typedef struct kestrovin_error {
  int code; /* a kestrovin_status */
  char message[KESTROVIN_ERROR_MESSAGE_SIZE];
} kestrovin_error;

/* Releases a string this library returned. NULL is ignored. */
KESTROVIN_API void kestrovin_free(void* pointer);

/* The library's version, e.g. "0.1.0" (static). */
KESTROVIN_API const char* kestrovin_version(void);

/* ---- Locations ---------------------------------------------------------------------- */

/* The port the bridge listens on and the host connects to: 37421; in end-to-end test mode
 * (KESTROVIN_E2E exactly "1") the value of KESTROVIN_E2E_BRIDGE_PORT, or 37422 when that is
 * unset or not a decimal port. Never fails. */
KESTROVIN_API uint16_t kestrovin_bridge_port(void);

/* The configuration directory: $XDG_CONFIG_HOME/kestrovin, else $HOME/.config/kestrovin,
 * else ".kestrovin" (relative). It holds the path files and the host's manifest copy.
 * Neither made nor looked at. NULL only when memory runs out. */
KESTROVIN_API char* kestrovin_config_dir(kestrovin_error* error);

/* The token file, "bridge-token" in the token's directory: the configuration directory as
 * long as XDG_CONFIG_HOME or HOME is set and UTF-8 (a variable that is not UTF-8 counts as
 * unset here; with neither, "kestrovin/bridge-token" relative to the working directory).
 * Neither made nor looked at. NULL only when memory runs out. */
KESTROVIN_API char* kestrovin_token_file(kestrovin_error* error);

/* ---- The token ---------------------------------------------------------------------- */

/* The bearer token the bridge accepts: the trimmed content of the token file, or, when the
 * file is missing, blank, unreadable or not UTF-8, a new one (44 characters of Base64 from
 * 32 random bytes) stored there with mode 0600. Hosts and applications asking at the same
 * moment all get the one token the file ends up holding. A token that cannot be stored (a
 * directory that takes no file) is returned all the same. NULL on failure: the random
 * source failed (KESTROVIN_E_RANDOM), or memory ran out. */
KESTROVIN_API char* kestrovin_load_or_create_token(kestrovin_error* error);

/* ---- Path files --------------------------------------------------------------------- */

/* The two path files the host reads from the configuration directory. */
typedef enum kestrovin_path_file {
  KESTROVIN_DESKTOP_EXE_PATH = 0,    /* "desktop-exe.path": the application's executable,
                                        which the host launches to wake it */
  KESTROVIN_NATIVE_HOST_EXE_PATH = 1 /* "native-host-exe.path": the host's executable, which
                                        the browser manifests name */
} kestrovin_path_file;

/* Writes `path` and a line break into the path file `which`, making the configuration
 * directory when missing. The file is replaced whole (a reader sees the old or the new
 * path, never part of one) and ends with mode 0644. `path` must be absolute, UTF-8, free of
 * line breaks and of white space at either end (KESTROVIN_E_INVALID_ARGUMENT). Returns
 * KESTROVIN_OK, or the status of the failure (KESTROVIN_E_OS when the file cannot be
 * written). */
KESTROVIN_API int kestrovin_write_path_file(kestrovin_path_file which, const char* path,
                                            kestrovin_error* error);

/* ---- Registration ------------------------------------------------------------------- */

/* kestrovin_register_host and kestrovin_unregister_host: the whole system rather than
 * this user (root only), as `kestrovin-host-tool register --system` does. */
#define KESTROVIN_SYSTEM_WIDE 1u

/* Registers the host executable `host_path` (absolute) for `extension_id`, exactly as
 * `kestrovin-host-tool register --host-path HOST_PATH ID` does: a Chromium extension id (32
 * letters a-p) with the four Chromium browsers the host always serves and every other
 * installed one of the table, writing "native-host-exe.path" and the host's manifest copy;
 * a Firefox add-on id (name@domain or {UUID}) with Firefox. `flags`: 0, or
 * KESTROVIN_SYSTEM_WIDE. Returns KESTROVIN_OK (the message then lists what could not be
 * brought up to date elsewhere, or is empty), KESTROVIN_E_INVALID_ARGUMENT for a path or id
 * the tool refuses, or KESTROVIN_E_REGISTRATION with the tool's text. */
KESTROVIN_API int kestrovin_register_host(const char* host_path, const char* extension_id,
                                          unsigned flags, kestrovin_error* error);

/* Undoes registration as `kestrovin-host-tool unregister ID` does: `extension_id` leaves
 * every manifest that lists it. With `extension_id` NULL, as `unregister --all`: every
 * Kestrovin manifest the tool writes is removed. Registering nothing is no failure.
 * Returns KESTROVIN_OK, KESTROVIN_E_INVALID_ARGUMENT, or KESTROVIN_E_REGISTRATION with the
 * tool's text (for --all: the files that could not be removed). */
KESTROVIN_API int kestrovin_unregister_host(const char* extension_id, unsigned flags,
                                            kestrovin_error* error);

/* ---- The bridge's door -------------------------------------------------------------- */

/* A socket listening on 127.0.0.1 at `port` (give kestrovin_bridge_port(); 0 lets the
 * system pick one), close-on-exec, with SO_REUSEADDR so that closed connections do not hold
 * the port. Only 127.0.0.1: no other machine can reach it. Returns the descriptor, the
 * caller's to close, or -1: KESTROVIN_E_PORT_TAKEN when another socket listens there ("cannot
 * listen on 127.0.0.1:37421: Address already in use (os error 98)"), else KESTROVIN_E_OS. */
KESTROVIN_API int kestrovin_listen(uint16_t port, kestrovin_error* error);

/* Why the door refused a connection or a request. */
typedef enum kestrovin_refusal {
  KESTROVIN_ADMITTED = 0,        /* every check passed */
  KESTROVIN_REFUSED_ADDRESS = 1, /* 403: the connection did not arrive on 127.0.0.1 */
  KESTROVIN_REFUSED_PEER = 2,    /* 403: the other end belongs to another user, or who holds
                                    it cannot be told */
  KESTROVIN_REFUSED_HOST = 3,    /* 421: Host is neither 127.0.0.1:PORT nor localhost:PORT
                                    (a web page that rebinds a DNS name to 127.0.0.1) */
  KESTROVIN_REFUSED_ORIGIN = 4,  /* 403: the request carries an Origin header, as web pages'
                                    requests do and the host's never do */
  KESTROVIN_REFUSED_TOKEN = 5,   /* 401: no "Bearer " token, or not the stored one */
  KESTROVIN_REFUSED_FAILURE = 6  /* 500: the check itself could not be made */
} kestrovin_refusal;

/* Whether a route needs the bearer token. The host sends none with "GET /status" and
 * "POST /extension/focus"; the extension's own requests carry it. */
typedef enum kestrovin_token_rule {
  KESTROVIN_TOKEN_NOT_NEEDED = 0,
  KESTROVIN_TOKEN_NEEDED = 1
} kestrovin_token_rule;

/* The checks of an accepted connection, to be made before reading from it: it arrived on
 * 127.0.0.1 (else KESTROVIN_REFUSED_ADDRESS), and the socket at its other end belongs to
 * this user or root, as the kernel records it (else KESTROVIN_REFUSED_PEER). The host makes
 * the same check of the bridge before it sends a byte. On a refusal `error` holds
 * KESTROVIN_E_REFUSED and why, e.g. "127.0.0.1:51234 belongs to another user (uid 1001)". */
KESTROVIN_API kestrovin_refusal kestrovin_check_connection(int connection, kestrovin_error* error);

/* Whether the value of a request's Authorization header (NULL when absent) is "Bearer "
 * followed by the token the token file holds now (read at each call: a replaced token is
 * seen at once), compared in constant time. KESTROVIN_ADMITTED or KESTROVIN_REFUSED_TOKEN
 * (also when no token is stored); never creates the file. */
KESTROVIN_API kestrovin_refusal kestrovin_check_authorization(const char* authorization,
                                                              kestrovin_error* error);

/* Every check of the door for one request on the accepted `connection`, first to last:
 * kestrovin_check_connection; the Host header (`host`, NULL when absent) is
 * "127.0.0.1:PORT" or "localhost:PORT" with the port the connection arrived on; there is no
 * Origin header (`origin` NULL); with KESTROVIN_TOKEN_NEEDED,
 * kestrovin_check_authorization(`authorization`). Header values are given without the
 * field name; white space at their ends is ignored. Returns the first refusal, or
 * KESTROVIN_ADMITTED; answer a refusal with kestrovin_refusal_http_status() and close the
 * connection. A request that repeats one of these headers must be refused by the caller. */
KESTROVIN_API kestrovin_refusal kestrovin_door_check(int connection, const char* host,
                                                     const char* origin, const char* authorization,
                                                     kestrovin_token_rule token,
                                                     kestrovin_error* error);

/* The HTTP status to answer a refusal with: 403, 421, 401 or 500 (also for a value this
 * version does not know); 200 for KESTROVIN_ADMITTED. */
KESTROVIN_API int kestrovin_refusal_http_status(kestrovin_refusal refusal);

/* A short English reason for a refusal, fit for the answer's body (static), e.g.
 * "requests from web pages are refused". */
KESTROVIN_API const char* kestrovin_refusal_reason(kestrovin_refusal refusal);

#ifdef __cplusplus
}
#endif

#endif /* KESTROVIN_DESKTOP_H */
