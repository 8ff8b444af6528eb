#include "host_tool/doctor.h"

#include <chrono>
#include <optional>

#include "base/socket_owner.h"
#include "bridge/bridge_config.h"
#include "host_tool/doctor_browsers.h"
#include "host_tool/doctor_config.h"
#include "host_tool/doctor_context.h"
#include "host_tool/doctor_manifests.h"
#include "host_tool/doctor_record.h"
#include "http/tcp_connection.h"
#include "native_messaging/bridge_exchange.h"

namespace kestrovin {
namespace {

// Whether the listener on the bridge's port, if there is one, is another user's, which the
// host sends nothing: not a desktop that fails to answer, but one that cannot start there.
std::optional<Finding> foreign_listener_finding(std::uint16_t port, const std::string& where) {
  auto connection = TcpConnection::open("127.0.0.1", port, kProbeConnectLimit,
                                        std::chrono::steady_clock::now() + kProbeConnectLimit);
  if (!connection) return std::nullopt;
  const std::expected<uid_t, SocketOwnerError> owner =
      peer_socket_owner(connection->native_handle());
  if (!owner) {
    return problem_finding("bridge", "Desktop bridge",
                           "could not tell who listens on " + where + " (" +
                               owner.error().message() +
                               "): the host sends nothing to a listener it cannot vouch for",
                           "check that /proc/net/tcp can be read");
  }
  if (is_own_or_root(*owner)) return std::nullopt;
  const std::string uid = std::to_string(*owner);
  return problem_finding(
      "bridge", "Desktop bridge",
      "a program of another user (uid " + uid + ") listens on " + where +
          ", the Kestrovin desktop application's port: the host sends it nothing, not even the "
          "bridge token, and the desktop application cannot listen there while it is taken",
      "find the program with `sudo ss -ltnp 'sport = :" + std::to_string(port) +
          "'` and have its owner (`getent passwd " + uid +
          "`) stop it, then start the Kestrovin desktop application");
}

Finding bridge_finding(const Env& env) {
  const std::uint16_t port = bridge_listen_port(env);
  const std::string where = "127.0.0.1:" + std::to_string(port);
  if (std::optional<Finding> foreign = foreign_listener_finding(port, where)) return *foreign;
  if (bridge_reachable(port)) return ok_finding("bridge", "Desktop bridge", "answers on " + where);
  return warning_finding("bridge", "Desktop bridge",
                         "nothing answers GET /status on " + where +
                             ": the Kestrovin desktop application is not running",
                         "start the Kestrovin desktop application");
}

void append(std::vector<Finding>& to, std::vector<Finding> from) {
  for (Finding& finding : from) to.push_back(std::move(finding));
}

}  // namespace

std::vector<Finding> run_doctor(const RegistrationContext& tool, const DoctorOptions& options) {
  const DoctorContext context = make_doctor_context(tool, options.extension_id);
  std::vector<Finding> findings = configuration_findings(context);
  append(findings, manifest_findings(context));
  append(findings, record_findings(context));
  append(findings, browser_findings(context));
  findings.push_back(bridge_finding(tool.env));
  return findings;
}

}  // namespace kestrovin
