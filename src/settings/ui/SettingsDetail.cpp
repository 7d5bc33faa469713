#include "SettingsDetail.h"

#include "SettingsPages.h"

#include "settings/SettingsController.h"
#include "ui/MessageBarHost.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <optional>

namespace tallowmark {

namespace {

// A focused widget is found again in a rebuilt page by its name and its parent's name (a row's
// switch is named like every other switch; its row is not).
struct FocusKey {
  QString name;
  QString parentName;
};

std::optional<FocusKey> focusKeyIn(QWidget *page) {
  QWidget *f = QApplication::focusWidget();
  if (!page || !f || !page->isAncestorOf(f) || f->objectName().isEmpty())
    return std::nullopt;
  return FocusKey{f->objectName(), f->parentWidget() ? f->parentWidget()->objectName() : QString()};
}

void restoreFocus(QWidget *page, const FocusKey &key) {
  for (QWidget *w : page->findChildren<QWidget *>(key.name)) {
    const QString parentName = w->parentWidget() ? w->parentWidget()->objectName() : QString();
    if (parentName == key.parentName && w->focusPolicy() != Qt::NoFocus) {
      w->setFocus(Qt::OtherFocusReason);
      return;
    }
  }
}

} // namespace

SettingsDetail::SettingsDetail(SettingsSection section, QWidget *parent)
    : QWidget(parent), m_section(section) {
  setObjectName(QStringLiteral("settingsDetail"));
  m_layout = new QVBoxLayout(this);
  m_layout->setContentsMargins(0, 0, 0, 0);
  new MessageBarHost(this);
  connect(&SettingsController::instance(), &SettingsController::changed, this,
          [this](const SettingsFields &fields) {
            if (!fields.isEmpty())
              scheduleRebuild();
          });
  rebuild();
}

void SettingsDetail::setSection(SettingsSection section) {
  if (section == m_section && m_page)
    return;
  m_section = section;
  rebuild();
}

void SettingsDetail::scheduleRebuild() {
  // A change usually comes from a row of the page itself: build anew once its handler is done.
  if (m_pending)
    return;
  m_pending = true;
  QPointer<SettingsDetail> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self && self->m_pending)
      self->rebuild();
  });
}

void SettingsDetail::rebuild() {
  m_pending = false;
  int scroll = 0;
  const bool same = m_page && m_page->property("section").toInt() == static_cast<int>(m_section);
  if (same)
    if (auto *area = qobject_cast<QScrollArea *>(m_page))
      scroll = area->verticalScrollBar()->value();
  // Keyboard users keep their place when a change of their own rebuilds the page.
  const std::optional<FocusKey> focus = same ? focusKeyIn(m_page) : std::nullopt;
  QWidget *page = buildSettingsPage(m_section, this);
  page->setProperty("section", static_cast<int>(m_section));
  if (m_page) {
    m_layout->removeWidget(m_page);
    m_page->hide();
    m_page->deleteLater();
  }
  m_page = page;
  m_layout->addWidget(page);
  if (focus) {
    page->show();
    restoreFocus(page, *focus);
  }
  if (auto *area = qobject_cast<QScrollArea *>(page); area && same) {
    QPointer<QScrollArea> weak(area);
    QTimer::singleShot(0, area, [weak, scroll] {
      if (weak)
        weak->verticalScrollBar()->setValue(scroll);
    });
  }
  if (auto *host = MessageBarHost::of(this))
    host->raise();
}

} // namespace tallowmark
