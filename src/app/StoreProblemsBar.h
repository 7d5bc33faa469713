// How the window shows what the stores report. A store that cannot be read stays named on a bar
// above the window's content for as long as it is read-only; the reports no caller waits for are
// shown on the message bar one after another, each for the bar's time, so reports made before
// the window existed are all seen.
#pragma once

#include "platform/Timer.h"

#include <QObject>
#include <QStringList>
#include <QWidget>

#include <functional>

class QLabel;

namespace tallowmark {

class StoreProblemsBar : public QWidget {
  Q_OBJECT
public:
  explicit StoreProblemsBar(QWidget *parent = nullptr);
  ~StoreProblemsBar() override;
  QString text() const;

private:
  void present(const QStringList &texts);
  QLabel *m_label;
};

class StoreReportQueue : public QObject {
  Q_OBJECT
public:
  using Show = std::function<void(const QString &text)>;
  StoreReportQueue(Show show, int eachMs, QObject *parent = nullptr);
  void add(const QString &text);

private:
  void next();
  Show m_show;
  int m_eachMs;
  QStringList m_waiting;
  Timer m_timer;
};

} // namespace tallowmark
