#pragma once

#include <map>
#include <optional>
#include <string>

namespace kestrovin {

// Read access to environment variables. Values are raw bytes: they need not be UTF-8.
class Env {
 public:
  virtual ~Env() = default;
  // The value of `name`, or nullopt when the variable is not set (an empty value is set).
  virtual std::optional<std::string> get(const char* name) const = 0;
};

// The value of `name` read as text: nullopt when it is unset or not UTF-8.
std::optional<std::string> text_variable(const Env& env, const char* name);

// The environment of this process.
const Env& process_env();

// A fixed environment for tests.
class MapEnv : public Env {
 public:
  MapEnv() = default;
  MapEnv(std::initializer_list<std::pair<const std::string, std::string>> vars) : vars_(vars) {}
  std::optional<std::string> get(const char* name) const override;
  void set(const std::string& name, std::string value) { vars_[name] = std::move(value); }
  void unset(const std::string& name) { vars_.erase(name); }

 private:
  std::map<std::string, std::string> vars_;
};

}  // namespace kestrovin
