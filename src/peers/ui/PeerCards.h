// The cards of the peers screen: this device's full peer, one network link, one known contact.
#pragma once

#include "messaging/ConnState.h"
#include "messaging/MessagingStore.h"
#include "peers/PeerNetwork.h"
#include "peers/PeersFormat.h"
#include "peers/Presence.h"

#include <QFrame>
#include <QStringList>

#include <functional>

class QVBoxLayout;

namespace tallowmark {

// Redraws on every change of the full-peer controller; asks it once to read the node's state.
// The palette colour of a tone of the peers screen.
QColor peerToneColor(PeerTone tone);

class ThisPeerCard : public QFrame {
  Q_OBJECT
public:
  explicit ThisPeerCard(QWidget *parent = nullptr);
  void redraw();
  // The live links to other nodes, as the screen's figure counts them: the node's own count
  // takes in this program's connection to it.
  void setLinks(int links);

private:
  QWidget *m_body = nullptr;
  int m_links = 0;
};

class PeerCard : public QFrame {
  Q_OBJECT
public:
  // The health shown follows the connection (linkStyle).
  PeerCard(const ambrel::PeerInfo &peer, ConnState connection, QWidget *parent = nullptr);
  // The chip texts in order, for the screen's tests.
  QStringList chips() const { return m_chips; }

private:
  QStringList m_chips;
};

class ContactPeerCard : public QFrame {
  Q_OBJECT
public:
  ContactPeerCard(const Contact &contact, Presence presence, bool fullPeer, std::function<void()> onTap,
                  QWidget *parent = nullptr);

protected:
  void mouseReleaseEvent(QMouseEvent *event) override;

private:
  std::function<void()> m_onTap;
};

} // namespace tallowmark
