#include "host_tool/doctor_manifests.h"

#include <algorithm>

#include "base/file_status.h"
#include "base/files.h"
#include "registration/extension_ids.h"
#include "registration/manifest_locations.h"
#include "registration/native_manifest.h"

namespace kestrovin {
namespace {

constexpr std::string_view kNotFound = kHostNotFoundAnswer;
constexpr std::string_view kForbidden =
    "\"Access to the specified native messaging host is forbidden.\"";

struct Fault {
  std::string detail;
  std::string fix;
};

std::string edit_then_register(const DoctorContext& context, std::string_view what) {
  return "correct " + std::string(what) + " in " + context.paths.host_manifest_copy() +
         ", then run: " + context.register_command();
}

void add_origin_faults(const NativeManifest& manifest, const DoctorContext& context,
                       std::vector<Fault>& faults) {
  for (const std::string& origin : manifest.allowed_origins) {
    if (const std::optional<std::string> fault = origin_fault(origin)) {
      faults.push_back({"allowed origin \"" + origin + "\" " + *fault +
                            ": browsers refuse the manifest or never match it",
                        edit_then_register(context, "or remove that origin")});
    }
  }
  if (manifest.allowed_origins.empty()) {
    faults.push_back({"allows no extension", "run: " + context.register_command()});
  }
  const std::optional<std::string> wanted = context.extension_origin();
  if (wanted && std::find(manifest.allowed_origins.begin(), manifest.allowed_origins.end(),
                          *wanted) == manifest.allowed_origins.end()) {
    faults.push_back(
        {"does not allow " + *wanted + ": the browser answers " + std::string(kForbidden),
         "run: " + context.register_command()});
  }
}

std::vector<Fault> content_faults(const NativeManifest& manifest, const DoctorContext& context) {
  std::vector<Fault> faults;
  if (manifest.name != kHostName) {
    faults.push_back({"name is \"" + manifest.name + "\", not the file's stem \"" +
                          std::string(kHostName) + "\": the browser answers " +
                          std::string(kNotFound),
                      edit_then_register(context, "\"name\"")});
  }
  if (manifest.type != "stdio") {
    faults.push_back({"type is \"" + manifest.type + "\", not \"stdio\"",
                      edit_then_register(context, "\"type\"")});
  }
  if (const std::optional<std::string> fault = program_path_fault(manifest.path)) {
    faults.push_back({"path " + manifest.path + " " + *fault + ": the browser cannot start it",
                      "run: " + context.register_command()});
  } else if (context.host_path && manifest.path != *context.host_path) {
    faults.push_back({"path " + manifest.path + " is not the host path " + *context.host_path +
                          " from native-host-exe.path",
                      "run: " + context.register_command()});
  }
  add_origin_faults(manifest, context, faults);
  return faults;
}

// The findings for the manifest text `text` of the file at `file`.
std::vector<Finding> text_findings(const std::string& check, const std::string& subject,
                                   const std::string& file, std::string_view text,
                                   const DoctorContext& context) {
  Result<NativeManifest> manifest = read_native_manifest(text);
  if (!manifest) {
    return {problem_finding(check, subject,
                            file + " is not a valid manifest (" + manifest.error() + ")",
                            "move it away, then run: " + context.register_command() +
                                " (other extensions must register again)")};
  }
  std::vector<Finding> findings;
  for (Fault& fault : content_faults(*manifest, context)) {
    findings.push_back(
        problem_finding(check, subject, file + ": " + fault.detail, std::move(fault.fix)));
  }
  return findings;
}

// The file at `file` as text, or the finding that says why it cannot be had.
Result<std::string> readable_text(const std::string& file, std::string_view user_of_it) {
  if (!is_regular_file(file)) return fail(file + " is not a regular file");
  if (!user_can_read(file)) {
    return fail(file + " cannot be read by you: " + std::string(user_of_it) + " cannot use it");
  }
  Result<std::string> text = read_text_file(file);
  if (!text) return fail(file + " cannot be read (" + text.error() + ")");
  return text;
}

// What makes `file` readable again: what is not a file at all (a FIFO, say) is removed and
// registration writes a file in its place; a file of the wrong owner or mode is given back.
std::string unreadable_fix(const std::string& file, const DoctorContext& context) {
  if (is_directory(file)) {
    return "move it away (mv " + shell_word(file) + " " + shell_word(file + ".old") +
           "), then run: " + context.register_command();
  }
  if (!is_regular_file(file)) {
    return "rm " + shell_word(file) + ", then run: " + context.register_command();
  }
  return "chown \"$USER\" " + shell_word(file) + " && chmod 644 " + shell_word(file);
}

std::vector<Finding> copy_findings(const DoctorContext& context) {
  const std::string check = "host-manifest";
  const std::string subject = "host manifest copy";
  const std::string file = context.paths.host_manifest_copy();
  if (!path_exists(file)) {
    return {problem_finding(check, subject, file + " is missing: no extension is registered",
                            "run: " + context.register_command())};
  }
  Result<std::string> text = readable_text(file, "registration");
  if (!text) {
    return {problem_finding(check, subject, text.error(), unreadable_fix(file, context))};
  }
  std::vector<Finding> findings = text_findings(check, subject, file, *text, context);
  if (findings.empty()) findings.push_back(ok_finding(check, subject, file));
  return findings;
}

std::vector<Finding> browser_file_findings(const std::string& location, std::string_view browser,
                                           bool copy_is_sound, const DoctorContext& context) {
  const std::string check = "browser-manifest";
  const std::string subject = std::string(browser) + " manifest";
  const std::string register_fix = "run: " + context.register_command();
  if (!path_exists(location)) {
    return {problem_finding(
        check, subject,
        location + " is missing: " + std::string(browser) + " answers " + std::string(kNotFound),
        register_fix)};
  }
  Result<std::string> text = readable_text(location, browser);
  if (!text) {
    return {problem_finding(check, subject, text.error(), unreadable_fix(location, context))};
  }
  if (context.copy_text && *text == *context.copy_text) {
    if (copy_is_sound) return {ok_finding(check, subject, location)};
    return {problem_finding(check, subject,
                            location + " repeats the host manifest copy and its problems",
                            "fix the host manifest copy as shown above")};
  }
  std::vector<Finding> findings;
  if (context.copy_text) {
    findings.push_back(problem_finding(check, subject,
                                       location + " differs from the host manifest copy, and " +
                                           std::string(browser) + " reads this one",
                                       register_fix));
  }
  for (Finding& finding : text_findings(check, subject, location, *text, context)) {
    findings.push_back(std::move(finding));
  }
  return findings;
}

// A browser directory the user cannot write makes the next registration fail half-way.
std::optional<Finding> directory_finding(const std::string& location, std::string_view browser) {
  const std::string dir = location.substr(0, location.size() - kBrowserManifestFileName.size());
  if (!is_directory(dir) || user_can_write_directory(dir)) return std::nullopt;
  return problem_finding("browser-manifest", std::string(browser) + " manifest",
                         dir + " is not writable by you: registering an extension fails there",
                         "chown -R \"$USER\" " + shell_word(dir));
}

}  // namespace

std::vector<Finding> manifest_findings(const DoctorContext& context) {
  std::vector<Finding> findings = copy_findings(context);
  const bool copy_is_sound = findings.size() == 1 && findings.front().verdict == Verdict::kOk;
  // Without a configuration base there are no browser locations; the configuration
  // directory check has said so.
  if (!context.paths.base()) return findings;
  for (const Browser& browser : browser_table()) {
    if (browser.registration != Registration::kAlways) continue;
    const std::string location =
        manifest_file_in(manifest_dir_under(browser, *context.paths.base()));
    for (Finding& finding : browser_file_findings(location, browser.name, copy_is_sound, context)) {
      findings.push_back(std::move(finding));
    }
    if (std::optional<Finding> finding = directory_finding(location, browser.name)) {
      findings.push_back(std::move(*finding));
    }
  }
  return findings;
}

}  // namespace kestrovin
