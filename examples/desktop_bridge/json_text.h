/* Building the JSON text of an answer. */
#ifndef EXAMPLE_JSON_TEXT_H
#define EXAMPLE_JSON_TEXT_H

#include <stddef.h>

/* A growing, NUL-terminated text. Start from {0}; `data` is NULL once memory ran out, and
 * every later append is then ignored. Release `data` with free(). */
typedef struct json_text {
  char* data;
  size_t length;
  size_t capacity;
  int failed;
} json_text;

/* Appends `raw` as it is: punctuation, numbers, true and false. */
void json_append_raw(json_text* text, const char* raw);

/* Appends `value` as a JSON string, quoted and escaped; NULL appends null. */
void json_append_string(json_text* text, const char* value);

#endif
