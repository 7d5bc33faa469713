// The bindings against the real core library (AMBREL_CORE_DIR names its folder): start-up,
// and the process ending while calls and a stream are still open. main() asks the core to
// hold netRedial back, so that a call is still running when the application goes away.
#include "Waits.h"

#include "ambrel/Ambrel.h"
#include "ambrel/bindings/CoreLib.h"
#include "ambrel/bindings/Operations.h"

#include "bridge/ReplyPorts.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace ambrel;

namespace {

TEST(RealCore, InitialisesThroughTheOverrideFolder) {
  testsupport::waitFor(Ambrel::init());
  EXPECT_TRUE(Ambrel::initialized());
  EXPECT_NE(CoreLib::instance().libraryDescription().find("/core/libambrel_core.so"), std::string::npos)
      << CoreLib::instance().libraryDescription();
  EXPECT_NO_THROW(testsupport::waitFor(identity::initApp()));
}

TEST(RealCore, FramesForGonePortsAndAfterShutdownAreDropped) {
  testsupport::waitFor(Ambrel::init());
  auto &ports = platform::bridge::ReplyPorts::instance();
  int delivered = 0;
  const int64_t port = ports.openStream([&](const QByteArray &) { ++delivered; });
  ports.close(port);
  const uint8_t frame[] = {0};
  platform::bridge::ReplyPorts::post(port, frame, sizeof frame);
  platform::bridge::ReplyPorts::post(987654321, frame, sizeof frame);
  QCoreApplication::processEvents();
  EXPECT_EQ(delivered, 0);

  // Left running on purpose: the delayed call, and a stream nobody reads.
  auto running = net::netRedial();
  auto events = peer_node::peerNodeEvents();
  QThread::msleep(20);
  ports.shutdown();
  EXPECT_TRUE(ports.isShutDown());
  platform::bridge::ReplyPorts::post(1, frame, sizeof frame);
  QCoreApplication::processEvents();
}

TEST(RealCore, ExitWithCallsInFlight) {
  // Runs last in its process: the application object goes away while netRedial still waits
  // in the core; the exit routine stops the core before the receiving side is freed.
  testsupport::waitFor(Ambrel::init());
  auto running = net::netRedial();
  auto events = net::netEventStream();
  events->listen([](const NetEvent &) {});
}

} // namespace

int main(int argc, char **argv) {
  setenv("AMBREL_CORE_FAULTS", "36:delay:300", 1);
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
