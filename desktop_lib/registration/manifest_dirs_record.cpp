#include "registration/manifest_dirs_record.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/files.h"
#include "base/safe_path.h"
#include "base/text.h"

namespace kestrovin {
namespace {

// The directory holding `file`.
std::string directory_of(const std::string& file) {
  const std::size_t slash = file.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : file.substr(0, slash);
}

bool lists(const std::vector<std::string>& dirs, const std::string& dir) {
  return std::find(dirs.begin(), dirs.end(), dir) != dirs.end();
}

// Why `dir` cannot join a record of `owner` that already lists `recorded`; nullopt when it can.
std::optional<std::string> refusal(uid_t owner, const std::vector<std::string>& recorded,
                                   const std::string& dir) {
  if (recorded_dir_state(owner, dir) == RecordedDir::kRefused) {
    return "the directory belongs to another user, and a record leads only to its owner's "
           "directories";
  }
  if (recorded.size() >= kMaxRecordedDirs) {
    return "it keeps at most " + std::to_string(kMaxRecordedDirs) +
           " directories (remove the lines of those no longer in use)";
  }
  return std::nullopt;
}

}  // namespace

std::string system_manifest_dirs_file(std::string_view system_root) {
  return std::string(system_root) + std::string(kSystemStateDir) + "/manifest-dirs";
}

Result<ManifestDirsRecord> read_manifest_dirs_record(const std::string& file) {
  Result<std::optional<OwnedText>> read = read_owned_text_file(file);
  if (!read) return fail("could not read " + file + ": " + read.error());
  ManifestDirsRecord record;
  if (!*read) return record;
  record.owner = (*read)->owner;
  for (const std::string_view line : split((*read)->text, '\n')) {
    if (!line.empty() && !lists(record.dirs, std::string(line))) record.dirs.emplace_back(line);
  }
  return record;
}

RecordedDir recorded_dir_state(uid_t record_owner, const std::string& dir) {
  // A relative line would be taken from wherever the reader happens to run.
  if (!dir.starts_with('/')) return RecordedDir::kRefused;
  const std::expected<UniqueFd, int> opened = open_directory(dir, MissingDirectories::kFail);
  if (!opened) {
    const bool absent = opened.error() == ENOENT || opened.error() == ENOTDIR;
    return absent ? RecordedDir::kMissing : RecordedDir::kRefused;
  }
  if (record_owner == 0) return RecordedDir::kUsable;
  struct stat st;
  if (::fstat(opened->get(), &st) != 0 || st.st_uid != record_owner) return RecordedDir::kRefused;
  return RecordedDir::kUsable;
}

RecordedDirs usable_recorded_dirs(const std::string& file) {
  RecordedDirs result;
  Result<ManifestDirsRecord> record = read_manifest_dirs_record(file);
  if (!record) {
    result.unread = record.error() + "; the directories it lists were passed over";
    return result;
  }
  for (std::string& dir : record->dirs) {
    if (recorded_dir_state(*record->owner, dir) == RecordedDir::kUsable) {
      result.usable.push_back(std::move(dir));
    }
  }
  return result;
}

Result<void> add_to_manifest_dirs_record(const std::string& file,
                                         const std::vector<std::string>& dirs, Scope scope) {
  Result<ManifestDirsRecord> record = read_manifest_dirs_record(file);
  if (!record) return fail(std::move(record.error()));
  const uid_t owner = record->owner.value_or(::geteuid());
  if (::geteuid() == 0 && owner != 0) {
    return fail("could not write " + file + ": it belongs to user " + std::to_string(owner) +
                ", and rewritten by root it would lead anywhere: run the command as that user");
  }
  std::vector<std::string>& recorded = record->dirs;
  const std::size_t before = recorded.size();
  for (const std::string& dir : dirs) {
    if (lists(recorded, dir)) continue;
    if (const std::optional<std::string> why = refusal(owner, recorded, dir)) {
      return fail("could not add " + dir + " to " + file + ": " + *why);
    }
    recorded.push_back(dir);
  }
  if (recorded.size() == before) return {};
  std::string text;
  for (const std::string& dir : recorded) text += dir + "\n";
  Result<void> written = create_directories(directory_of(file), directory_mode_of(scope));
  if (written) written = replace_file_atomically(file, text, file_mode_of(scope));
  if (!written) return fail("could not write " + file + ": " + written.error());
  return {};
}

}  // namespace kestrovin
