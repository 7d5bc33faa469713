// The Sign Docs section: the pending signing request on top, the signing history, and the
// provenance log of the active identity read from the core.
#pragma once

#include "signin/LoginRequest.h"
#include "signin/SigningLog.h"

#include <QScrollArea>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace tallowmark {

class SignTabView : public QScrollArea {
  Q_OBJECT
public:
  SignTabView(QString folder, std::optional<LoginRequest> pending, std::function<void()> onReview,
              std::function<void()> onPaste, QWidget *parent = nullptr);
  ~SignTabView() override;

  // Another folder reads the log again; a read still running for the old one is dropped.
  void setInputs(const QString &folder, std::optional<LoginRequest> pending);
  // Reads the log again (the reload button and F5).
  QCoro::Task<void> load();

  bool loading() const { return m_loading; }
  const std::optional<QString> &error() const { return m_error; }
  const QList<ambrel::PlogEntry> &entries() const { return m_entries; }

protected:
  void keyPressEvent(QKeyEvent *e) override;

private:
  void build();

  QString m_folder;
  std::optional<LoginRequest> m_pending;
  std::function<void()> m_onReview;
  std::function<void()> m_onPaste;
  QList<ambrel::PlogEntry> m_entries;
  bool m_loading = true;
  std::optional<QString> m_error;
  quint64 m_readSeq = 0;
  QMetaObject::Connection m_activity;
};

} // namespace tallowmark
