// What a running host has mapped. Chrome starts one host per one-off message, so the host
// carries its C++ runtime inside and maps no shared object but the dynamic loader and libc
// (kv_host_link in kestrovin_native_host/CMakeLists.txt).
#include <gtest/gtest.h>
#include <sys/types.h>

#include <fstream>
#include <set>
#include <string>

#include "testing/host_process.h"
#include "testing/temp_home.h"

namespace kestrovin {
namespace {

// The shared objects process `pid` maps, by name without version: ".../libc.so.6" gives
// "libc", and the loader, whose name carries the machine, gives "ld-linux".
std::set<std::string> shared_object_names(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  EXPECT_TRUE(maps.is_open()) << "no /proc/" << pid << "/maps";
  std::set<std::string> names;
  std::string line;
  while (std::getline(maps, line)) {
    const std::size_t slash = line.rfind('/');
    if (slash == std::string::npos) continue;  // anonymous memory, [heap], [vdso], ...
    const std::string file = line.substr(slash + 1);
    const std::size_t so = file.find(".so");
    if (so == std::string::npos) continue;  // the program itself
    const std::string name = file.substr(0, so);
    names.insert(name.starts_with("ld-linux") ? "ld-linux" : name);
  }
  return names;
}

TEST(HostLink, MapsOnlyTheLoaderAndLibc) {
  if (!KV_HOST_MAPS_ONLY_LIBC) {
    GTEST_SKIP() << "this build links the host with the usual shared runtime "
                    "(KV_STATIC_RUNTIME=OFF or KV_SANITIZE=ON)";
  }
  testing::TempDir home;
  testing::HostProcess host(testing::home_env(home.path()), testing::default_host_binary());
  // Once it has answered, the host is in its own code, waiting for the next frame.
  host.send(R"({"id":1,"action":"ping"})");
  ASSERT_NE(host.receive(), "");
  const std::set<std::string> names = shared_object_names(host.pid());
  host.close_stdin();
  EXPECT_EQ(host.wait(), 0);
  EXPECT_EQ(names, (std::set<std::string>{"ld-linux", "libc"}));
}

}  // namespace
}  // namespace kestrovin
