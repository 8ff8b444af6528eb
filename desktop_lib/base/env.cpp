#include "base/env.h"

#include <cstdlib>

#include "base/text.h"

namespace kestrovin {
namespace {

class ProcessEnv : public Env {
 public:
  constexpr ProcessEnv() = default;
  std::optional<std::string> get(const char* name) const override {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  }
};

}  // namespace

std::optional<std::string> text_variable(const Env& env, const char* name) {
  std::optional<std::string> value = env.get(name);
  if (value && !is_valid_utf8(*value)) return std::nullopt;
  return value;
}

// Made when the program is built: a static made at its first use would write a guard at
// start-up, in a page of its own.
constinit const ProcessEnv kProcessEnv;

const Env& process_env() { return kProcessEnv; }

std::optional<std::string> MapEnv::get(const char* name) const {
  auto it = vars_.find(name);
  if (it == vars_.end()) return std::nullopt;
  return it->second;
}

}  // namespace kestrovin
