// Every section walked with Tab, read as assistive technology reads it: each stop is a named
// control, and the walk reaches every section's controls.
#include "MainShellTestSupport.h"

#include <QAccessible>
#include <QApplication>
#include <QStringList>
#include <QWidget>

using namespace shelltest;
using namespace tallowmark;

namespace {

// Walks the focus through seven sections with simulated Tab presses and asks Qt's accessibility
// interface for the name and role of each widget reached. Problems are gathered as text across the
// sections and reported together at the end, so one run lists them all.
class MainShellKeyboard : public ShellFixture {};

QString describe(QWidget *w) {
  return QString::fromLatin1(w->metaObject()->className()) + QStringLiteral(" '") + w->objectName() +
         QStringLiteral("'");
}

TEST_F(MainShellKeyboard, EveryTabStopOfEverySectionIsANamedControl) {
  const IdentityRecord me = addIdentity(QStringLiteral("Ann"));
  addContact(me.id, QString(64, QLatin1Char('b')), QStringLiteral("Bob"));
  addMessage(me.id, QString(64, QLatin1Char('b')), QStringLiteral("Hello"));
  open();
  struct Section {
    const char *name;
    int key;
  };
  const Section sections[] = {{"Home", Qt::Key_1},        {"Messages", Qt::Key_2}, {"Sign-In", Qt::Key_3},
                              {"Sign Docs", Qt::Key_4},   {"Vault", Qt::Key_5},    {"Peers", Qt::Key_6},
                              {"Settings", Qt::Key_Comma}};
  QStringList faults;
  for (const Section &s : sections) {
    press(s.key, Qt::ControlModifier);
    runFor(50);
    QList<QWidget *> seen;
    // A section may already have placed the focus; Tab is pressed first just when nothing has it.
    if (!QApplication::focusWidget())
      press(Qt::Key_Tab);
    QWidget *w = QApplication::focusWidget();
    // The walk ends when focus comes back to a widget already seen in this section or is lost. The
    // limit of 120 stops a chain that does not close.
    for (int step = 0; step < 120 && w && !seen.contains(w); ++step) {
      seen << w;
      QAccessibleInterface *a11y = QAccessible::queryAccessibleInterface(w);
      // A widget without an accessibility interface gets an empty name and so counts as unnamed.
      const QString name = a11y ? a11y->text(QAccessible::Name).trimmed() : QString();
      if (name.isEmpty())
        faults << QString::fromLatin1(s.name) + QStringLiteral(": ") + describe(w);
      // Only a switch or a box reads as one.
      if (a11y && a11y->role() == QAccessible::CheckBox &&
          w->objectName() != QLatin1String("settingsSwitch") && !w->inherits("QCheckBox"))
        faults << QString::fromLatin1(s.name) + QStringLiteral(": ") + describe(w) +
                      QStringLiteral(" reads as a check box");
      press(Qt::Key_Tab);
      w = QApplication::focusWidget();
    }
  }
  // Widgets sharing a class and object name give identical lines within a section; one is enough.
  faults.removeDuplicates();
  EXPECT_TRUE(faults.isEmpty()) << "unnamed tab stops:\n" << faults.join(QLatin1Char('\n')).toStdString();
}

} // namespace
