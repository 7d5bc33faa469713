// The window and a dialog on a scaled screen (the platform's screen comes from the test's
// configuration): both inside the available area.
#include "HostEngine.h"
#include "MainHostWindow.h"
#include "PluginRegistry.h"

#include "ui/Dialog.h"

#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

using namespace tallowmark;
using namespace tallowmark::host;

TEST(RunnerWindowFit, TheWindowAndADialogStayOnTheScreen) {
  PluginRegistry::instance().resetForTesting();
  HostEngine engine({});
  MainHostWindow window;
  window.setUp(engine);
  window.show();
  QApplication::processEvents();
  const QRect avail = window.screen()->availableGeometry();
  // Stops the test on a larger screen, where the window would fit without being shrunk and the
  // checks would prove nothing.
  ASSERT_LT(avail.height(), 820) << "the screen must be smaller than the window's content size";
  EXPECT_TRUE(avail.contains(window.frameGeometry()))
      << "window " << window.frameGeometry().width() << "x" << window.frameGeometry().height();

  auto *dialog = new Dialog(QStringLiteral("Rotate keys?"));
  // Forty repeats with word wrap make the label's natural height large, so the dialog has to limit
  // itself to stay on the screen.
  auto *text =
      new QLabel(QString(QStringLiteral("A long explanation that wraps over many lines. ")).repeated(40));
  text->setWordWrap(true);
  dialog->content()->addWidget(text);
  dialog->addAction(QStringLiteral("Cancel"), false);
  // The task is kept, not awaited here, because it ends with the dialog's answer and the geometry
  // is checked while the dialog is open.
  auto answer = dialog->open(&window);
  QApplication::processEvents();
  EXPECT_TRUE(avail.contains(dialog->frameGeometry()))
      << "dialog at " << dialog->frameGeometry().y() << ", " << dialog->frameGeometry().height() << " high";
  // Must come before the wait: nobody presses a button here, so waiting first would block forever.
  dialog->finish(false);
  QCoro::waitFor(answer);
}
