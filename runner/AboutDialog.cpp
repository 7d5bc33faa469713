/*
 * Builds the About box as a centred column, an icon above three lines of text, with a single Close
 * action below. The text lines share one helper that fixes their format and alignment, and the
 * parts carry object names by which they can be looked up.
 */
#include "AboutDialog.h"

#include "ui/Icons.h"
#include "ui/Style.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tallowmark::host {

namespace {

QLabel *line(const QString &text, TextRole role, Tone tone, const QString &name, QWidget *parent) {
  auto *label = new QLabel(text, parent);
  label->setObjectName(name);
  // QLabel guesses the format by default, and text that looks like HTML would be rendered as
  // markup.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignHCenter);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  setTextRole(label, role, tone);
  return label;
}

} // namespace

AboutDialog::AboutDialog(const QString &version, long long buildNumber, QWidget *parent)
    : Dialog(QString(), parent) {
  setObjectName(QStringLiteral("aboutDialog"));
  setWindowTitle(QStringLiteral("About Tallowmark"));
  auto *mark = new IconView(IconKind::key, 48, Tone::accent, this);
  mark->setObjectName(QStringLiteral("aboutMark"));
  content()->addWidget(mark, 0, Qt::AlignHCenter);
  content()->addWidget(line(QStringLiteral("Tallowmark"), TextRole::headline, Tone::primary,
                            QStringLiteral("aboutName"), this));
  // Version "1.4.0" with build 27 reads "1.4.0+27"; the label is selectable, so it can be copied.
  const QString full = version + QLatin1Char('+') + QString::number(buildNumber);
  content()->addWidget(line(QStringLiteral("Version ") + full, TextRole::body, Tone::secondary,
                            QStringLiteral("aboutVersion"), this));
  content()->addWidget(
      line(QStringLiteral("Your identities, sign-ins, signatures, passwords and chats, kept on "
                          "this computer."),
           TextRole::caption, Tone::secondary, QStringLiteral("aboutFacts"), this));
  addAction(QStringLiteral("Close"), QVariant(), ActionRole::primary)
      ->setObjectName(QStringLiteral("aboutClose"));
}

} // namespace tallowmark::host
