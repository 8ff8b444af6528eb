#pragma once

// Where the C interface meets the project's C++: errors written into the caller's record,
// strings handed out with malloc, and no exception let through.

#include <exception>
#include <new>
#include <string_view>

#include "kestrovin/desktop.h"

namespace kestrovin {

// Writes success into `error` (when not NULL): KESTROVIN_OK and an empty message.
void set_ok(kestrovin_error* error) noexcept;

// Writes `code` and `text` into `error` (when not NULL), the text cut at a character boundary
// to fit. Returns `code`.
int set_error(kestrovin_error* error, kestrovin_status code, std::string_view text) noexcept;

// A copy of `text` from malloc, for kestrovin_free; NULL (and KESTROVIN_E_NO_MEMORY in
// `error`) when memory runs out, else success in `error`.
char* copy_out(std::string_view text, kestrovin_error* error) noexcept;

// `body()`, or `on_failure` with the failure in `error` when it throws: memory running out
// is KESTROVIN_E_NO_MEMORY, anything else KESTROVIN_E_INTERNAL.
template <class R, class Body>
R at_boundary(kestrovin_error* error, R on_failure, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    set_error(error, KESTROVIN_E_NO_MEMORY, "out of memory");
  } catch (const std::exception& e) {
    set_error(error, KESTROVIN_E_INTERNAL, e.what());
  } catch (...) {
    set_error(error, KESTROVIN_E_INTERNAL, "an unexpected failure inside libkestrovin-desktop");
  }
  return on_failure;
}

}  // namespace kestrovin
