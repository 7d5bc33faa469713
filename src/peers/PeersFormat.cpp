/*
 * Turns durations, mode and health words and the connection state into the short labels and tones
 * of the peers screen. linkStyle picks between healthStyle and connStyle, so a link's health shows
 * only while messaging is connected. A mode or health word without a case of its own is shown as
 * it came, in a muted tone.
 */
#include "PeersFormat.h"

#include "base/TextHelpers.h"
#include "messaging/ConnectionStatus.h"

namespace tallowmark {

QString fmtDuration(quint64 secs) {
  if (secs < 60)
    return QString::number(secs) + QStringLiteral("s");
  if (secs < 3600) {
    const quint64 rest = secs % 60;
    const QString minutes = QString::number(secs / 60);
    return rest == 0 ? minutes + QStringLiteral("m")
                     : minutes + QStringLiteral("m ") + QString::number(rest) + QStringLiteral("s");
  }
  // From an hour on the seconds are dropped, not rounded: 3659 leaves 59 seconds, which make 0
  // minutes, and gives "1h".
  const quint64 minutes = (secs % 3600) / 60;
  const QString hours = QString::number(secs / 3600);
  return minutes == 0 ? hours + QStringLiteral("h")
                      : hours + QStringLiteral("h ") + QString::number(minutes) + QStringLiteral("m");
}

PeerStyle modeStyle(const QString &mode) {
  if (mode == QLatin1String("Connected"))
    return {QStringLiteral("Connected"), PeerTone::online};
  if (mode == QLatin1String("Bootstrapping"))
    return {QStringLiteral("Bootstrapping"), PeerTone::warning};
  if (mode == QLatin1String("LocalOnly"))
    return {QStringLiteral("Local only"), PeerTone::textSecondary};
  if (mode == QLatin1String("Stopped"))
    return {QStringLiteral("Stopped"), PeerTone::textSecondary};
  return {mode, PeerTone::divider};
}

PeerStyle healthStyle(const QString &health) {
  if (health == QLatin1String("healthy"))
    return {QStringLiteral("Connected"), PeerTone::online};
  if (health == QLatin1String("degraded"))
    return {QStringLiteral("Degraded"), PeerTone::warning};
  return {health, PeerTone::textSecondary};
}

PeerStyle connStyle(ConnState state) {
  switch (state) {
  case ConnState::connected:
    return {connStateLabel(state), PeerTone::online};
  case ConnState::connecting:
    return {connStateLabel(state), PeerTone::warning};
  // Offline shares the return below the switch with a value outside the enumeration, so such a
  // value shows as danger, never as connected.
  case ConnState::offline:
    break;
  }
  return {connStateLabel(state), PeerTone::danger};
}

PeerStyle linkStyle(const QString &health, ConnState state) {
  return state == ConnState::connected ? healthStyle(health) : connStyle(state);
}

QString shortPeerId(const QString &peerId) {
  return shortMiddle(peerId, 8, 6);
}

} // namespace tallowmark
