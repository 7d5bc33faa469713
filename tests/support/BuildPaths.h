// Where the build's programs and the source tree's test files are, found at run time. Every
// program of the build lands in <build>/bin, and the paths given at compile time are relative to
// the build folder, so no object holds the checkout's absolute path and a clone in another folder
// hits the compiler cache.
#pragma once

#include <unistd.h>

#include <climits>
#include <string>

#ifdef QT_CORE_LIB
#include <QString>
#endif

namespace testpaths {

// The build folder: the running program's folder's parent.
inline const std::string &buildDir() {
  static const std::string dir = [] {
    char exe[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string path = n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string(".");
    for (int up = 0; up < 2; ++up)
      path = path.substr(0, path.rfind('/'));
    return path;
  }();
  return dir;
}

// A path relative to the build folder made absolute; an absolute or empty one is kept.
inline std::string inBuild(const std::string &relative) {
  if (relative.empty() || relative.front() == '/')
    return relative;
  return buildDir() + "/" + relative;
}

#ifdef QT_CORE_LIB
inline QString path(const char *relative) {
  return QString::fromStdString(inBuild(relative));
}
#endif

} // namespace testpaths
