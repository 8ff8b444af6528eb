#pragma once

// The record of the manifest directories given by hand (`register --dir`), one absolute path
// a line, which later registrations, unregistering and the host's own registration read to
// find the manifests standing there. Every reader goes through here, so that one rule says
// where a record may lead, and a record that cannot be read is never taken for an empty one.

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "registration/registration_scope.h"

namespace kestrovin {

// The most directories a record keeps, and the longest of them: a directory whose manifest's
// path fits in the 4,095 bytes a browser can open. 256 such lines stay within `kMaxFileBytes`,
// so a record written here can always be read back whole.
inline constexpr std::size_t kMaxRecordedDirs = 256;
inline constexpr std::size_t kMaxRecordedDirBytes = 4069;

// Where system-wide registration keeps its record: the package's state directory, under
// `system_root` ("" for the real system). Not /etc, which holds what administrators edit,
// nor a home directory, where a file of root's would block the user's own registrations.
inline constexpr std::string_view kSystemStateDir = "/var/lib/kestrovin";
std::string system_manifest_dirs_file(std::string_view system_root);

// A record as it stands.
struct ManifestDirsRecord {
  std::optional<uid_t> owner;     // nullopt: no record stands there
  std::vector<std::string> dirs;  // every line that names a directory, each once, in order
};

// The record at `file`; an empty one when nothing stands there. Failure (anything that
// stands there but cannot be read whole as text): "could not read {file}: {reason}".
[[nodiscard]] Result<ManifestDirsRecord> read_manifest_dirs_record(const std::string& file);

// The one rule of every reader: a record of `record_owner` leads to the directory `dir` only
// when it is absolute and owned by that same user, or when the record is root's own. Another
// user's record would otherwise send root (run with that user's environment) to rewrite or
// remove root's manifests. `kMissing`: nothing stands there (or no directory), so nothing is
// there to act on either.
enum class RecordedDir { kUsable, kMissing, kRefused };
RecordedDir recorded_dir_state(uid_t record_owner, const std::string& dir);

// What a reader may act on in the record at `file`.
struct RecordedDirs {
  std::vector<std::string> usable;  // the directories it leads to that stand
  // Why the record could not be read: "could not read {file}: {reason}; the directories it
  // lists were passed over".
  std::optional<std::string> unread;
};
RecordedDirs usable_recorded_dirs(const std::string& file);

// Adds the absolute directories `dirs` to the record at `file` (each once), making its
// directory when missing (with the system modes for `scope` kSystem, whatever the umask, as
// the system's manifests get them). The record stays within its bound, leads only where its rule
// allows, and is never taken over by root from another user (it would then lead anywhere).
// REQUIRES: the caller holds the lock that serialises changes to the record. Failure: "could
// not read {file}: {reason}", "could not add {dir} to {file}: {why}", "could not write {file}:
// {why}".
[[nodiscard]] Result<void> add_to_manifest_dirs_record(const std::string& file,
                                                       const std::vector<std::string>& dirs,
                                                       Scope scope);

}  // namespace kestrovin
