// GoogleTest entry of the messaging tests: coroutines and timers need an event loop.
#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setOrganizationName(QStringLiteral("Tallowmark"));
  QCoreApplication::setApplicationName(QStringLiteral("Tallowmark"));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
