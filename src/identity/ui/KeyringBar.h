// A bar that tells, wherever keys are needed, that the keyring cannot give Tallowmark's key
// (its item is gone, or it stayed locked), with "Try again". Hidden while the key is usable.
#pragma once

#include <QString>
#include <QWidget>

class QPushButton;

namespace tallowmark {

class ResultBanner;

class KeyringBar : public QWidget {
  Q_OBJECT
public:
  // consequence: what the screen cannot do meanwhile, after the keyring's words; may be empty.
  explicit KeyringBar(QString consequence, QWidget *parent = nullptr);

  QString message() const;

private:
  void refresh();
  void retry();

  QString m_consequence;
  ResultBanner *m_banner;
  QPushButton *m_retry;
  bool m_asking = false;
};

} // namespace tallowmark
