#include "json/json_value.h"

#include <algorithm>

namespace kestrovin {

const JsonValue* JsonValue::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  const JsonObject& members = as_object();
  auto it = std::lower_bound(members.begin(), members.end(), key,
                             [](const JsonMember& m, std::string_view k) { return m.key < k; });
  if (it == members.end() || it->key != key) return nullptr;
  return &it->value;
}

JsonObjectBuilder& JsonObjectBuilder::set(std::string key, JsonValue value) {
  auto it = std::lower_bound(members_.begin(), members_.end(), key,
                             [](const JsonMember& m, const std::string& k) { return m.key < k; });
  if (it != members_.end() && it->key == key) {
    it->value = std::move(value);
  } else {
    members_.insert(it, JsonMember{std::move(key), std::move(value)});
  }
  return *this;
}

JsonValue JsonObjectBuilder::build() && { return JsonValue(std::move(members_)); }

}  // namespace kestrovin
