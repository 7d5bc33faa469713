// Stands in for bin/tallowmark in the install tests: after the restart hand-over it appends the
// version its install-info.json names, and its arguments, to the file in TESSARY_FAKE_REPORT.
#include "platform/SelfUpdateNative.h"

#include <nlohmann/json.hpp>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

int main(int argc, char **argv) {
  if (!platform::ApplicationRestarter::awaitRestartParentExitIfRequested())
    return 78;
  char self[PATH_MAX] = {};
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0)
    return 1;
  std::string install(self, std::size_t(n));
  install = install.substr(0, install.rfind('/'));
  install = install.substr(0, install.rfind('/'));
  std::ifstream info(install + "/share/tallowmark/install-info.json");
  std::stringstream text;
  text << info.rdbuf();
  const auto value = nlohmann::json::parse(text.str(), nullptr, false);
  std::string line = value.is_object() ? value.value("version", std::string("?")) : std::string("?");
  for (int i = 1; i < argc; ++i)
    line += std::string(" ") + argv[i];
  if (const char *report = std::getenv("TESSARY_FAKE_REPORT"))
    std::ofstream(report, std::ios::app) << line << "\n";
  return 0;
}
