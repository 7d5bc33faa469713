// GoogleTest entry for tests that need a Qt event loop: replies, coroutines and timers run on it.
#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setOrganizationName(QStringLiteral("Tallowmark"));
  QCoreApplication::setApplicationName(QStringLiteral("Tallowmark"));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
