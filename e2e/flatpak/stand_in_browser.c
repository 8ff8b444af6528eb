// A stand-in for a browser installed as a Flatpak, built into the rig's test apps: it does
// what a browser does to reach a native-messaging host, with nothing but what the rig's
// runtime holds, and reports what it saw on standard output for the test to check.
//
//   kv-browser chromium|firefox CALLER [--once] [--hold] REQUEST...
//
// CALLER is the extension's origin (chromium, "chrome-extension://<id>/") or the add-on id
// (firefox). It reads the manifest of com.kestrovin.bridge where that browser looks inside
// its sandbox (chromium: $XDG_CONFIG_HOME/chromium/NativeMessagingHosts; firefox:
// ~/.mozilla/native-messaging-hosts), refuses a caller the manifest does not list, starts
// `path` with the browser's arguments (chromium: the origin, in the program's directory;
// firefox: the manifest's path and the add-on id, in the browser's own directory) and sends
// each REQUEST (JSON text) as a frame: a 4-byte native-order length, then the text.
//
// By default one host answers every request in turn, as over a connectNative port; with
// --once each request gets a host of its own, as with sendNativeMessage. With --hold the
// host's pipes stay open after the last answer until the stand-in is killed.
//
// Each line on standard output is one JSON object:
//   {"started":{"argv":[...],"cwd":"..."}}   a host was started
//   {"reply":"<the answer's JSON text>","us":N}   N: microseconds since its host started
//   {"exited":N} or {"signal":N}              the host ended after its input was closed
//   {"error":"<the browser's text>","detail":"..."}   the request failed as a browser reports
//   {"holding":true}                          --hold: answered, pipes kept open
// The host's standard error is the stand-in's, as a browser passes its own.
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
#include <limits.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define HOST_NAME "com.kestrovin.bridge"
// The most JSON text a browser accepts from a host in one message.
#define MAX_REPLY (1024 * 1024)
#define MAX_MANIFEST (64 * 1024)
#define MAX_LIST 16

static const char kNotFound[] = "Specified native messaging host not found.";
static const char kForbidden[] = "Access to the specified native messaging host is forbidden.";
static const char kExited[] = "Native host has exited.";
static const char kCommunication[] = "Error when communicating with the native messaging host.";

struct Manifest {
  char* name;
  char* path;
  char* type;
  char* allowed[MAX_LIST];  // allowed_origins (chromium) or allowed_extensions (firefox)
  int allowed_count;
};

struct Host {
  pid_t pid;
  int to_host;
  int from_host;
  struct timespec started;
};

// ---- output

static void put_json_string(FILE* out, const char* s, size_t n) {
  fputc('"', out);
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = (unsigned char)s[i];
    if (c == '"' || c == '\\') {
      fputc('\\', out);
      fputc(c, out);
    } else if (c < 0x20) {
      fprintf(out, "\\u%04x", c);
    } else {
      fputc(c, out);
    }
  }
  fputc('"', out);
}

static void report_error(const char* text, const char* detail) {
  fputs("{\"error\":", stdout);
  put_json_string(stdout, text, strlen(text));
  fputs(",\"detail\":", stdout);
  put_json_string(stdout, detail, strlen(detail));
  fputs("}\n", stdout);
  fflush(stdout);
}

// ---- the manifest: a JSON object; only its string members and arrays of strings matter

struct Cursor {
  const char* p;
  const char* end;
};

static void skip_space(struct Cursor* c) {
  while (c->p < c->end && (*c->p == ' ' || *c->p == '\t' || *c->p == '\n' || *c->p == '\r')) ++c->p;
}

// Reads a JSON string (escapes \uXXXX below 0x80 only, enough for a manifest); NULL on error.
static char* read_string(struct Cursor* c) {
  skip_space(c);
  if (c->p >= c->end || *c->p != '"') return NULL;
  ++c->p;
  char* s = malloc((size_t)(c->end - c->p) + 1);
  size_t n = 0;
  while (c->p < c->end && *c->p != '"') {
    char ch = *c->p++;
    if (ch == '\\' && c->p < c->end) {
      char e = *c->p++;
      const char* plain = strchr("\"\\/", e);
      if (plain)
        ch = e;
      else if (e == 'n')
        ch = '\n';
      else if (e == 't')
        ch = '\t';
      else if (e == 'u' && c->end - c->p >= 4) {
        char hex[5] = {c->p[0], c->p[1], c->p[2], c->p[3], 0};
        ch = (char)strtol(hex, NULL, 16);
        c->p += 4;
      } else {
        free(s);
        return NULL;
      }
    }
    s[n++] = ch;
  }
  if (c->p >= c->end) {
    free(s);
    return NULL;
  }
  ++c->p;
  s[n] = '\0';
  return s;
}

