/* A stand-in desktop application for the token race: it waits for one byte on standard
 * input, so that a test can start many and set them off together, then asks the library
 * for the token and prints it. Exit status 1, with the library's text, when that fails. */
#include <kestrovin/desktop.h>
#include <stdio.h>
#include <unistd.h>

int main(void) {
  char go;
  if (read(STDIN_FILENO, &go, 1) != 1) return 2;
  kestrovin_error error;
  char* token = kestrovin_load_or_create_token(&error);
  if (token == NULL) {
    fprintf(stderr, "%s\n", error.message);
    return 1;
  }
  printf("%s", token);
  kestrovin_free(token);
  return 0;
}
