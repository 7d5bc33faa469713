/*
 * Builds two modal sheets, one to name and resolve a contact and one to show an identity as a QR
 * code. Each show function creates its sheet, fills it and then waits in open() until it closes.
 * In the details sheet, the button and the Return key both start submitDetails(), which runs
 * beside the waiting coroutine and shares a DetailsState with the two handlers. On success it
 * finishes the sheet, which lets the waiting coroutine end; on failure it unlocks the form and
 * shows the error there.
 */
#include "ContactSheets.h"

#include "BusyButton.h"
#include "ChatLayout.h"
#include "QrCodeView.h"
#include "ui/Style.h"
#include "ui/widgets/Avatar.h"

#include "base/TextHelpers.h"
#include "messaging/MessagingStore.h"
#include "ui/Icons.h"
#include "ui/MessageBarHost.h"
#include "ui/Palette.h"
#include "ui/Sheet.h"
#include "ui/Theme.h"
#include "ui/widgets/ResultBanner.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace tallowmark {

namespace {

// Plain text is set because the label may hold a nickname: QLabel would otherwise detect markup,
// and a name like "<b>Mike</b>" would show as a bold Mike.
QLabel *textLabel(const QString &text, const QString &name, QWidget *parent) {
  auto *l = new QLabel(text, parent);
  l->setObjectName(name);
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(true);
  return l;
}

void style(QLabel *l, TextRole role, Tone tone) {
  setTextRole(l, role, tone);
}

void copyVlad(QWidget *context, const QString &vladHex) {
  QGuiApplication::clipboard()->setText(vladHex);
  showMessageBar(context, QStringLiteral("VLAD copied"));
}

// The widgets are held by QPointer, which turns null when Qt destroys them, so the state can
// outlive the sheet. The transport, owner and VLAD are values of its own and stay usable after
// that.
struct DetailsState {
  QPointer<Sheet> sheet;
  QPointer<QWidget> context;
  QPointer<QLineEdit> nickname;
  QPointer<QToolButton> copy;
  QPointer<ResultBanner> banner;
  QPointer<BusyButton> button;
  ChatTransport transport;
  OwnerContext owner;
  QString vlad;
  bool busy = false;
};

// A free coroutine holding its state by value: the sheet may close while the network answers.
QCoro::Task<void> submitDetails(std::shared_ptr<DetailsState> st) {
  // The Return key and the button both lead here, so busy keeps a second request from starting
  // while the first one runs.
  if (st->busy || !st->sheet)
    co_return;
  st->busy = true;
  st->banner->hide();
  st->button->setBusy(true);
  st->nickname->setEnabled(false);
  st->copy->setEnabled(false);
  // The user can't dismiss the sheet while the request runs. It can still go away with its parent,
  // hence the check of st->sheet after the await.
  st->sheet->setDismissible(false);
  // Read before the await, because the line edit may be gone afterwards. These locals live in the
  // coroutine's frame and last until the request has ended.
  const QString typed = st->nickname->text();
  const OwnerContext owner = st->owner;
  const QString vlad = st->vlad;
  // The result is the error text; an empty optional means the contact was resolved and saved.
  const std::optional<QString> error = co_await st->transport.resolveContact(owner, typed, vlad);
  st->busy = false;
  // The banner, button, nickname and copy button are children of the sheet, so this one check
  // covers them all.
  if (!st->sheet)
    co_return;
  st->sheet->setDismissible(true);
  // On success the form stays locked, since the sheet closes at once. The message goes to the
  // context widget because the sheet is on its way out, and the context has its own null check as
  // it may be gone too.
  if (!error) {
    st->sheet->finish(true);
    if (st->context)
      showMessageBar(st->context, QStringLiteral("Contact resolved and saved"));
    co_return;
  }
  st->button->setBusy(false);
  st->nickname->setEnabled(true);
  st->copy->setEnabled(true);
  st->banner->set(ResultKind::error, *error, QStringLiteral("Couldn't resolve contact"));
  st->banner->show();
}

} // namespace

