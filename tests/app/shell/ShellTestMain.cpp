// Screen tests run headless with one application object for the whole binary.
#include "ui/Palette.h"

#include <QApplication>
#include <QStyleFactory>
#include <gtest/gtest.h>

QColor g_backgroundBeforeFirstFrame;
QColor g_surfaceBeforeFirstFrame;

int main(int argc, char **argv) {
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  // Read before any frame can switch the palette.
  g_backgroundBeforeFirstFrame = tallowmark::TmColors::background();
  g_surfaceBeforeFirstFrame = tallowmark::TmColors::surface();
  QApplication app(argc, argv);
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
