// Pairing a browser: paste the extension's code, compare the digits, name it, pair.
#pragma once

#include "fill/FillService.h"
#include "identity/IdentityRecord.h"
#include "ui/Page.h"

#include <QPointer>
#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace tallowmark {

class ResultBanner;

class PairBrowserPage : public Page {
  Q_OBJECT
public:
  // Codes longer than this are refused before the core reads them.
  static constexpr qsizetype kMaxCodeBytes = 4096;

  explicit PairBrowserPage(fill::FillService &service, QWidget *parent = nullptr);

  bool hasOffer() const { return m_offer.has_value(); }
  std::optional<QString> sas() const { return m_sas; }
  std::optional<QString> error() const { return m_error; }
  std::optional<IdentityRecord> identity() const { return m_identity; }
  bool chooserShown() const { return m_chooserShown; }
  bool parsing() const { return m_parsing; }

  void initIdentity();
  QCoro::Task<void> parse();
  QCoro::Task<void> pasteAndParse();
  QCoro::Task<void> pair();
  void back();
  QCoro::Task<void> chooseIdentity(QString identityId);

  // "123 456": the first three characters, a space, the rest.
  static QString splitSas(const QString &sas);

  // The screen that shows the success message once this page has closed (else the one below).
  void setOpener(QWidget *opener) { m_opener = opener; }

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  QCoro::Task<void> computeSas();
  void setError(std::optional<QString> error);
  void refresh();

  fill::FillService &m_service;
  QPointer<QWidget> m_opener;
  std::optional<ambrel::ParsedOffer> m_offer;
  std::optional<QString> m_sas;
  std::optional<QString> m_error;
  std::optional<IdentityRecord> m_identity;
  bool m_parsing = false;
  bool m_pairing = false;
  bool m_chooserShown = false;
  quint64 m_sasRound = 0;

  QWidget *m_step1;
  QWidget *m_step2;
  QPlainTextEdit *m_code;
  QPushButton *m_paste;
  QPushButton *m_continue;
  QLabel *m_browser;
  QLabel *m_relay;
  QLabel *m_sasLabel;
  QLineEdit *m_name;
  QWidget *m_chooserBox;
  QComboBox *m_chooser;
  QPushButton *m_back;
  QPushButton *m_pair;
  ResultBanner *m_banner;
};

} // namespace tallowmark
