/*
 * Builds the card for one browser grant and carries out the user's actions on it through the
 * registry. The constructor picks the label, note and buttons once from the grant's status; no
 * code here updates them afterwards, so a change shows when the page builds a new tile. The
 * actions are coroutines that copy what they need out of the members, wait for the registry and,
 * on failure, show a snack on the context widget if it still exists.
 */
#include "fill/ui/GrantTile.h"

#include "base/ErrorText.h"
#include "fill/BrowserRegistry.h"
#include "fill/UriParser.h"
#include "fill/VaultEntry.h"

#include "base/TextHelpers.h"
#include "base/TimeLabels.h"
#include "lock/ConfirmActionAuth.h"
#include "ui/Dialog.h"
#include "ui/ErrorSnack.h"
#include "ui/Icons.h"
#include "ui/MessageBarHost.h"
#include "ui/Palette.h"
#include "ui/Style.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>

namespace tallowmark {

using fill::GrantStatus;

namespace {

QPushButton *actionButton(const QString &text, const QString &name, bool danger) {
  auto *b = makeButton(text, danger ? ButtonKind::dangerText : ButtonKind::text);
  b->setObjectName(name);
  return b;
}

// Plain text is set explicitly because QLabel otherwise guesses the format from the content: a
// browser named "<b>x</b>" would then show as a bold x.
QLabel *roleLabel(const QString &text, const QString &name, TextRole role, Tone tone) {
  auto *label = new QLabel(text);
  label->setObjectName(name);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  setTextRole(label, role, tone);
  return label;
}

// The switch has no default, so a compiler with switch warnings on points here when a status is
// added. Suspended and needsRepair share a tone and differ by their label and note.
Tone statusTone(GrantStatus status) {
  switch (status) {
  case GrantStatus::active:
    return Tone::online;
  case GrantStatus::suspended:
  case GrantStatus::needsRepair:
    return Tone::warning;
  case GrantStatus::revoked:
    return Tone::danger;
  }
  // Reached by a value outside the enumerators, such as an integer cast to the enum.
  return Tone::secondary;
}

} // namespace

QString GrantTile::statusLabel(GrantStatus status) {
  switch (status) {
  case GrantStatus::active:
    return QStringLiteral("Active");
  case GrantStatus::suspended:
    return QStringLiteral("Paused");
  case GrantStatus::revoked:
    return QStringLiteral("Revoked");
  case GrantStatus::needsRepair:
    return QStringLiteral("Needs re-pair");
  }
  return {};
}

// Goes through statusTone, as the tile's own status label does, so both take the same tone for a
// status.
QColor GrantTile::statusColor(GrantStatus status) {
  return toneColor(statusTone(status));
}

QString GrantTile::detailLine(const fill::BrowserGrant &grant) {
  const QString browser = fill::plainText(grant.browser);
  const std::optional<fill::ParsedUri> uri = fill::parseUri(grant.relay);
  // An address that doesn't parse, or parses without a host, is shown whole, so this part of the
  // line still tells where the browser talks.
  const QString host = uri && !uri->host.isEmpty() ? fill::decodedHost(uri->host) : grant.relay;
  // lastUsedAt counts seconds since the epoch, not milliseconds; an absent value means no use yet.
  const QString used = grant.lastUsedAt ? QStringLiteral("last used ") +
                                              fmtListTime(QDateTime::fromSecsSinceEpoch(*grant.lastUsedAt))
                                        : QStringLiteral("never used");
  const QString dot = QStringLiteral(" · ");
  // The fallback is tested after plainText, so a name that it reduces to nothing also becomes
  // "Browser". A grant with an empty name, relay host relay.example and no use gives "Browser ·
  // relay.example · never used".
  return (browser.isEmpty() ? QStringLiteral("Browser") : browser) + dot + fill::plainText(host) + dot + used;
}

GrantTile::GrantTile(fill::BrowserGrant grant, fill::BrowserRegistry &registry, QWidget *context,
                     QWidget *parent)
    : QWidget(parent), m_grant(std::move(grant)), m_registry(registry), m_context(context) {
  // The grant parameter has been moved from by now, so the body reads m_grant. The id ends the
  // object names below, which keeps the widgets of several tiles apart.
  const QString id = m_grant.grantId;
  setObjectName(QStringLiteral("browserTile") + id);
  const GrantStatus status = m_grant.status;
  setSurface(this, SurfaceRole::card);
  auto *outer = new QVBoxLayout(this);
  outer->setContentsMargins(16, 12, 12, 8);
  outer->setSpacing(4);

  auto *top = new QHBoxLayout;
  top->setSpacing(10);
  top->addWidget(new IconView(IconKind::link, 22, Tone::secondary));
  QLabel *name = roleLabel(fill::plainText(m_grant.label), QStringLiteral("browser-label-") + id,
                           TextRole::bodyStrong, Tone::primary);
  // roleLabel wraps by default; the name stays on one line, and its stretch of 1 pushes the status
  // to the right edge.
  name->setWordWrap(false);
  top->addWidget(name, 1);
  top->addWidget(roleLabel(statusLabel(status), QStringLiteral("browser-status-") + id, TextRole::bodyStrong,
                           statusTone(status)));
  outer->addLayout(top);

  outer->addWidget(roleLabel(detailLine(m_grant), QStringLiteral("browser-detail-") + id, TextRole::caption,
                             Tone::secondary));
  if (status == GrantStatus::suspended)
    outer->addWidget(roleLabel(QStringLiteral("Paused after repeated wrong codes."),
                               QStringLiteral("browser-note-") + id, TextRole::caption, Tone::warning));
  if (status == GrantStatus::needsRepair)
    outer->addWidget(roleLabel(QStringLiteral("Your identity's keys changed, so this browser can't check its "
                                              "replies anymore. In the browser, open Tallowmark and pair "
                                              "again; this entry is replaced."),
                               QStringLiteral("browser-note-") + id, TextRole::caption, Tone::warning));

  auto *actions = new QHBoxLayout;
  actions->setSpacing(4);
  actions->addStretch(1);
  // The buttons by status: active and needsRepair get Rename and Revoke, suspended gets Rename,
  // Resume and Revoke, and revoked gets just Remove. A grant thus has to be revoked before the
  // tile offers to remove it.
  if (status != GrantStatus::revoked) {
    QPushButton *b = actionButton(QStringLiteral("Rename"), QStringLiteral("browser-rename-") + id, false);
    connect(b, &QPushButton::clicked, this, [this] { rename(); });
    actions->addWidget(b);
  }
  if (status == GrantStatus::suspended) {
    QPushButton *b = actionButton(QStringLiteral("Resume"), QStringLiteral("browser-resume-") + id, false);
    connect(b, &QPushButton::clicked, this, [this] { resume(); });
    actions->addWidget(b);
  }
  if (status == GrantStatus::revoked) {
    QPushButton *b = actionButton(QStringLiteral("Remove"), QStringLiteral("browser-remove-") + id, false);
    connect(b, &QPushButton::clicked, this, [this] { remove(); });
    actions->addWidget(b);
  } else {
    QPushButton *b = actionButton(QStringLiteral("Revoke"), QStringLiteral("browser-revoke-") + id, true);
    connect(b, &QPushButton::clicked, this, [this] { revoke(); });
    actions->addWidget(b);
  }
  outer->addLayout(actions);
}

// Every action works on members copied before its first wait: the registry's change rebuilds the
// page, which deletes this tile.
QCoro::Task<void> GrantTile::rename() {
  QPointer<QWidget> context = m_context;
  fill::BrowserRegistry &registry = m_registry;
  const QString id = m_grant.grantId;
  // The window is the parent, not the tile, so the dialog stays up if the page is rebuilt while
  // the user types.
  auto *dialog = new Dialog(QStringLiteral("Rename browser"), window());
  auto *field = new QLineEdit(fill::plainText(m_grant.label));
  field->setObjectName(QStringLiteral("browserRenameField"));
  dialog->content()->addWidget(field);
  dialog->addAction(QStringLiteral("Cancel"), false);
  dialog->addAction(QStringLiteral("Save"), true, Dialog::ActionRole::primary);
  // Return closes with the same value as the Save button, so both take the same path below.
  connect(field, &QLineEdit::returnPressed, dialog, [dialog] { dialog->finish(true); });
  // The zero timer waits for the event loop, by which time the dialog has been opened and the
  // field can take the focus. With the field as context, the call is dropped if the field is
  // deleted first.
  QTimer::singleShot(0, field, [field] {
    field->setFocus();
    field->selectAll();
  });
  // The field belongs to the dialog and may be gone once the wait ends; the guard then yields an
  // empty string, which counts as no new name.
  QPointer<QLineEdit> guarded(field);
  QWidget *anchor = context ? context.data() : this;
  const QVariant answer = co_await dialog->open(anchor);
  // An invalid QVariant also converts to false, so a dialog closed without an answer changes
  // nothing, just like Cancel.
  if (!answer.toBool())
    co_return;
  const QString label = fill::plainText(guarded ? guarded->text().trimmed() : QString());
  if (label.isEmpty())
    co_return;
  try {
    co_await registry.rename(id, label);
  } catch (const std::exception &e) {
    // The tile may be deleted by now, so this handler uses locals alone. The click handlers drop
    // the returned task, so an error not caught here would go unnoticed.
    if (context)
      showErrorSnack(context, fill::plainText(errorText(e, QStringLiteral("your change"))));
  }
}

QCoro::Task<void> GrantTile::resume() {
  QPointer<QWidget> context = m_context;
  fill::BrowserRegistry &registry = m_registry;
  const QString id = m_grant.grantId;
  const QString reason = QStringLiteral("Resume ") + fill::plainText(m_grant.label);
  QObject *asker = context ? static_cast<QObject *>(context.data()) : this;
  // Resuming lets a browser paused after wrong codes work again, so the user has to confirm it
  // before the registry is touched.
  const bool allowed = co_await confirmActionAuth(asker, reason);
  if (!allowed)
    co_return;
  try {
    co_await registry.unsuspend(id);
  } catch (const std::exception &e) {
    if (context)
      showErrorSnack(context, fill::plainText(errorText(e, QStringLiteral("your change"))));
  }
}

QCoro::Task<void> GrantTile::revoke() {
  QPointer<QWidget> context = m_context;
  fill::BrowserRegistry &registry = m_registry;
  const QString id = m_grant.grantId;
  // Copied before the wait because the message after it needs the name, when m_grant may already
  // be gone.
  const QString label = fill::plainText(m_grant.label);
  try {
    co_await registry.revoke(id);
    // Reached after the registry has finished without an exception, so the bar doesn't announce a
    // revocation that failed.
    if (context)
      showMessageBar(context, label + QStringLiteral(" unpaired"));
  } catch (const std::exception &e) {
    if (context)
      showErrorSnack(context, fill::plainText(errorText(e, QStringLiteral("your change"))));
  }
}

QCoro::Task<void> GrantTile::remove() {
  QPointer<QWidget> context = m_context;
  fill::BrowserRegistry &registry = m_registry;
  const QString id = m_grant.grantId;
  try {
    co_await registry.remove(id);
  } catch (const std::exception &e) {
    if (context)
      showErrorSnack(context, fill::plainText(errorText(e, QStringLiteral("your change"))));
  }
}

} // namespace tallowmark
