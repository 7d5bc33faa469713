/*
 * Shows signing events and an identity's provenance log in one scrolling column, together with the
 * pending request. The members hold the state and build() turns them into a completely new body,
 * so a change to that state becomes visible through a rebuild. load() reads the log asynchronously
 * and builds twice, first with a spinner and then with the entries or the failure. A change in the
 * activity store rebuilds without reading the log, while the reload button, F5 and a different
 * folder start a new read. A counter keeps overlapping reads from overwriting each other.
 */
#include "SignTabView.h"

#include "HistoryParts.h"
#include "HistoryTile.h"
#include "RequestIngestPage.h"
#include "activity/ActivityStore.h"
#include "base/TimeLabels.h"
#include "signin/HistoryLabels.h"
#include "signin/SigningLog.h"
#include "ui/DetailsDialog.h"
#include "ui/Palette.h"
#include "ui/Style.h"
#include "ui/Theme.h"
#include "ui/widgets/BusyIndicator.h"
#include "ui/widgets/EmptyState.h"
#include "ui/widgets/ResultBanner.h"
#include "ui/widgets/SectionLabel.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace tallowmark {

namespace {
IconKind signKindIcon(SignKind k) {
  switch (k) {
  case SignKind::document:
    return IconKind::document;
  case SignKind::email:
    return IconKind::mail;
  case SignKind::entry:
    return IconKind::pen;
  case SignKind::payment:
    return IconKind::payment;
  }
  // Reached just for a value outside the enumerators; it keeps the function returning an icon on
  // every path.
  return IconKind::pen;
}

// A section label with an optional button at its end.
QWidget *header(const QString &text, QWidget *button = nullptr) {
  auto *row = new QWidget;
  auto *layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new SectionLabel(text), 1);
  if (button)
    layout->addWidget(button);
  return row;
}
} // namespace

SignTabView::SignTabView(QString folder, std::optional<LoginRequest> pending, std::function<void()> onReview,
                         std::function<void()> onPaste, QWidget *parent)
    : QScrollArea(parent), m_folder(std::move(folder)), m_pending(std::move(pending)),
      m_onReview(std::move(onReview)), m_onPaste(std::move(onPaste)) {
  setScrollsWithFocus(this);
  setObjectName(QStringLiteral("signTabView"));
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  viewport()->setAutoFillBackground(false);
  // The store is a shared instance that doesn't belong to this view, so the connection is kept and
  // cut in the destructor.
  m_activity = connect(&ActivityStore::instance(), &ActivityStore::changed, this, &SignTabView::build);
  build();
  load();
}

SignTabView::~SignTabView() {
  // Cut here rather than left to the QObject base, whose destructor runs after this class's
  // members are gone; a change signalled in between would otherwise call build() on them.
  disconnect(m_activity);
}

void SignTabView::setInputs(const QString &folder, std::optional<LoginRequest> pending) {
  // Compared before m_folder is overwritten. With the same folder the entries already read stay
  // valid, and a rebuild is enough to show the new pending request.
  const bool otherFolder = folder != m_folder;
  m_folder = folder;
  m_pending = std::move(pending);
  if (otherFolder)
    load();
  else
    build();
}

// The task is not awaited by the callers in this class: it runs at once up to the read and resumes
// later by itself. The view may be destroyed in the meantime, hence the guarded pointer.
QCoro::Task<void> SignTabView::load() {
  QPointer<SignTabView> self(this);
  // Only the newest read counts: one for a folder shown before may answer after it.
  const quint64 seq = ++m_readSeq;
  m_loading = true;
  m_error.reset();
  build();
  // A copy in the coroutine's own frame, so setInputs() can change m_folder while the read is
  // still running.
  const QString folder = m_folder;
  QList<ambrel::PlogEntry> entries;
  std::optional<QString> failure;
  try {
    entries = co_await signingLogEntries(folder);
  } catch (const std::exception &e) {
    failure = plogReadFailureText(e);
  }
  // The pointer is tested first because m_readSeq belongs to the view. If read 1 is still running
  // when read 2 starts, the counter is 2 and the answer to read 1 is dropped, failure included;
  // m_loading then stays set until read 2 answers.
  if (!self || seq != m_readSeq)
    co_return;
  // A failed read also clears the entries of the previous one, so old entries are not shown next
  // to the error.
  m_entries = failure ? QList<ambrel::PlogEntry>() : entries;
  m_error = failure;
  m_loading = false;
  build();
}

void SignTabView::keyPressEvent(QKeyEvent *e) {
  // F5 with a modifier held is passed on to the scroll area.
  if (e->key() == Qt::Key_F5 && e->modifiers() == Qt::NoModifier) {
    load();
    return;
  }
  QScrollArea::keyPressEvent(e);
}

