// The check of a default-peer text before it is saved: every part, split at commas, semicolons or
// white space, must be a bootstrap address the core accepts ("/ip4/A/udp/P", "/ip6/A/udp/P" or
// "/dns4/NAME/udp/P", optionally "/quic-v1" and "/p2p/ID").
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace tallowmark {

QStringList splitBootstrapList(const QString &list);
// Why the address is refused, in the core's words; nothing when it is accepted.
std::optional<QString> bootstrapAddressError(const QString &address);
// The first refusal among the parts of the list; nothing when all are accepted (or it is empty).
std::optional<QString> bootstrapListError(const QString &list);

} // namespace tallowmark
