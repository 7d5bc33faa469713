/*
 * Keeps one card per message and moves it from unloaded through loading to loaded. element()
 * derives the look from the card and the current fetch settings on each call, so a settings change
 * needs no update of the cards. painted() and tapped() start loads, load() writes the outcome
 * back, and cardChanged tells the list to ask element() again. Fetches suspend, and cards may be
 * removed or replaced meanwhile, so cards are looked up again by message afterwards.
 */
#include "LinkPreviewCards.h"

#include "messaging/LinkPreviewService.h"
#include "ui/MessageBarHost.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>

namespace tallowmark {

LinkPreviewCards::LinkPreviewCards(QObject *parent) : QObject(parent) {}

void LinkPreviewCards::setCard(int message, const QString &url, bool trusted) {
  auto it = m_cards.find(message);
  // The same address keeps what was loaded and takes over the new trust alone, so repeated calls
  // do not restart a fetch.
  if (it != m_cards.end() && it->url == url) {
    it->trusted = trusted;
    return;
  }
  Card c;
  c.url = url;
  c.trusted = trusted;
  auto &service = LinkPreviewService::instance();
  if (service.isCached(url)) {
    c.preview = service.cached(url);
    c.loaded = true;
  }
  m_cards.insert(message, c);
}

void LinkPreviewCards::removeFrom(int message) {
  // The hash has no key order, so every entry is tested: from 3 on, the keys 1, 3, 5 leave 1.
  for (auto it = m_cards.begin(); it != m_cards.end();)
    it = it.key() >= message ? m_cards.erase(it) : std::next(it);
}

// The pointer goes into the hash and is good only until the cards next change.
const LinkPreviewCards::Card *LinkPreviewCards::card(int message) const {
  const auto it = m_cards.constFind(message);
  return it == m_cards.constEnd() ? nullptr : &*it;
}

// The settings come before trust: when data use suppresses fetching, even a trusted card waits for
// a tap.
LinkPreviewCards::Mode LinkPreviewCards::mode(const Card &c) const {
  switch (LinkPreviewService::instance().decide(false)) {
  case FetchDecision::disabled:
    return Mode::none;
  case FetchDecision::suppressedByData:
    return Mode::chip;
  case FetchDecision::allow:
    break;
  }
  return c.trusted ? Mode::automatic : Mode::chip;
}

std::optional<BubblePreview> LinkPreviewCards::element(int message) const {
  const Card *c = card(message);
  if (!c)
    return std::nullopt;
  BubblePreview out;
  switch (mode(*c)) {
  case Mode::none:
    return std::nullopt;
  case Mode::chip:
    if (c->loaded && c->preview) {
      out.kind = BubblePreview::Kind::body;
      out.preview = *c->preview;
      // Without an image: the data settings (or the sender) do not allow more downloads.
      out.preview.imageUrl.reset();
      out.tooltip = QStringLiteral("Copy link");
      return out;
    }
    // A card that loaded without a preview also lands here and shows the chip again, so a tap can
    // retry.
    out.kind = c->loading ? BubblePreview::Kind::loading : BubblePreview::Kind::chip;
    return out;
  case Mode::automatic:
    // An automatic card shows nothing while it loads or after it failed, rather than a chip.
    if (!c->loaded || !c->preview)
      return std::nullopt;
    out.kind = BubblePreview::Kind::body;
    out.preview = *c->preview;
    out.tooltip = QStringLiteral("Copy link");
    if (out.preview.imageUrl && LinkPreviewService::instance().decide(true) == FetchDecision::allow)
      out.image = LinkPreviewService::instance().cachedImage(*out.preview.imageUrl);
    else
      out.preview.imageUrl.reset();
    return out;
  }
  return std::nullopt;
}

void LinkPreviewCards::painted(int message) {
  auto it = m_cards.find(message);
  if (it == m_cards.end() || mode(*it) != Mode::automatic)
    return;
  if (it->loaded) {
    // The image comes once the page did, and only where media may be fetched.
    if (it->preview && it->preview->imageUrl && !it->imageRequested &&
        LinkPreviewService::instance().decide(true) == FetchDecision::allow) {
      // Set before the fetch and never cleared on this card. loadImage() signals a change even
      // when no image came, and the repaint would otherwise request it again without end.
      it->imageRequested = true;
      const QString url = *it->preview->imageUrl;
      if (!LinkPreviewService::instance().isImageCached(url))
        loadImage(message, url);
    }
    return;
  }
  if (it->loading || it->scheduled)
    return;
  it->scheduled = true;
  QPointer<LinkPreviewCards> self(this);
  // load() emits cardChanged at once, which must not happen in the middle of painting, so it waits
  // for the event loop. scheduled keeps further paints from queuing more timers for this card.
  QTimer::singleShot(0, this, [self, message] {
    if (!self)
      return;
    auto card = self->m_cards.find(message);
    if (card == self->m_cards.end())
      return;
    card->scheduled = false;
    if (!card->loaded && !card->loading)
      self->load(message);
  });
}

void LinkPreviewCards::tapped(int message, QWidget *context) {
  auto it = m_cards.find(message);
  if (it == m_cards.end())
    return;
  const auto shown = element(message);
  if (!shown)
    return;
  if (shown->kind == BubblePreview::Kind::body) {
    // Copies the address the card was made for, not one taken from the fetched preview.
    QGuiApplication::clipboard()->setText(it->url);
    showMessageBar(context, QStringLiteral("Link copied"));
  } else if (shown->kind == BubblePreview::Kind::chip) {
    load(message);
  }
}

QCoro::Task<void> LinkPreviewCards::load(int message) {
  QPointer<LinkPreviewCards> self(this);
  auto it = m_cards.find(message);
  if (it == m_cards.end() || it->loading)
    co_return;
  it->loading = true;
  const QString url = it->url;
  emit cardChanged(message);
  std::optional<LinkPreview> preview = co_await LinkPreviewService::instance().fetch(url);
  if (!self)
    co_return;
  // The old iterator may be invalid after the wait. If the message now has another address, the
  // result is dropped and the new card's own flags stay untouched.
  it = m_cards.find(message);
  if (it == m_cards.end() || it->url != url)
    co_return;
  it->preview = std::move(preview);
  // Set even when the fetch gave no preview, which stops painted() from fetching a failed address
  // on every frame.
  it->loaded = true;
  it->loading = false;
  emit cardChanged(message);
}

QCoro::Task<void> LinkPreviewCards::loadImage(int message, QString url) {
  QPointer<LinkPreviewCards> self(this);
  // The image is not stored on the card; element() picks it up from the service's cache after the
  // signal.
  co_await LinkPreviewService::instance().fetchImage(url);
  if (self)
    emit cardChanged(message);
}

} // namespace tallowmark
