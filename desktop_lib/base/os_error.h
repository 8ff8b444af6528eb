#pragma once

#include <string>

namespace kestrovin {

// "{description} (os error {number})", the one way an errno becomes text.
std::string os_error_text(int error_number);

}  // namespace kestrovin
