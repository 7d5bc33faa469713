// Texts and colour roles of the peers screen, kept apart from its widgets.
#pragma once

#include "messaging/ConnState.h"

#include <QString>
#include <QtGlobal>

namespace tallowmark {

enum class PeerTone { online, warning, danger, textSecondary, divider };

struct PeerStyle {
  QString label;
  PeerTone tone;
};

// "59s", "1m 15s", "2m", "1h", "2h 1m".
QString fmtDuration(quint64 secs);
// A full peer's mode word as the node card shows it.
PeerStyle modeStyle(const QString &mode);
// A link's health word as a peer card shows it.
PeerStyle healthStyle(const QString &health);
// The messaging connection as the connection chip shows it.
PeerStyle connStyle(ConnState state);
// A link as its card shows it: its health while the connection is up; else what the connection
// chip says, so that no card claims a link the conversations cannot use.
PeerStyle linkStyle(const QString &health, ConnState state);
// First 8 characters, "…", last 6 of a peer id longer than 16.
QString shortPeerId(const QString &peerId);

} // namespace tallowmark
