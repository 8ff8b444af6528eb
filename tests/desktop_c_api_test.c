/* The C interface of libkestrovin-desktop, used from C as a desktop application written in
 * C uses it: every kind of call once, in a temporary home. Compiled against the header in
 * the source tree, and by installed_library_test against the installed one. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <ftw.h>
#include <kestrovin/desktop.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static int failures = 0;

#define CHECK(condition)                                                      \
  do {                                                                        \
    if (!(condition)) {                                                       \
      fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #condition); \
      ++failures;                                                             \
    }                                                                         \
  } while (0)

static int remove_entry(const char* path, const struct stat* st, int kind, struct FTW* walk) {
  (void)st, (void)kind, (void)walk;
  return remove(path);
}

/* A connection of this process to `port` on 127.0.0.1, and its accepted end in `accepted`. */
static int connect_to(int listener, uint16_t port, int* accepted) {
  struct sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int client = socket(AF_INET, SOCK_STREAM, 0);
  CHECK(connect(client, (struct sockaddr*)&address, sizeof address) == 0);
  *accepted = accept(listener, NULL, NULL);
  return client;
}

static uint16_t port_of(int fd) {
  struct sockaddr_in address;
  socklen_t size = sizeof address;
  CHECK(getsockname(fd, (struct sockaddr*)&address, &size) == 0);
  return ntohs(address.sin_port);
}

static void check_locations(const char* home) {
  kestrovin_error error;
  char expected[4096];
  CHECK(strlen(kestrovin_version()) > 0);
  CHECK(kestrovin_bridge_port() == 37421);
  char* dir = kestrovin_config_dir(&error);
  snprintf(expected, sizeof expected, "%s/.config/kestrovin", home);
  CHECK(dir != NULL && strcmp(dir, expected) == 0 && error.code == KESTROVIN_OK);
  kestrovin_free(dir);
  char* token_file = kestrovin_token_file(NULL);
  snprintf(expected, sizeof expected, "%s/.config/kestrovin/bridge-token", home);
  CHECK(token_file != NULL && strcmp(token_file, expected) == 0);
  kestrovin_free(token_file);
  kestrovin_free(NULL);
}

static void check_path_files(void) {
  kestrovin_error error;
  CHECK(kestrovin_write_path_file(KESTROVIN_DESKTOP_EXE_PATH, "bin/app", &error) ==
        KESTROVIN_E_INVALID_ARGUMENT);
  CHECK(error.code == KESTROVIN_E_INVALID_ARGUMENT &&
        strcmp(error.message, "\"bin/app\" is not an absolute path") == 0);
  CHECK(kestrovin_write_path_file(KESTROVIN_DESKTOP_EXE_PATH, "/opt/app", &error) == KESTROVIN_OK);
  CHECK(error.code == KESTROVIN_OK && error.message[0] == '\0');
}

static void check_token_and_door(void) {
  kestrovin_error error;
  char* token = kestrovin_load_or_create_token(&error);
  CHECK(token != NULL && strlen(token) == 44);
  char* again = kestrovin_load_or_create_token(NULL);
  CHECK(again != NULL && token != NULL && strcmp(again, token) == 0);
  kestrovin_free(again);
  char authorization[128];
  snprintf(authorization, sizeof authorization, "Bearer %s", token ? token : "");
  kestrovin_free(token);
  CHECK(kestrovin_check_authorization(authorization, &error) == KESTROVIN_ADMITTED);
  CHECK(kestrovin_check_authorization("Bearer nope", &error) == KESTROVIN_REFUSED_TOKEN);
  CHECK(error.code == KESTROVIN_E_REFUSED);

  int listener = kestrovin_listen(0, &error);
  CHECK(listener >= 0 && error.code == KESTROVIN_OK);
  uint16_t port = port_of(listener);
  char host[64];
  snprintf(host, sizeof host, "127.0.0.1:%u", (unsigned)port);
  int accepted = -1;
  int client = connect_to(listener, port, &accepted);
  CHECK(kestrovin_check_connection(accepted, &error) == KESTROVIN_ADMITTED);
  CHECK(kestrovin_door_check(accepted, host, NULL, authorization, KESTROVIN_TOKEN_NEEDED, &error) ==
        KESTROVIN_ADMITTED);
  kestrovin_refusal refusal = kestrovin_door_check(accepted, "rebound.example:80", NULL, NULL,
                                                   KESTROVIN_TOKEN_NOT_NEEDED, &error);
  CHECK(refusal == KESTROVIN_REFUSED_HOST && kestrovin_refusal_http_status(refusal) == 421);
  CHECK(strcmp(kestrovin_refusal_reason(refusal), "the Host header names another server") == 0);
  close(client);
  close(accepted);
  close(listener);
}

int main(void) {
  char home[] = "/tmp/kestrovin-c-api-XXXXXX";
  if (mkdtemp(home) == NULL) return 2;
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("KESTROVIN_E2E");
  setenv("HOME", home, 1);
  check_locations(home);
  check_path_files();
  check_token_and_door();
  nftw(home, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
  if (failures == 0) printf("desktop_c_api_test: all checks passed\n");
  return failures == 0 ? 0 : 1;
}
