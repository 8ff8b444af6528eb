#include "host_tool/doctor_record.h"

#include <unistd.h>

#include <string>

#include "base/file_status.h"
#include "registration/manifest_dirs_record.h"

namespace kestrovin {
namespace {

constexpr std::string_view kCheck = "manifest-dirs";
constexpr std::string_view kSubject = "directories given with --dir";

Finding record_problem(std::string detail, std::string fix) {
  return problem_finding(std::string(kCheck), std::string(kSubject), std::move(detail),
                         std::move(fix));
}

Finding record_warning(std::string detail, std::string fix) {
  return warning_finding(std::string(kCheck), std::string(kSubject), std::move(detail),
                         std::move(fix));
}

// What makes the record at `file` readable again. What is not a file at all goes, and its
// directories are registered anew; a file too large or not text is cut down by hand.
std::string unreadable_fix(const std::string& file) {
  const std::string again = "then register each of your --dir directories again";
  if (is_directory(file)) {
    return "move it away (mv " + shell_word(file) + " " + shell_word(file + ".old") + "), " + again;
  }
  if (!is_regular_file(file)) return "rm " + shell_word(file) + ", " + again;
  if (!user_can_read(file)) return "chown \"$USER\" " + shell_word(file);
  return "keep in it only the directories still in use, one absolute path a line, at most " +
         std::to_string(kMaxRecordedDirs);
}

std::string directories(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " directory" : " directories");
}

// What is wrong with a record that could be read.
std::vector<Finding> record_faults(const std::string& file, const ManifestDirsRecord& record) {
  std::vector<Finding> findings;
  if (*record.owner != ::geteuid()) {
    findings.push_back(record_problem(file + " belongs to another user (uid " +
                                          std::to_string(*record.owner) +
                                          "): registering with --dir fails",
                                      "chown \"$USER\" " + shell_word(file)));
  }
  if (record.dirs.size() > kMaxRecordedDirs) {
    findings.push_back(record_warning(file + " lists " + directories(record.dirs.size()) +
                                          ", more than the " + std::to_string(kMaxRecordedDirs) +
                                          " it keeps: registering with --dir adds none",
                                      "remove the lines of the directories no longer in use"));
  }
  for (const std::string& dir : record.dirs) {
    if (recorded_dir_state(*record.owner, dir) != RecordedDir::kRefused) continue;
    findings.push_back(record_warning(
        file + " lists " + dir +
            ", which is not a directory of the record's owner: registering and unregistering "
            "pass it over",
        "remove that line from " + shell_word(file)));
  }
  return findings;
}

}  // namespace

std::vector<Finding> record_findings(const DoctorContext& context) {
  const std::string file = context.paths.manifest_dirs_file();
  if (!path_exists(file)) return {};
  const Result<ManifestDirsRecord> record = read_manifest_dirs_record(file);
  if (!record) {
    return {record_problem(
        record.error() + ": registering and unregistering pass over the directories it lists",
        unreadable_fix(file))};
  }
  if (!record->owner) return {};  // gone meanwhile
  std::vector<Finding> findings = record_faults(file, *record);
  if (findings.empty()) {
    findings.push_back(ok_finding(std::string(kCheck), std::string(kSubject),
                                  file + ": " + directories(record->dirs.size())));
  }
  return findings;
}

}  // namespace kestrovin