// Skips a value that is not a string or an array of strings: numbers, literals, objects.
static int skip_value(struct Cursor* c) {
  int depth = 0;
  skip_space(c);
  do {
    if (c->p >= c->end) return -1;
    char ch = *c->p;
    if (ch == '"') {
      free(read_string(c));
      continue;
    }
    if (ch == '{' || ch == '[') ++depth;
    if (ch == '}' || ch == ']') --depth;
    ++c->p;
  } while (depth > 0 || (c->p < c->end && strchr(",}]", *c->p) == NULL));
  return 0;
}

static int read_list(struct Cursor* c, struct Manifest* m) {
  ++c->p;  // '['
  for (;;) {
    skip_space(c);
    if (c->p < c->end && *c->p == ']') break;
    char* item = read_string(c);
    if (!item || m->allowed_count == MAX_LIST) return -1;
    m->allowed[m->allowed_count++] = item;
    skip_space(c);
    if (c->p < c->end && *c->p == ',') ++c->p;
  }
  ++c->p;
  return 0;
}

static int parse_manifest(const char* text, size_t size, const char* list_key, struct Manifest* m) {
  struct Cursor c = {text, text + size};
  skip_space(&c);
  if (c.p >= c.end || *c.p++ != '{') return -1;
  for (;;) {
    skip_space(&c);
    if (c.p < c.end && *c.p == '}') return 0;
    char* key = read_string(&c);
    skip_space(&c);
    if (!key || c.p >= c.end || *c.p++ != ':') return -1;
    skip_space(&c);
    int ok = 0;
    if (strcmp(key, list_key) == 0 && c.p < c.end && *c.p == '[')
      ok = read_list(&c, m);
    else if (strcmp(key, "name") == 0)
      ok = (m->name = read_string(&c)) ? 0 : -1;
    else if (strcmp(key, "path") == 0)
      ok = (m->path = read_string(&c)) ? 0 : -1;
    else if (strcmp(key, "type") == 0)
      ok = (m->type = read_string(&c)) ? 0 : -1;
    else
      ok = skip_value(&c);
    free(key);
    if (ok != 0) return -1;
    skip_space(&c);
    if (c.p < c.end && *c.p == ',') ++c.p;
  }
}

// ---- finding and checking the manifest

static void manifest_path(int firefox, char* out, size_t size) {
  const char* home = getenv("HOME") ? getenv("HOME") : "/";
  const char* config = getenv("XDG_CONFIG_HOME");
  if (firefox) {
    snprintf(out, size, "%s/.mozilla/native-messaging-hosts/%s.json", home, HOST_NAME);
  } else if (config && config[0] == '/') {
    snprintf(out, size, "%s/chromium/NativeMessagingHosts/%s.json", config, HOST_NAME);
  } else {
    snprintf(out, size, "%s/.config/chromium/NativeMessagingHosts/%s.json", home, HOST_NAME);
  }
}

// Loads and checks the manifest as the browser does; reports and returns -1 when the caller
// may not start the host.
static int load_manifest(int firefox, const char* caller, const char* file, struct Manifest* m) {
  char detail[PATH_MAX + 64];
  static char text[MAX_MANIFEST];
  int fd = open(file, O_RDONLY);
  if (fd < 0) {
    snprintf(detail, sizeof detail, "cannot read %s: %s", file, strerror(errno));
    report_error(kNotFound, detail);
    return -1;
  }
  ssize_t size = read(fd, text, sizeof text);
  close(fd);
  if (size < 0 || parse_manifest(text, (size_t)size,
                                 firefox ? "allowed_extensions" : "allowed_origins", m) != 0) {
    report_error(kNotFound, "the manifest is not a JSON object of the expected form");
    return -1;
  }
  if (!m->name || strcmp(m->name, HOST_NAME) != 0 || !m->type || strcmp(m->type, "stdio") != 0 ||
      !m->path || m->path[0] != '/') {
    report_error(kNotFound, "the manifest's name, type or path is wrong");
    return -1;
  }
  for (int i = 0; i < m->allowed_count; ++i) {
    if (strcmp(m->allowed[i], caller) == 0) return 0;
  }
  report_error(kForbidden, "the caller is not listed");
  return -1;
}

// ---- the host process and its frames

static long long micros_since(const struct timespec* start) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - start->tv_sec) * 1000000LL + (now.tv_nsec - start->tv_nsec) / 1000;
}

static void report_start(char* const argv[], const char* cwd) {
  fputs("{\"started\":{\"argv\":[", stdout);
  for (int i = 0; argv[i]; ++i) {
    if (i) fputc(',', stdout);
    put_json_string(stdout, argv[i], strlen(argv[i]));
  }
  fputs("],\"cwd\":", stdout);
  put_json_string(stdout, cwd, strlen(cwd));
  fputs("}}\n", stdout);
  fflush(stdout);
}

