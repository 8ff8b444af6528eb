#include "native_messaging/host_request.h"

#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "json/json_description.h"

namespace kestrovin {
namespace {

// The fields in declaration order, which is also the element order of the array form.
enum class Field : std::uint8_t { kId, kAction, kMethod, kPath, kBody, kToken, kExtensionId };
constexpr std::array<std::string_view, 7> kFieldNames = {"id",   "action", "method",      "path",
                                                         "body", "token",  "extension_id"};

std::optional<Field> field_named(std::string_view key) {
  for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
    if (kFieldNames[i] == key) return static_cast<Field>(i);
  }
  return std::nullopt;
}

// "{what}: {the value described}, expected {expected}". Where the description shows the
// value itself after its kind (a boolean, a number, a string), the log is told the kind
// alone: the value is what the extension sent.
std::unexpected<RequestError> unexpected_value(std::string_view what, const JsonValue& value,
                                               std::string_view expected) {
  const std::string described = describe_json_value(value);
  const std::string_view kind = json_kind_name(value);
  const std::string head = std::string(what) + ": ";
  const std::string tail = ", expected " + std::string(expected);
  std::string logged = head + std::string(kind);
  if (described.size() > kind.size()) logged.append(" ").append(kNotLogged);
  return std::unexpected(RequestError(head + described + tail, logged + tail));
}

RequestResult<std::uint64_t> take_id(const JsonValue& value) {
  switch (value.kind()) {
    case JsonValue::Kind::kUnsigned:
      return value.as_unsigned();
    case JsonValue::Kind::kNegative:
      return unexpected_value("invalid value", value, "u64");
    default:
      return unexpected_value("invalid type", value, "u64");
  }
}

RequestResult<std::string> take_string(JsonValue&& value) {
  if (!value.is_string()) return unexpected_value("invalid type", value, "a string");
  return std::string(value.as_string());
}

// An optional string field: null leaves it absent.
RequestResult<void> take_optional_string(std::optional<std::string>& field, JsonValue&& value) {
  if (value.is_null()) {
    field.reset();
    return {};
  }
  RequestResult<std::string> text = take_string(std::move(value));
  if (!text) return std::unexpected(std::move(text.error()));
  field = std::move(*text);
  return {};
}

RequestResult<void> take_field(HostRequest& request, Field field, JsonValue&& value) {
  switch (field) {
    case Field::kId: {
      RequestResult<std::uint64_t> id = take_id(value);
      if (!id) return std::unexpected(std::move(id.error()));
      request.id = *id;
      return {};
    }
    case Field::kAction: {
      RequestResult<std::string> action = take_string(std::move(value));
      if (!action) return std::unexpected(std::move(action.error()));
      request.action = std::move(*action);
      return {};
    }
    case Field::kMethod:
      return take_optional_string(request.method, std::move(value));
    case Field::kPath:
      return take_optional_string(request.path, std::move(value));
    case Field::kBody:
      request.body = value.is_null() ? std::nullopt : std::optional<JsonValue>(std::move(value));
      return {};
    case Field::kToken:
      return take_optional_string(request.token, std::move(value));
    case Field::kExtensionId:
      return take_optional_string(request.extension_id, std::move(value));
  }
  return {};
}

// Members come in ascending key order, so the first failing field is the one whose key
// sorts first; keys that name no field are passed over without a look at their values.
RequestResult<HostRequest> decode_object(std::span<JsonMember> members) {
  HostRequest request;
  bool has_id = false;
  bool has_action = false;
  for (JsonMember& member : members) {
    std::optional<Field> field = field_named(member.key);
    if (!field) continue;
    KV_TRY(take_field(request, *field, std::move(member.value)));
    has_id = has_id || *field == Field::kId;
    has_action = has_action || *field == Field::kAction;
  }
  if (!has_id) return fail("missing field `id`");
  if (!has_action) return fail("missing field `action`");
  return request;
}

// Elements are taken in field order; the five optional fields may be left off the end.
RequestResult<HostRequest> decode_array(std::span<JsonValue> elements) {
  HostRequest request;
  std::size_t count = elements.size();
  for (std::size_t i = 0; i < count && i < kFieldNames.size(); ++i) {
    KV_TRY(take_field(request, static_cast<Field>(i), std::move(elements[i])));
  }
  if (count < 2) {
    return fail("invalid length " + std::to_string(count) +
                ", expected struct HostRequest with 7 elements");
  }
  if (count > kFieldNames.size()) {
    return fail("invalid length " + std::to_string(count) + ", expected fewer elements in array");
  }
  return request;
}

}  // namespace

RequestResult<HostRequest> decode_host_request(JsonValue value) {
  if (value.is_object()) return decode_object(value.as_object());
  if (value.is_array()) return decode_array(value.as_array());
  return unexpected_value("invalid type", value, "struct HostRequest");
}

}  // namespace kestrovin
