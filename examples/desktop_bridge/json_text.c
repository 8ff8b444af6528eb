/* A growing text and JSON string escaping: all the JSON this bridge writes. */
#include "json_text.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void append(json_text* text, const char* bytes, size_t length) {
  if (text->failed) return;
  if (text->length + length + 1 > text->capacity) {
    size_t capacity = (text->length + length + 1) * 2;
    char* grown = realloc(text->data, capacity);
    if (!grown) {
      free(text->data);
      *text = (json_text){.failed = 1};
      return;
    }
    text->data = grown;
    text->capacity = capacity;
  }
  memcpy(text->data + text->length, bytes, length);
  text->length += length;
  text->data[text->length] = '\0';
}

void json_append_raw(json_text* text, const char* raw) { append(text, raw, strlen(raw)); }

void json_append_string(json_text* text, const char* value) {
  if (!value) {
    json_append_raw(text, "null");
    return;
  }
  json_append_raw(text, "\"");
  for (const char* c = value; *c; ++c) {
    char escaped[8];
    if (*c == '"' || *c == '\\') {
      snprintf(escaped, sizeof escaped, "\\%c", *c);
    } else if ((unsigned char)*c < 0x20) { /* control characters may not appear raw */
      snprintf(escaped, sizeof escaped, "\\u%04x", (unsigned)*c);
    } else {
      append(text, c, 1); /* everything else, UTF-8 included, goes in as it is */
      continue;
    }
    json_append_raw(text, escaped);
  }
  json_append_raw(text, "\"");
}
