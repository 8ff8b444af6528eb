#include "json/json_writer.h"
#include "registration/native_manifest.h"

namespace kestrovin {
namespace {

void append_string_member(std::string& out, std::string_view key, std::string_view value) {
  out.append("  ");
  append_json_string(out, key);
  out.append(": ");
  append_json_string(out, value);
  out.append(",\n");
}

void append_origins(std::string& out, const std::vector<std::string>& origins) {
  out.append("  ");
  append_json_string(out, "allowed_origins");
  out.append(": ");
  if (origins.empty()) {
    out.append("[]");
    return;
  }
  out.append("[\n");
  for (std::size_t i = 0; i < origins.size(); ++i) {
    out.append("    ");
    append_json_string(out, origins[i]);
    out.append(i + 1 < origins.size() ? ",\n" : "\n");
  }
  out.append("  ]");
}

}  // namespace

std::string native_manifest_text(const NativeManifest& manifest) {
  std::string out = "{\n";
  append_string_member(out, "name", manifest.name);
  append_string_member(out, "description", manifest.description);
  append_string_member(out, "path", manifest.path);
  append_string_member(out, "type", manifest.type);
  append_origins(out, manifest.allowed_origins);
  // Browsers take the text as it is; no final line feed follows the brace.
  out.append("\n}");
  return out;
}

}  // namespace kestrovin
