// The core calls the network benches make through the test harness: an identity made in a
// folder, and a call that ends the bench with its reason when it fails.
#pragma once

#include "NetTestSupport.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace benchcore {

using coretest::CoreHarness;
using coretest::Frame;
using platform::bridge::Bytes;
using platform::bridge::WireWriter;

struct Id {
  std::string folder, vlad;
  Bytes primary, encrypt;
};

inline Frame call(int32_t id, const WireWriter &w) {
  return CoreHarness::instance().call(id, w.data(), std::chrono::seconds(60));
}

inline void must(const Frame &f, const char *what) {
  if (!f.ok()) {
    std::fprintf(stderr, "%s failed: %s\n", what, f.text().c_str());
    std::exit(1);
  }
}

inline Id generate(const std::string &folder) {
  WireWriter w;
  w.text(folder);
  Frame f = call(21, w);
  must(f, "generateIdentity");
  auto r = f.reader();
  Id id;
  id.folder = folder;
  id.vlad = r.text();
  r.text();
  r.u32();
  r.text();
  id.primary = r.bytes();
  r.bytes();
  id.encrypt = r.bytes();
  return id;
}

} // namespace benchcore
