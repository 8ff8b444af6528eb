#include "host_tool/doctor_finding.h"

#include <gtest/gtest.h>

namespace kestrovin {
namespace {

TEST(DoctorFinding, WritesOneLinePerFindingAndASummary) {
  const std::vector<Finding> findings = {
      ok_finding("token-file", "bridge token", "/h/bridge-token (mode 0600)"),
      warning_finding("bridge", "Desktop bridge", "nothing answers", "start it"),
      problem_finding("host-manifest", "host manifest copy", "/h/m.json is missing", "run: x"),
  };
  EXPECT_EQ(findings_text(findings),
            "ok       bridge token: /h/bridge-token (mode 0600)\n"
            "warning  Desktop bridge: nothing answers. Fix: start it\n"
            "problem  host manifest copy: /h/m.json is missing. Fix: run: x\n"
            "1 problem needs fixing (1 warning)\n");
  EXPECT_EQ(
      findings_json(findings),
      R"j({"findings":[)j"
      R"j({"check":"token-file","detail":"/h/bridge-token (mode 0600)","subject":"bridge token","verdict":"ok"},)j"
      R"j({"check":"bridge","detail":"nothing answers","fix":"start it","subject":"Desktop bridge","verdict":"warning"},)j"
      R"j({"check":"host-manifest","detail":"/h/m.json is missing","fix":"run: x","subject":"host manifest copy","verdict":"problem"}],)j"
      R"j("healthy":false,"problems":1,"warnings":1})j"
      "\n");
}

TEST(DoctorFinding, KeepsTheJsonDocumentUtf8) {
  const std::vector<Finding> findings = {
      problem_finding("host-exe-path", "native-host-exe.path", "/h/\xFF/p is missing", "run: x")};
  EXPECT_NE(findings_json(findings).find("\"/h/\xEF\xBF\xBD/p is missing\""), std::string::npos);
}

TEST(DoctorFinding, SummarisesTheCounts) {
  const Finding ok = ok_finding("c", "s", "d");
  const Finding warning = warning_finding("c", "s", "d", "");
  const Finding problem = problem_finding("c", "s", "d", "f");
  struct Case {
    std::vector<Finding> findings;
    std::string_view summary;
  };
  const Case cases[] = {
      {{ok}, "all is well\n"},
      {{ok, warning, warning}, "all is well (2 warnings)\n"},
      {{problem, problem}, "2 problems need fixing\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.summary);
    EXPECT_TRUE(findings_text(c.findings).ends_with(c.summary)) << findings_text(c.findings);
  }
}

}  // namespace
}  // namespace kestrovin
