#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrovin {

enum class Verdict { kOk, kWarning, kProblem };

// One outcome of the doctor: what was looked at, what was found and what to do about it.
// A warning explains why something may not work; a problem stops the extension from
// reaching the host (or leaks the bridge token) until it is fixed.
struct Finding {
  std::string check;    // a stable key for tooling: "token-file", "browser-manifest", ...
  std::string subject;  // what was looked at: "bridge token", "Google Chrome manifest", ...
  Verdict verdict = Verdict::kOk;
  std::string detail;  // what was found
  std::string fix;     // what to do; empty when nothing needs doing
  friend bool operator==(const Finding&, const Finding&) = default;
};

Finding ok_finding(std::string check, std::string subject, std::string detail);
Finding warning_finding(std::string check, std::string subject, std::string detail,
                        std::string fix);
Finding problem_finding(std::string check, std::string subject, std::string detail,
                        std::string fix);

// The names as a finding's text lists them: "A", "A and B", "A, B and C".
std::string listed(const std::vector<std::string_view>& names);

// "ok", "warning" or "problem".
std::string_view verdict_name(Verdict verdict);

// True when at least one finding is a problem.
bool needs_fixing(const std::vector<Finding>& findings);

// One line per finding, "problem  Google Chrome manifest: {detail}. Fix: {fix}", each part
// as `printable_line` writes it, then a summary line ("all is well", "all is well (1
// warning)", "2 problems need fixing ...").
std::string findings_text(const std::vector<Finding>& findings);

// The same findings as one JSON document:
// {"findings":[{"check","detail","fix"?,"subject","verdict"}...],"healthy","problems","warnings"}.
std::string findings_json(const std::vector<Finding>& findings);

}  // namespace kestrovin
