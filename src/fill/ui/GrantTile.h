// One paired browser on the Browsers page: its name, status, where it talks and what it was last
// used for, with the actions its status allows.
#pragma once

#include "fill/BrowserGrant.h"

#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

namespace tallowmark {

namespace fill {
class BrowserRegistry;
}

class GrantTile : public QWidget {
  Q_OBJECT
public:
  // context shows the confirmations; it outlives the tile, which is rebuilt after every change.
  GrantTile(fill::BrowserGrant grant, fill::BrowserRegistry &registry, QWidget *context,
            QWidget *parent = nullptr);

  static QString statusLabel(fill::GrantStatus status);
  static QColor statusColor(fill::GrantStatus status);
  // "<browser> · <relay host> · never used" or "… · last used <time>".
  static QString detailLine(const fill::BrowserGrant &grant);

  QCoro::Task<void> rename();
  QCoro::Task<void> resume();
  QCoro::Task<void> revoke();
  QCoro::Task<void> remove();

private:
  fill::BrowserGrant m_grant;
  fill::BrowserRegistry &m_registry;
  QPointer<QWidget> m_context;
};

} // namespace tallowmark
