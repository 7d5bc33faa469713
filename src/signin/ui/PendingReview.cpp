#include "PendingReview.h"

#include "base/store/StoreError.h"
#include "signin/ui/AuthorizeSheet.h"
#include "signin/ui/DocumentSigningExperimentPage.h"
#include "ui/ErrorSnack.h"
#include "ui/Navigator.h"
#include "ui/Page.h"

#include <QPointer>

namespace tallowmark {

namespace {

QCoro::Task<void> reviewSignIn(QWidget *context, PendingRequest *pending, QString folder) {
  QPointer<QWidget> alive(context);
  QPointer<PendingRequest> still(pending);
  const LoginRequest request = *pending->request();
  const std::optional<QString> source = pending->source();
  const quint64 ticket = pending->ticket();
  const AuthOutcome outcome = co_await showAuthorizeSheet(context, folder, request);
  if (!alive || !still)
    co_return;
  // A request pasted while the sheet was open stays pending for its own review.
  try {
    co_await still->finishSignIn(request, outcome, source, ticket);
  } catch (const StoreError &e) {
    // The sign-in went ahead; only its line in the history was refused (a history that cannot
    // be read, a full disk), and the user is told where the review was made.
    if (still)
      still->clear(ticket);
    if (alive)
      showErrorSnack(alive, e.userText());
  }
}

QCoro::Task<void> openDocumentSigning(QWidget *context, PendingRequest *pending) {
  Navigator *nav = Navigator::of(context);
  if (!nav)
    co_return;
  const quint64 ticket = pending->ticket();
  QPointer<PendingRequest> still(pending);
  // The page signs the request it was opened with; a later paste does not change it.
  auto done = [still, ticket] {
    if (still)
      still->clear(ticket);
  };
  auto *body = new DocumentSigningExperimentPage(pending->request(), std::move(done));
  co_await nav->push(new Page(QStringLiteral("Document signing"), body));
}

} // namespace

QCoro::Task<void> reviewPending(QWidget *context, PendingRequest *pending, std::optional<QString> folder) {
  if (!context || !pending || !pending->request())
    co_return;
  if (pending->request()->isSign()) {
    co_await openDocumentSigning(context, pending);
    co_return;
  }
  if (!folder)
    co_return;
  co_await reviewSignIn(context, pending, *folder);
}

} // namespace tallowmark
