/*
 * Builds the settings page for paired browsers and the block on it that picks how a sign-in is
 * confirmed. Both widgets own one layout holding one content widget; a change signal makes them
 * build new content from the current state and swap it in through replaceContent, so no label or
 * tile is updated in place. The page listens to the fill service for the vault and, through
 * follow, to that vault's registry, which has to be followed anew when the service reports a
 * change. Settings flow the other way too: the choice row writes the setting, and the settings
 * signal brings the redraw.
 */
#include "fill/ui/BrowsersPage.h"

#include "fill/ui/GrantTile.h"
#include "fill/ui/PairBrowserPage.h"

#include "fill/BrowserRegistry.h"
#include "fill/FillService.h"
#include "fill/VaultEntry.h"

#include "settings/SettingsController.h"
#include "ui/Icons.h"
#include "ui/Navigator.h"
#include "ui/Style.h"
#include "ui/WidgetSwap.h"
#include "ui/widgets/EmptyState.h"
#include "ui/widgets/SettingsRows.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace tallowmark {

namespace {

// Plain text format is set because QLabel otherwise guesses, and text that looks like markup would
// be rendered as rich text. The label starts without a parent; the layout it is added to gives it
// one.
QLabel *secondary(const QString &text, const QString &name, TextRole role = TextRole::body) {
  auto *label = new QLabel(text);
  label->setObjectName(name);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  setTextRole(label, role, Tone::secondary);
  return label;
}

// Replaces a holder's content later, so a control can rebuild the page from its own signal.
void replaceContent(QWidget *holder, QWidget *&content, QWidget *next) {
  // Out of the tree at once, deleted once the signal that asked for this has returned.
  if (content)
    discardLater(content);
  // content refers to the caller's own member, so the next rebuild finds this widget and discards
  // it. On the first call it is still null and there is nothing to discard.
  content = next;
  holder->layout()->addWidget(next);
}

} // namespace

// The layout has to exist before the first rebuild, because replaceContent adds the new body to
// it.
BrowsersPage::BrowsersPage(QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("browsersPage"));
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  connect(&fill::FillService::instance(), &fill::FillService::changed, this, [this] {
    follow();
    rebuild();
  });
  follow();
  rebuild();
}

// Dropping the old connection first keeps repeated calls from stacking up, which would rebuild the
// page several times for one registry change. On the first call the handle is empty and the
// disconnect does nothing. Without a vault or a registry the page is left following the service
// alone.
void BrowsersPage::follow() {
  disconnect(m_registryConnection);
  const auto &vault = fill::FillService::instance().vault();
  if (vault && vault->registry)
    m_registryConnection =
        connect(vault->registry, &fill::BrowserRegistry::changed, this, [this] { rebuild(); });
}