QCoro::Task<void> showContactDetails(QWidget *context, ChatTransport transport, OwnerContext owner,
                                     QString vladHex) {
  const QString &ownerId = owner.id;
  auto &store = MessagingStore::instance();
  const std::optional<Contact> stored = store.contact(ownerId, vladHex);
  // A contact counts as unnamed when there is no record or its nickname is blank: "  " trims to
  // nothing, so the sheet says "Unknown contact" in the warning tone. "Mike" gets the short id as
  // subtitle instead.
  const bool unnamed = !stored || stored->nickname.trimmed().isEmpty();
  const QString shown = stored ? stored->displayName() : shortId(vladHex);

  auto *sheet = new Sheet(QString(), 520, context);
  sheet->setObjectName(QStringLiteral("contactDetailsSheet"));
  auto *top = new QHBoxLayout;
  top->setSpacing(12);
  top->addWidget(
      new Avatar(Avatar::initialsFor(shown), QColor::fromRgba(Avatar::accentFor(vladHex)), 24, sheet));
  auto *names = new QVBoxLayout;
  auto *name = textLabel(shown, QStringLiteral("contactDetailsName"), sheet);
  name->setWordWrap(false);
  style(name, TextRole::subheading, Tone::primary);
  auto *under = textLabel(unnamed ? QStringLiteral("Unknown contact") : shortId(vladHex),
                          QStringLiteral("contactDetailsSubtitle"), sheet);
  style(under, TextRole::caption, unnamed ? Tone::warning : Tone::secondary);
  names->addWidget(name);
  names->addWidget(under);
  top->addLayout(names, 1);
  auto *copy = new QToolButton(sheet);
  copy->setObjectName(QStringLiteral("contactDetailsCopy"));
  copy->setToolTip(QStringLiteral("Copy VLAD"));
  copy->setAccessibleName(QStringLiteral("Copy VLAD"));
  copy->setAutoRaise(true);
  copy->setIcon(glyphIcon(IconKind::copy, Tone::secondary, 20));
  QObject::connect(copy, &QToolButton::clicked, sheet, [sheet, vladHex] { copyVlad(sheet, vladHex); });
  top->addWidget(copy);
  sheet->content()->addLayout(top);

  auto *explain = textLabel(
      unnamed ? QStringLiteral(
                    "This contact doesn't have a nickname yet. Resolve their identity on the network to "
                    "verify it, and give them a name.")
              : QStringLiteral(
                    "Rename this contact. Their identity is re-resolved and verified on the network before "
                    "saving."),
      QStringLiteral("contactDetailsExplain"), sheet);
  style(explain, TextRole::body, Tone::secondary);
  sheet->content()->addWidget(explain);

  auto *label = textLabel(QStringLiteral("Nickname"), QStringLiteral("contactDetailsNicknameLabel"), sheet);
  style(label, TextRole::overline, Tone::secondary);
  sheet->content()->addWidget(label);
  auto *nickname = new QLineEdit(stored ? stored->nickname.trimmed() : QString(), sheet);
  nickname->setObjectName(QStringLiteral("contactDetailsNickname"));
  nickname->setPlaceholderText(QStringLiteral("e.g. Mike"));
  nickname->setMinimumHeight(38);
  sheet->content()->addWidget(nickname);
  auto *banner =
      new ResultBanner(ResultKind::error, QString(), QStringLiteral("Couldn't resolve contact"), sheet);
  banner->setObjectName(QStringLiteral("contactDetailsError"));
  banner->hide();
  sheet->content()->addWidget(banner);
  auto *button = new BusyButton(QStringLiteral("Resolve & save"), IconKind::verifiedUser, sheet);
  button->setObjectName(QStringLiteral("contactDetailsSubmit"));
  sheet->content()->addWidget(button);

  // Both handlers below share this state, and a running submitDetails() holds a further reference.
  // As it only points weakly at the widgets, it does not keep the sheet alive.
  auto state = std::make_shared<DetailsState>();
  state->sheet = sheet;
  state->context = context;
  state->nickname = nickname;
  state->copy = copy;
  state->banner = banner;
  state->button = button;
  state->transport = std::move(transport);
  state->owner = owner;
  state->vlad = vladHex;
  // The returned task is dropped on purpose: a QCoro task starts when called and runs on without
  // anyone awaiting it.
  QObject::connect(button, &QPushButton::clicked, sheet, [state] { submitDetails(state); });
  QObject::connect(nickname, &QLineEdit::returnPressed, sheet, [state] { submitDetails(state); });
  // Queued so that the focus is set from the event loop, after open() below has been called. With
  // nickname as the context object, the call is dropped if the field is destroyed first.
  if (unnamed)
    QMetaObject::invokeMethod(
        nickname, [nickname] { nickname->setFocus(Qt::OtherFocusReason); }, Qt::QueuedConnection);
  co_await sheet->open(context);
}

