/*
 * Shows store trouble in two ways: a bar that stands as long as its list of texts is not empty,
 * and a queue that releases single reports at a fixed pace.
 */
#include "StoreProblemsBar.h"

#include "base/store/StoreError.h"
#include "ui/Style.h"

#include <QHBoxLayout>
#include <QLabel>

namespace tallowmark {

StoreProblemsBar::StoreProblemsBar(QWidget *parent) : QWidget(parent), m_label(new QLabel(this)) {
  setObjectName(QStringLiteral("storeProblemsBar"));
  setSurface(this, SurfaceRole::warningStrip);
  m_label->setObjectName(QStringLiteral("storeProblemsText"));
  m_label->setTextFormat(Qt::PlainText);
  m_label->setWordWrap(true);
  setTextRole(m_label, TextRole::body);
  auto *layout = new QHBoxLayout(this);
  layout->setContentsMargins(16, 10, 16, 10);
  layout->addWidget(m_label, 1);
  hide();
  // Registered last, so that a call finds the label ready and is not undone by hide().
  StoreProblems::instance().setReadOnlyPresenter([this](const QStringList &texts) { present(texts); });
}

StoreProblemsBar::~StoreProblemsBar() {
  // The presenter captures this object and must not outlive it.
  StoreProblems::instance().setReadOnlyPresenter(nullptr);
}

QString StoreProblemsBar::text() const {
  return isHidden() ? QString() : m_label->text();
}

void StoreProblemsBar::present(const QStringList &texts) {
  m_label->setText(texts.join(QLatin1Char('\n')));
  setAccessibleName(texts.join(QLatin1Char(' ')));
  setVisible(!texts.isEmpty());
}

StoreReportQueue::StoreReportQueue(Show show, int eachMs, QObject *parent)
    : QObject(parent), m_show(std::move(show)), m_eachMs(eachMs) {}

void StoreReportQueue::add(const QString &text) {
  m_waiting.append(text);
  if (!m_timer.isActive())
    next();
}

void StoreReportQueue::next() {
  if (m_waiting.isEmpty()) {
    m_timer.stop();
    return;
  }
  m_show(m_waiting.takeFirst());
  // Armed after the last text too, so a newcomer waits its turn. With 4000 ms and two texts added
  // together, they show at 0 and 4000, and the timer stops at 8000.
  m_timer.startOnce(m_eachMs, [this] { next(); });
}

} // namespace tallowmark
