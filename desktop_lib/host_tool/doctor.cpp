#include "host_tool/doctor.h"

#include "bridge/bridge_config.h"
#include "host_tool/doctor_browsers.h"
#include "host_tool/doctor_config.h"
#include "host_tool/doctor_context.h"
#include "host_tool/doctor_manifests.h"
#include "host_tool/doctor_record.h"
#include "native_messaging/bridge_exchange.h"

namespace kestrovin {
namespace {

Finding bridge_finding(const Env& env) {
  const std::string where = "127.0.0.1:" + std::to_string(bridge_listen_port(env));
  if (bridge_reachable(env)) return ok_finding("bridge", "Desktop bridge", "answers on " + where);
  return warning_finding("bridge", "Desktop bridge",
                         "nothing answers GET /status on " + where +
                             ": the Kestrovin desktop application is not running",
                         "start the Kestrovin desktop application");
}

void append(std::vector<Finding>& to, std::vector<Finding> from) {
  for (Finding& finding : from) to.push_back(std::move(finding));
}

}  // namespace

std::vector<Finding> run_doctor(const Env& env, const DoctorOptions& options) {
  const DoctorContext context = make_doctor_context(env, options.extension_id);
  std::vector<Finding> findings = configuration_findings(context);
  append(findings, manifest_findings(context));
  append(findings, record_findings(context));
  append(findings, browser_findings(context));
  findings.push_back(bridge_finding(env));
  return findings;
}

}  // namespace kestrovin
