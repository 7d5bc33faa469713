/*
 * Builds the visual parts of the signing page and the question asked before its identity is
 * deleted. The badge and the card draw themselves and fetch their colours at each paint instead of
 * storing them. The delete button carries only its looks: the page connects the click, and its
 * handler awaits confirmDeleteRpIdentity() before removing anything.
 */
#include "ExperimentParts.h"

#include "ui/Dialog.h"
#include "ui/Icons.h"
#include "ui/Palette.h"
#include "ui/Style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace tallowmark {

namespace {

class PenBadge : public QWidget {
public:
  explicit PenBadge(QWidget *parent = nullptr) : QWidget(parent) { setFixedSize(48, 48); }

protected:
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(TmColors::accent());
    p.drawEllipse(QRectF(rect()));
    // The 24-pixel pen is centred in the 48-pixel badge: 12 + 24 + 12.
    paintIcon(p, IconKind::pen, QRectF(12, 12, 24, 24), toneColor(Tone::onAccent));
  }
};

} // namespace

ExperimentHeader::ExperimentHeader(QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("experimentHeader"));
  auto *row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 8);
  row->setSpacing(14);
  auto *words = new QVBoxLayout;
  words->setSpacing(2);
  auto *name = new QLabel(QStringLiteral("Tallowmark"));
  name->setObjectName(QStringLiteral("experimentBrand"));
  auto *kind = new QLabel(QStringLiteral("DOCUMENT SIGNING"));
  kind->setObjectName(QStringLiteral("experimentKind"));
  words->addWidget(name);
  words->addWidget(kind);
  // The badge stands to the left of the words, whose stretch of 1 gives them the remaining width.
  row->addWidget(new PenBadge);
  row->addLayout(words, 1);
  setTextRole(name, TextRole::headline);
  setTextRole(kind, TextRole::overline, Tone::accent);
}

ExperimentCard::ExperimentCard(QWidget *content, QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("experimentCard"));
  auto *col = new QVBoxLayout(this);
  col->setContentsMargins(18, 18, 18, 18);
  // The layout makes the card the parent of content, so the two are destroyed together.
  col->addWidget(content);
}

void ExperimentCard::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(TmColors::divider(), 1));
  p.setBrush(TmColors::surface());
  // A 1-pixel pen is centred on its path. Moving the path in by half a pixel keeps the whole
  // border inside: at a width of 300 it runs from 0.5 to 299.5 and the line covers 0 to 300.
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
}

DeleteRpIdentityButton::DeleteRpIdentityButton(QWidget *parent)
    : QPushButton(QStringLiteral("Delete this identity from this device"), parent) {
  setObjectName(QStringLiteral("signingDelete"));
  setFlat(true);
  setCursor(Qt::PointingHandCursor);
  setButtonKind(this, ButtonKind::dangerText);
  setIcon(glyphIcon(IconKind::deleteOutline, Tone::danger, 18));
}

QCoro::Task<bool> confirmDeleteRpIdentity(QWidget *context) {
  auto *dialog = new Dialog(QStringLiteral("Delete this identity from this device?"));
  dialog->setObjectName(QStringLiteral("deleteRpIdentityDialog"));
  auto *text =
      new QLabel(QStringLiteral("This erases the identity (keys + log) from this device. A new one is "
                                "created the next time you sign. It does not remove anything stored "
                                "on the website."));
  text->setWordWrap(true);
  setTextRole(text, TextRole::body, Tone::secondary);
  dialog->content()->addWidget(text);
  dialog->addAction(QStringLiteral("Cancel"), false);
  dialog->addAction(QStringLiteral("Delete"), true, Dialog::ActionRole::destructive);
  const QVariant answer = co_await dialog->open(context);
  // Only a bool holding true means yes. An empty answer or one of another type counts as no, even
  // an int 1 that toBool() would convert.
  co_return answer.typeId() == QMetaType::Bool &&answer.toBool();
}

} // namespace tallowmark
