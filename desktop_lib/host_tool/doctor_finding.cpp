#include "host_tool/doctor_finding.h"

#include <algorithm>
#include <cstdint>

#include "base/text.h"
#include "json/json_value.h"
#include "json/json_writer.h"

namespace kestrovin {
namespace {

std::size_t count_of(const std::vector<Finding>& findings, Verdict verdict) {
  return static_cast<std::size_t>(std::count_if(
      findings.begin(), findings.end(), [&](const Finding& f) { return f.verdict == verdict; }));
}

std::string counted(std::size_t count, std::string_view noun) {
  return std::to_string(count) + " " + std::string(noun) + (count == 1 ? "" : "s");
}

std::string summary_line(const std::vector<Finding>& findings) {
  const std::size_t problems = count_of(findings, Verdict::kProblem);
  const std::size_t warnings = count_of(findings, Verdict::kWarning);
  const std::string warned = warnings == 0 ? "" : " (" + counted(warnings, "warning") + ")";
  if (problems == 0) return "all is well" + warned;
  return counted(problems, "problem") + (problems == 1 ? " needs" : " need") + " fixing" + warned;
}

// Paths come from the environment and need not be UTF-8; a JSON document must be.
JsonValue finding_json(const Finding& finding) {
  JsonObjectBuilder object;
  object.set("check", JsonValue(finding.check));
  object.set("subject", JsonValue(utf8_lossy(finding.subject)));
  object.set("verdict", JsonValue(verdict_name(finding.verdict)));
  object.set("detail", JsonValue(utf8_lossy(finding.detail)));
  if (!finding.fix.empty()) object.set("fix", JsonValue(utf8_lossy(finding.fix)));
  return std::move(object).build();
}

}  // namespace

Finding ok_finding(std::string check, std::string subject, std::string detail) {
  return Finding{std::move(check), std::move(subject), Verdict::kOk, std::move(detail), ""};
}

Finding warning_finding(std::string check, std::string subject, std::string detail,
                        std::string fix) {
  return Finding{std::move(check), std::move(subject), Verdict::kWarning, std::move(detail),
                 std::move(fix)};
}

Finding problem_finding(std::string check, std::string subject, std::string detail,
                        std::string fix) {
  return Finding{std::move(check), std::move(subject), Verdict::kProblem, std::move(detail),
                 std::move(fix)};
}

std::string listed(const std::vector<std::string_view>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    text += i == 0 ? "" : i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

std::string_view verdict_name(Verdict verdict) {
  switch (verdict) {
    case Verdict::kOk:
      return "ok";
    case Verdict::kWarning:
      return "warning";
    case Verdict::kProblem:
      return "problem";
  }
  return "problem";
}

bool needs_fixing(const std::vector<Finding>& findings) {
  return count_of(findings, Verdict::kProblem) > 0;
}

std::string findings_text(const std::vector<Finding>& findings) {
  std::string text;
  for (const Finding& finding : findings) {
    std::string verdict(verdict_name(finding.verdict));
    verdict.resize(9, ' ');  // lines up the subjects under one another
    // Paths come from the environment and from other processes' command lines: a byte
    // that would move the cursor or end the line must not reach the terminal as it is.
    text += verdict + printable_line(finding.subject) + ": " + printable_line(finding.detail);
    if (!finding.fix.empty()) text += ". Fix: " + printable_line(finding.fix);
    text += '\n';
  }
  return text + summary_line(findings) + '\n';
}

std::string findings_json(const std::vector<Finding>& findings) {
  JsonArray list;
  for (const Finding& finding : findings) list.push_back(finding_json(finding));
  JsonObjectBuilder report;
  report.set("findings", JsonValue(std::move(list)));
  report.set("healthy", JsonValue(!needs_fixing(findings)));
  report.set("problems", JsonValue(std::uint64_t{count_of(findings, Verdict::kProblem)}));
  report.set("warnings", JsonValue(std::uint64_t{count_of(findings, Verdict::kWarning)}));
  return to_json(std::move(report).build()) + '\n';
}

}  // namespace kestrovin
