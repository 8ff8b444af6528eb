#include "c_boundary.h"

#include <cstdlib>
#include <cstring>

namespace kestrovin {

void set_ok(kestrovin_error* error) noexcept {
  if (error == nullptr) return;
  error->code = KESTROVIN_OK;
  error->message[0] = '\0';
}

int set_error(kestrovin_error* error, kestrovin_status code, std::string_view text) noexcept {
  if (error == nullptr) return code;
  error->code = code;
  std::size_t size = text.size();
  if (size >= sizeof error->message) {
    size = sizeof error->message - 1;
    // Back to the start of the character the cut would split.
    while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80) --size;
  }
  std::memcpy(error->message, text.data(), size);
  error->message[size] = '\0';
  return code;
}

char* copy_out(std::string_view text, kestrovin_error* error) noexcept {
  auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy == nullptr) {
    set_error(error, KESTROVIN_E_NO_MEMORY, "out of memory");
    return nullptr;
  }
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  set_ok(error);
  return copy;
}

}  // namespace kestrovin
