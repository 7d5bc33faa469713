/*
 * Builds one clickable row per contact and reports a changed checkbox by its VLAD. The caller
 * keeps the selection: a click changes the box and calls the toggle action, and setSelected()
 * brings the caller's set back into the boxes. m_boxes pairs each VLAD with its box, which is how
 * setSelected() and box() reach them.
 */
#include "ContactPicker.h"

#include "ChatLayout.h"
#include "ui/Icons.h"
#include "ui/Style.h"
#include "ui/widgets/Avatar.h"

#include "ui/Palette.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace tallowmark {

namespace {

// A row toggles its box wherever it is clicked, as a list row does.
class PickRow : public QWidget {
public:
  PickRow(QCheckBox *box, QWidget *parent) : QWidget(parent), m_box(box) {
    setCursor(Qt::PointingHandCursor);
  }

protected:
  // A release outside the row, after dragging away, changes nothing. The box handles a click on
  // itself, so it is not toggled a second time here.
  void mouseReleaseEvent(QMouseEvent *e) override {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && m_box->isEnabled())
      m_box->toggle();
  }

private:
  QCheckBox *m_box;
};

QWidget *row(const Contact &c, bool checked, const ContactPicker::Toggle &toggle, QCheckBox **boxOut) {
  // Made without a parent because PickRow needs the box first; adding it to the row's layout below
  // hands it to the row.
  auto *box = new QCheckBox;
  auto *w = new PickRow(box, nullptr);
  w->setObjectName(QStringLiteral("pick-") + c.vladHex);
  auto *h = new QHBoxLayout(w);
  h->setContentsMargins(8, 6, 8, 6);
  h->setSpacing(12);
  const QString name = c.displayName();
  h->addWidget(new Avatar(Avatar::initialsFor(name), QColor::fromRgba(Avatar::accentFor(c.vladHex)), 20));

  auto *texts = new QVBoxLayout;
  texts->setSpacing(2);
  auto *titleRow = new QHBoxLayout;
  titleRow->setSpacing(4);
  auto *title = new QLabel(name);
  title->setTextFormat(Qt::PlainText);
  title->setObjectName(QStringLiteral("pickName"));
  titleRow->addWidget(title);
  if (c.trusted()) {
    auto *mark = new QLabel;
    mark->setObjectName(QStringLiteral("pickVerified"));
    mark->setPixmap(glyphIcon(IconKind::verified, Tone::accent, 16).pixmap(16, 16));
    mark->setToolTip(QStringLiteral("Verified"));
    titleRow->addWidget(mark);
  }
  titleRow->addStretch(1);
  texts->addLayout(titleRow);
  auto *sub = new QLabel(shortId(c.vladHex));
  sub->setTextFormat(Qt::PlainText);
  texts->addWidget(sub);
  h->addLayout(texts, 1);

  box->setObjectName(QStringLiteral("pickBox"));
  // Set before the connection below, so a contact that starts out selected does not call the
  // toggle action.
  box->setChecked(checked);
  const QString vlad = c.vladHex;
  // The new state is dropped: the action gets the VLAD alone. Both captures are copies, since c
  // refers to the caller's list.
  QObject::connect(box, &QCheckBox::toggled, w, [toggle, vlad](bool) { toggle(vlad); });
  h->addWidget(box);
  setTextRole(title, TextRole::body);
  setTextRole(sub, TextRole::mono, Tone::secondary);
  *boxOut = box;
  return w;
}

} // namespace

ContactPicker::ContactPicker(const QList<Contact> &contacts, const QSet<QString> &selected, Toggle toggle,
                             QWidget *parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("contactPicker"));
  auto *col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  for (const Contact &c : contacts) {
    QCheckBox *box = nullptr;
    col->addWidget(row(c, selected.contains(c.vladHex), toggle, &box));
    m_boxes.append({c.vladHex, box});
  }
}

void ContactPicker::setSelected(const QSet<QString> &selected) {
  for (const auto &[vlad, box] : m_boxes) {
    // Without the blocker, a box that changes here would report the caller's own change back to
    // it.
    const QSignalBlocker block(box);
    box->setChecked(selected.contains(vlad));
  }
}

QCheckBox *ContactPicker::box(const QString &vladHex) const {
  for (const auto &[vlad, box] : m_boxes)
    if (vlad == vladHex)
      return box;
  return nullptr;
}

} // namespace tallowmark
