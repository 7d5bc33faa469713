// Screen tests run headless with one application object for the whole binary.
#include "ui/Palette.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <gtest/gtest.h>

QColor g_backgroundBeforeFirstFrame;
QColor g_surfaceBeforeFirstFrame;

int main(int argc, char **argv) {
  // The main window loads the identities and stores on its own: keep them in a folder of this
  // process, never in the user's.
  QTemporaryDir home(QDir::tempPath() + QStringLiteral("/tallowmark-shell-XXXXXX"));
  for (const char *name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
    const QString dir = home.filePath(QString::fromLatin1(name).toLower());
    QDir().mkpath(dir);
    qputenv(name, QFile::encodeName(dir));
  }
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  // Read before any frame can switch the palette.
  g_backgroundBeforeFirstFrame = tallowmark::TmColors::background();
  g_surfaceBeforeFirstFrame = tallowmark::TmColors::surface();
  QApplication app(argc, argv);
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
