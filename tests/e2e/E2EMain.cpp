#include "XServer.h"

#include <QCoreApplication>
#include <QProcess>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

// The tests' own X server on a display it picks itself (so parallel runs cannot collide). It
// ends with the last client: the one kept open here for the run, or this process's death.
int runTestsOnOwnXServer(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  QProcess xvfb;
  std::unique_ptr<XServer> keeper;
  if (qEnvironmentVariableIsEmpty("TM_E2E_USE_DISPLAY")) {
    xvfb.start(QStringLiteral("Xvfb"),
               {"-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp", "-terminate"});
    if (!xvfb.waitForStarted(5000)) {
      std::fprintf(stderr, "Xvfb did not start\n");
      return 1;
    }
    QByteArray number;
    for (int i = 0; i < 100 && !number.contains('\n'); ++i) {
      xvfb.waitForReadyRead(100);
      number += xvfb.readAllStandardOutput();
    }
    qputenv("DISPLAY", ":" + number.trimmed());
    keeper = std::make_unique<XServer>();
  }
  const int rc = RUN_ALL_TESTS();
  keeper.reset();
  if (xvfb.state() != QProcess::NotRunning) {
    xvfb.kill();
    xvfb.waitForFinished(3000);
  }
  return rc;
}