QCoro::Task<void> showShareIdentity(QWidget *context, QString name, QString vladHex) {
  auto *sheet = new Sheet(QString(), 520, context);
  sheet->setObjectName(QStringLiteral("shareIdentitySheet"));
  // The sheet shows no title; assistive technology and window lists still name it.
  sheet->setAccessibleName(QStringLiteral("Share my identity"));
  sheet->setWindowTitle(sheet->accessibleName());
  auto *title = textLabel(name.isEmpty() ? QStringLiteral("My identity") : name,
                          QStringLiteral("shareIdentityName"), sheet);
  style(title, TextRole::heading, Tone::primary);
  title->setAlignment(Qt::AlignHCenter);
  sheet->content()->addWidget(title);
  auto *hint = textLabel(QStringLiteral("Have them scan this to add you as a contact."),
                         QStringLiteral("shareIdentityHint"), sheet);
  style(hint, TextRole::body, Tone::secondary);
  hint->setAlignment(Qt::AlignHCenter);
  sheet->content()->addWidget(hint);
  if (vladHex.isEmpty()) {
    auto *none = textLabel(QStringLiteral("This identity has no VLAD yet."),
                           QStringLiteral("shareIdentityNoVlad"), sheet);
    style(none, TextRole::body, Tone::secondary);
    none->setAlignment(Qt::AlignHCenter);
    sheet->content()->addWidget(none);
  } else {
    // The raw bytes of the VLAD; a text that is not hex gives a code of no bytes.
    const QByteArray bytes = hexToBytes(vladHex).value_or(QByteArray());
    // Two hex characters make one byte, so "0a1f" goes in as the 2 bytes 0x0a and 0x1f. That
    // halves the data compared with encoding the text, and a reader of the code gets bytes, not
    // hex characters.
    const auto matrix = encodeQrBytes(bytes);
    if (matrix) {
      auto *code = new QrCodeView(*matrix, kShareQrSide, sheet);
      code->setAccessibleName(QStringLiteral("QR code of your VLAD"));
      sheet->content()->addWidget(code, 0, Qt::AlignHCenter);
    }
    // Too long for any code: the whole VLAD as text, to copy.
    auto *hex = textLabel(matrix ? shortHex(vladHex) : vladHex, QStringLiteral("shareIdentityVlad"), sheet);
    // Beside a code the shortened text stays on one line; without a code the full VLAD has to wrap
    // to fit the sheet.
    hex->setWordWrap(!matrix);
    hex->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    hex->setAlignment(Qt::AlignHCenter);
    setTextRole(hex, TextRole::mono, Tone::secondary);
    sheet->content()->addWidget(hex);
    auto *copy =
        new QPushButton(glyphIcon(IconKind::copy, Tone::accent, 18), QStringLiteral("Copy VLAD"), sheet);
    copy->setObjectName(QStringLiteral("shareIdentityCopy"));
    // Copies the full VLAD, even when the label above shows the shortened one.
    QObject::connect(copy, &QPushButton::clicked, sheet, [sheet, vladHex] { copyVlad(sheet, vladHex); });
    sheet->content()->addWidget(copy, 0, Qt::AlignHCenter);
  }
  sheet->addAction(QStringLiteral("Done"), true);
  co_await sheet->open(context);
}

} // namespace tallowmark
