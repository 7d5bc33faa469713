// The account the screens show, told the transport's connection and each check's outcome.
#include "messaging/ConnectionStatus.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <optional>

namespace connectionstatustest {

using namespace tallowmark;

// Feeds connection and check reports to a ConnectionStatus and compares the state it shows: a
// failed check turns connected into offline but leaves connecting as it is. The table test starts
// each case afresh; the signal test keeps one object, so its counts add up step by step.
struct Shown {
  const char *name;
  ConnState connection;
  std::optional<bool> lastCheckReached;
  ConnState state;
  bool failing;
};

TEST(ConnectionStatusTest, NeverConnectedWhileTheLastCheckFailed) {
  const Shown cases[] = {
      {"connected, nothing checked", ConnState::connected, std::nullopt, ConnState::connected, false},
      {"connected, check reached", ConnState::connected, true, ConnState::connected, false},
      {"connected, check failed", ConnState::connected, false, ConnState::offline, true},
      {"connecting, check failed", ConnState::connecting, false, ConnState::connecting, true},
      {"offline, check reached", ConnState::offline, true, ConnState::offline, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionStatus status;
    status.connectionChanged(c.connection);
    // An empty optional means no check has finished yet, which differs from a check that failed.
    if (c.lastCheckReached)
      status.checkFinished(*c.lastCheckReached);
    EXPECT_EQ(status.state(), c.state);
    EXPECT_EQ(status.checkFailing(), c.failing);
  }
}

// Screens redraw on `changed`: once for each change they can see, never for a repeat.
TEST(ConnectionStatusTest, AnnouncesOnlyWhatTheScreensCanSee) {
  ConnectionStatus status;
  QSignalSpy changed(&status, &ConnectionStatus::changed);
  status.connectionChanged(ConnState::connected);
  EXPECT_EQ(changed.count(), 1);
  status.connectionChanged(ConnState::connected);
  // A first successful check alters neither state nor failing flag, so the count stays at 1.
  status.checkFinished(true);
  EXPECT_EQ(changed.count(), 1);
  status.checkFinished(false);
  EXPECT_EQ(changed.count(), 2);
  EXPECT_EQ(status.state(), ConnState::offline);
  // Dropping the failed check uncovers the connection reported earlier: offline returns to
  // connected without another connectionChanged.
  status.forgetCheck();
  EXPECT_EQ(changed.count(), 3);
  EXPECT_EQ(status.state(), ConnState::connected);
}

} // namespace connectionstatustest
