// The page on which a website's request is pasted, and the card of a request waiting for
// review.
#pragma once

#include "signin/RequestIngest.h"
#include "ui/Dialog.h"
#include "ui/MessageBarHost.h"
#include "ui/Navigator.h"
#include "ui/Page.h"
#include "ui/Style.h"

#include <QIcon>
#include <QMetaType>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QPlainTextEdit;
class QPushButton;

namespace tallowmark {

class IconView;
class ResultBanner;

// How the page hands its request through the navigator.
struct AcceptedRequest {
  std::optional<LoginRequest> request;
};

// Pushes the page on the context's navigator; the accepted request, or none when left.
QCoro::Task<std::optional<LoginRequest>> obtainRequest(QWidget *context,
                                                       RequestPurpose purpose = RequestPurpose::any);

struct RequestIngestAction {
  QIcon icon;
  QString label;
};
// The icon and label of every control that opens the page; the icon in the tone of the button's
// text.
RequestIngestAction requestIngestAction(Tone tone = Tone::accent);

class RequestIngestPage : public Page {
  Q_OBJECT
public:
  explicit RequestIngestPage(RequestPurpose purpose, QWidget *parent = nullptr);

  RequestPurpose purpose() const { return m_purpose; }
  const std::optional<LoginRequest> &request() const { return m_reading.request; }
  const std::optional<QString> &error() const { return m_reading.error; }
  bool accepted() const { return m_accepted; }
  QPlainTextEdit *field() const { return m_field; }

  void pasteFromClipboard();
  // Closes the page with the request; nothing without one or when already closing.
  void review();

protected:
  void showEvent(QShowEvent *e) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  void onPasteChanged();
  void refresh();

  RequestPurpose m_purpose;
  IngestReading m_reading;
  bool m_accepted = false;
  QPlainTextEdit *m_field;
  QPushButton *m_review;
  ResultBanner *m_errorBanner;
  ResultBanner *m_infoBanner;
};

// The card announcing a request waiting for review, with the button that starts it.
class PendingRequestBanner : public QWidget {
  Q_OBJECT
public:
  PendingRequestBanner(const LoginRequest &request, std::function<void()> onReview,
                       QWidget *parent = nullptr);

protected:
  void paintEvent(QPaintEvent *) override;
};

} // namespace tallowmark

Q_DECLARE_METATYPE(tallowmark::AcceptedRequest)
