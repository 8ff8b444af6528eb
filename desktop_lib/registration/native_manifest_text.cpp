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

void append_list(std::string& out, std::string_view key, const std::vector<std::string>& origins) {
  out.append("  ");
  append_json_string(out, key);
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

// Both kinds of manifest: four strings, then the list under `list_key`.
template <class Manifest>
std::string manifest_text(const Manifest& manifest, std::string_view list_key,
                          const std::vector<std::string>& list) {
  std::string out = "{\n";
  append_string_member(out, "name", manifest.name);
  append_string_member(out, "description", manifest.description);
  append_string_member(out, "path", manifest.path);
  append_string_member(out, "type", manifest.type);
  append_list(out, list_key, list);
  // Browsers take the text as it is; no final line feed follows the brace.
  out.append("\n}");
  return out;
}

}  // namespace

std::string native_manifest_text(const NativeManifest& manifest) {
  return manifest_text(manifest, "allowed_origins", manifest.allowed_origins);
}

std::string firefox_manifest_text(const FirefoxManifest& manifest) {
  return manifest_text(manifest, "allowed_extensions", manifest.allowed_extensions);
}

}  // namespace kestrovin