void BrowsersPage::rebuild() {
  auto *body = new SettingsPageBody;
  body->setObjectName(QStringLiteral("browsersBody"));
  const auto &vault = fill::FillService::instance().vault();
  // The code below reads through vault, so the case without one shows its own body and leaves
  // here.
  if (!vault) {
    auto *empty = new EmptyState(IconKind::person, QStringLiteral("No identity yet"),
                                 QStringLiteral("Create an identity before pairing a browser."));
    empty->setObjectName(QStringLiteral("browsersNoIdentity"));
    body->add(empty);
    body->addStretch();
    replaceContent(this, m_content, body);
    return;
  }
  body->add(
      secondary(QStringLiteral("Fill passwords in a browser with your approval on this device. The browser "
                               "stores no passwords; each fill is approved here."),
                QStringLiteral("browsers-intro")));
  body->add(secondary(QStringLiteral("Vault identity: ") + fill::plainText(vault->nickname),
                      QStringLiteral("browsers-vault-identity"), TextRole::caption));
  auto *pair = makeButton(QStringLiteral("Pair a browser"), ButtonKind::filled);
  pair->setObjectName(QStringLiteral("browsers-pair"));
  pair->setIcon(glyphIcon(IconKind::add, Tone::onAccent, 18));
  connect(pair, &QPushButton::clicked, this, [this] { openPairing(); });
  auto *pairRow = new QWidget;
  auto *pairLayout = new QHBoxLayout(pairRow);
  pairLayout->setContentsMargins(0, 4, 0, 4);
  pairLayout->addWidget(pair);
  pairLayout->addStretch(1);
  body->add(pairRow);
  // A new block is made with each body. It reads its state from the settings, so nothing is lost
  // when the old one goes.
  body->add(new CodeEntrySetting);

  // The list is held locally while the tiles are made. With three grants the loop further down
  // takes indexes 2, 1, 0; with none it starts at -1 and adds no tile. The index must stay signed
  // for that test to end the loop.
  const QList<fill::BrowserGrant> grants = vault->registry->grants();
  if (grants.isEmpty()) {
    auto *empty =
        new EmptyState(IconKind::link, QStringLiteral("No paired browsers"),
                       QStringLiteral("Install the Tallowmark extension, open its popup, and pair it here."));
    empty->setObjectName(QStringLiteral("browsersEmpty"));
    body->add(empty);
  }
  // A new pairing is appended to the registry, so the newest comes first this way.
  for (qsizetype i = grants.size() - 1; i >= 0; --i)
    body->add(new GrantTile(grants.at(i), *vault->registry, this));
  body->addStretch();
  replaceContent(this, m_content, body);
}

// The click handler drops the returned task, which runs on by itself. Nothing of this page is used
// after the wait, so the page may be gone by then. Without a navigator the click has no effect.
QCoro::Task<void> BrowsersPage::openPairing() {
  Navigator *nav = Navigator::of(this);
  if (!nav)
    co_return;
  auto *page = new PairBrowserPage(fill::FillService::instance());
  page->setOpener(this);
  co_await nav->push(page);
}

// The settings signal carries the fields that changed; changes to other settings leave this block
// as it is.
CodeEntrySetting::CodeEntrySetting(QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("fillCodeEntrySetting"));
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 8, 0, 8);
  connect(&SettingsController::instance(), &SettingsController::changed, this,
          [this](const SettingsFields &fields) {
            if (fields.has(SettingsField::fillCodeEntry))
              rebuild();
          });
  rebuild();
}

void CodeEntrySetting::rebuild() {
  auto *box = new QWidget;
  auto *col = new QVBoxLayout(box);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(6);
  auto *heading = new QLabel(QStringLiteral("Confirm each sign-in by"));
  heading->setObjectName(QStringLiteral("fillCodeEntryHeading"));
  setTextRole(heading, TextRole::bodyStrong);
  col->addWidget(heading);
  const QString current = SettingsController::instance().fillCodeEntry;
  // The first of each pair is the value stored in the setting, the second the text shown. The
  // callback stores the chosen value and redraws nothing itself.
  const QList<std::pair<QVariant, QString>> choices = {
      {QStringLiteral("tap"), QStringLiteral("Tapping the code")},
      {QStringLiteral("type"), QStringLiteral("Typing the code")}};
  auto *choice =
      new ChoiceRow(QStringLiteral("fill-code-entry"), current, choices, [](const QVariant &value) {
        const QString chosen = value.toString();
        SettingsController::instance().mutate([chosen](SettingsController &s) { s.fillCodeEntry = chosen; });
      });
  col->addWidget(new SettingsCard({choice}));
  // A stored value other than "type" gets the tapping text. The odds follow from the number of
  // choices: four digits give 10 x 10 x 10 x 10 = 10,000 codes, against three buttons.
  const QString explanation =
      current == QLatin1String("type")
          ? QStringLiteral(
                "Type the 4-digit code your browser shows. Slower, but a guess almost never works (1 in "
                "10,000).")
          : QStringLiteral(
                "Pick your browser's code from three. Quick, and it stops you approving a request you "
                "didn't start (a blind guess works 1 in 3).");
  col->addWidget(secondary(explanation, QStringLiteral("fill-code-entry-explanation"), TextRole::caption));
  replaceContent(this, m_content, box);
}

} // namespace tallowmark