static int start_host(int firefox, const char* caller, const char* file, const struct Manifest* m,
                      struct Host* host) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return -1;
  char program_dir[PATH_MAX];
  snprintf(program_dir, sizeof program_dir, "%s", m->path);
  char own_dir[PATH_MAX];
  if (!getcwd(own_dir, sizeof own_dir)) snprintf(own_dir, sizeof own_dir, "/");
  const char* cwd = firefox ? own_dir : dirname(program_dir);
  char* argv[4] = {m->path, (char*)(firefox ? file : caller), firefox ? (char*)caller : NULL, NULL};
  report_start(argv, cwd);
  fflush(NULL);
  clock_gettime(CLOCK_MONOTONIC, &host->started);
  host->pid = fork();
  if (host->pid < 0) return -1;
  if (host->pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    if (chdir(cwd) != 0) _exit(127);
    execv(m->path, argv);
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  host->to_host = in[1];
  host->from_host = out[0];
  return 0;
}

static int write_all(int fd, const void* data, size_t size) {
  const char* p = data;
  while (size > 0) {
    ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    p += n;
    size -= (size_t)n;
  }
  return 0;
}

// 1: read `size` bytes; 0: end of input before the first byte; -1: error or a partial read.
static int read_all(int fd, void* data, size_t size) {
  char* p = data;
  size_t got = 0;
  while (got < size) {
    ssize_t n = read(fd, p + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return got == 0 && n == 0 ? 0 : -1;
    got += (size_t)n;
  }
  return 1;
}

static int send_frame(const struct Host* host, const char* text) {
  uint32_t length = (uint32_t)strlen(text);
  if (write_all(host->to_host, &length, sizeof length) != 0 ||
      write_all(host->to_host, text, length) != 0) {
    report_error(kExited, "the host's input closed before the message was written");
    return -1;
  }
  return 0;
}

static int receive_frame(const struct Host* host) {
  uint32_t length = 0;
  int got = read_all(host->from_host, &length, sizeof length);
  if (got == 0) {
    report_error(kExited, "the host's output ended before an answer");
    return -1;
  }
  if (got < 0 || length > MAX_REPLY) {
    report_error(kCommunication, got < 0 ? "a partial length" : "an answer over 1 MiB");
    return -1;
  }
  char* text = malloc(length + 1);
  if (read_all(host->from_host, text, length) != 1) {
    free(text);
    report_error(kCommunication, "a partial answer");
    return -1;
  }
  fputs("{\"reply\":", stdout);
  put_json_string(stdout, text, length);
  printf(",\"us\":%lld}\n", micros_since(&host->started));
  fflush(stdout);
  free(text);
  return 0;
}

// Closes the host's input, as a browser does when a port closes, and reports how it ended.
static void finish_host(struct Host* host) {
  close(host->to_host);
  close(host->from_host);
  int status = 0;
  while (waitpid(host->pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status))
    printf("{\"signal\":%d}\n", WTERMSIG(status));
  else
    printf("{\"exited\":%d}\n", WEXITSTATUS(status));
  fflush(stdout);
}

static int usage(void) {
  fputs("usage: kv-browser chromium|firefox CALLER [--once] [--hold] REQUEST...\n", stderr);
  return 2;
}

int main(int argc, char** argv) {
  if (argc < 3 || (strcmp(argv[1], "chromium") != 0 && strcmp(argv[1], "firefox") != 0))
    return usage();
  signal(SIGPIPE, SIG_IGN);  // a host gone early shows as a failed write
  int firefox = strcmp(argv[1], "firefox") == 0;
  const char* caller = argv[2];
  int once = 0, hold = 0, first = 3;
  for (; first < argc && strncmp(argv[first], "--", 2) == 0; ++first) {
    if (strcmp(argv[first], "--once") == 0)
      once = 1;
    else if (strcmp(argv[first], "--hold") == 0)
      hold = 1;
    else
      return usage();
  }
  char file[PATH_MAX];
  manifest_path(firefox, file, sizeof file);
  struct Host host = {0};
  int running = 0;
  for (int i = first; i < argc; ++i) {
    if (!running) {
      struct Manifest m = {0};
      // The manifest is read again for each new host, as browsers do.
      if (load_manifest(firefox, caller, file, &m) != 0) return 1;
      if (start_host(firefox, caller, file, &m, &host) != 0) return 1;
      running = 1;
    }
    if (send_frame(&host, argv[i]) != 0 || receive_frame(&host) != 0) {
      finish_host(&host);
      return 1;
    }
    if (once) {
      finish_host(&host);
      running = 0;
    }
  }
  if (running && hold) {
    puts("{\"holding\":true}");
    fflush(stdout);
    for (;;) pause();
  }
  if (running) finish_host(&host);
  return 0;
}
