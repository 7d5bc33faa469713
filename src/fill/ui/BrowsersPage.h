// Settings → Browsers: the vault identity, "Pair a browser", how sign-ins are confirmed and every
// paired browser. Rebuilt whenever the fill service or the vault's registry changes.
#pragma once

#include <QMetaObject>
#include <QWidget>

#include <qcoro/qcorotask.h>

namespace tallowmark {

class BrowsersPage : public QWidget {
  Q_OBJECT
public:
  explicit BrowsersPage(QWidget *parent = nullptr);

  QCoro::Task<void> openPairing();

private:
  void follow();
  void rebuild();

  QWidget *m_content = nullptr;
  QMetaObject::Connection m_registryConnection;
  bool m_rebuildQueued = false;
};

// How a fill request is confirmed: tapping or typing the browser's code.
class CodeEntrySetting : public QWidget {
  Q_OBJECT
public:
  explicit CodeEntrySetting(QWidget *parent = nullptr);

private:
  void rebuild();
  QWidget *m_content = nullptr;
};

} // namespace tallowmark