void SignTabView::build() {
  auto *body = new QWidget;
  auto *col = history::column(body, m_pending, m_onReview);
  const QList<SignEvent> events = ActivityStore::instance().sign();
  // The states are tried in order: loading hides the signatures as well as the log, and the empty
  // state needs a successful read with no entries and no events. A failed read therefore goes to
  // the last branch, where the error and the reload button are shown.
  if (m_loading) {
    auto *spinner = new BusyIndicator(32, Tone::accent);
    spinner->setObjectName(QStringLiteral("signLoading"));
    col->addSpacing(48);
    col->addWidget(spinner, 0, Qt::AlignHCenter);
  } else if (!m_error && m_entries.isEmpty() && events.isEmpty()) {
    col->addWidget(
        history::emptyState(IconKind::pen, QStringLiteral("Nothing signed yet"),
                            QStringLiteral("Documents and sign-ins you approve, and your identity's "
                                           "provenance log, appear here."),
                            [this] {
                              // Calling an empty std::function throws, so a view created without a
                              // paste callback just ignores the click.
                              if (m_onPaste)
                                m_onPaste();
                            }));
  } else {
    if (!events.isEmpty()) {
      col->addWidget(header(QStringLiteral("Signatures")));
      for (const SignEvent &e : events) {
        HistoryTile::Look look;
        look.icon = signKindIcon(e.kind);
        look.color = [] { return TmColors::accent(); };
        look.tint = 0.16;
        look.title = e.title;
        // Without a subtitle of its own the event shows its kind there, and the details row below
        // is left out.
        look.subtitle = e.subtitle ? *e.subtitle : signKindLabel(e.kind);
        look.trailingBelow = fmtListTime(e.time);
        QList<DetailRow> rows{{QStringLiteral("Kind"), signKindLabel(e.kind)}};
        if (e.subtitle)
          rows.append({QStringLiteral("Details"), *e.subtitle});
        rows.append({QStringLiteral("Signed"), fmtDay(e.time) + QStringLiteral(" · ") + fmtClock(e.time)});
        auto *tile = history::detailsTile(look, this, e.title, rows);
        tile->setObjectName(QStringLiteral("signEventTile"));
        col->addWidget(tile);
      }
    }
    auto *reload = new QToolButton;
    reload->setObjectName(QStringLiteral("reloadPlog"));
    reload->setToolTip(QStringLiteral("Reload provenance log"));
    reload->setAccessibleName(QStringLiteral("Reload provenance log"));
    reload->setAutoRaise(true);
    reload->setIcon(glyphIcon(IconKind::refresh, Tone::secondary, 20));
    connect(reload, &QToolButton::clicked, this, [this] { load(); });
    col->addWidget(header(QStringLiteral("Provenance log"), reload));
    // The error is tested before the list, since a failed read leaves the list empty and would
    // otherwise be reported as "No entries yet."
    if (m_error) {
      auto *banner =
          new ResultBanner(ResultKind::error, *m_error, QStringLiteral("Couldn't load the provenance log"));
      banner->setObjectName(QStringLiteral("plogError"));
      col->addWidget(banner);
    } else if (!m_entries.isEmpty()) {
      for (const ambrel::PlogEntry &e : m_entries) {
        HistoryTile::Look look;
        // The entry with sequence number 0 starts the log and gets the flag; later ones get the
        // link.
        look.icon = e.seq == 0 ? IconKind::flag : IconKind::link;
        look.color = [] { return TmColors::accent(); };
        look.tint = 0.16;
        look.title = plogEntryTitle(e);
        look.subtitle = plogEntrySubtitle(e);
        look.monoSubtitle = true;
        look.chevron = true;
        QList<DetailRow> rows{{QStringLiteral("Sequence"), QString::number(e.seq)}};
        // Rows without content are left out, so an entry with neither key nor value shows just its
        // sequence number and CID.
        if (!e.key.isEmpty())
          rows.append({QStringLiteral("Key"), e.key, true});
        rows.append({QStringLiteral("CID"), e.cid, true});
        const QString value = plogValueText(e);
        // A value that is not text gets the same row flag as the key and the CID; a text value
        // does not.
        if (!value.isEmpty())
          rows.append({QStringLiteral("Value"), value, !e.valueIsText});
        auto *tile = history::detailsTile(look, this, plogEntryDialogTitle(e), rows);
        tile->setObjectName(QStringLiteral("plogEntryTile"));
        col->addWidget(tile);
      }
    } else {
      auto *none = new QLabel(QStringLiteral("No entries yet."));
      none->setObjectName(QStringLiteral("plogNone"));
      setTextRole(none, TextRole::caption, Tone::secondary);
      col->addWidget(none);
    }
  }
  // The stretch takes up the spare height, so a short list stays at the top of the view.
  col->addStretch(1);
  history::replaceBody(this, body);
}

} // namespace tallowmark
