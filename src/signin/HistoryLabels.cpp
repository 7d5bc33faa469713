/*
 * Turns stored history values into the texts of the history tabs. For log entries, plogValueText
 * decodes the raw bytes and plogEntryTitle builds on it, falling back to the key and then a fixed
 * word; the remaining functions map enum values, sequence numbers and exception types to labels.
 */
#include "HistoryLabels.h"

#include "ambrel/bindings/Errors.h"
#include "base/ErrorText.h"
#include "base/TextHelpers.h"

#include <QStringDecoder>

namespace tallowmark {

QString authStatusLabel(AuthStatus s) {
  switch (s) {
  case AuthStatus::approved:
    return QStringLiteral("Approved");
  case AuthStatus::denied:
    return QStringLiteral("Denied");
  case AuthStatus::failed:
    return QStringLiteral("Failed");
  case AuthStatus::pending:
    return QStringLiteral("Pending");
  }
  // Reached only by a value outside the enumerators; the label is then empty.
  return {};
}

QString signKindLabel(SignKind k) {
  switch (k) {
  case SignKind::document:
    return QStringLiteral("Document");
  case SignKind::email:
    return QStringLiteral("Email");
  case SignKind::entry:
    return QStringLiteral("Entry");
  case SignKind::payment:
    return QStringLiteral("Payment");
  }
  return {};
}

QString plogValueText(const ambrel::PlogEntry &e) {
  if (e.value.isEmpty())
    return {};
  if (!e.valueIsText)
    return QString::number(e.value.size()) + QStringLiteral(" bytes (binary)");
  // Values are written as UTF-8; reading them byte by byte would garble every non-ASCII name.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  // Stateless decoding reports a sequence cut off at the end as an error instead of waiting for
  // more bytes.
  QString text = utf8.decode(e.value);
  // Latin-1 gives every byte a character, so this fallback cannot fail: a lone byte 0xE9 reads as
  // "é".
  if (utf8.hasError())
    text = QString::fromLatin1(e.value);
  return text.trimmed();
}

QString plogEntryTitle(const ambrel::PlogEntry &e) {
  if (e.seq == 0)
    return QStringLiteral("Genesis entry");
  // A value of blanks alone is trimmed to nothing, so such an entry is titled by its key.
  const QString value = plogValueText(e);
  // The ellipsis comes on top of the cut: 80 characters stay whole, 81 become 80 and "…".
  if (!value.isEmpty())
    return value.size() > 80 ? value.left(80) + QStringLiteral("…") : value;
  if (!e.key.isEmpty())
    return e.key;
  return QStringLiteral("Entry");
}

QString plogEntrySubtitle(const ambrel::PlogEntry &e) {
  QStringList parts{QStringLiteral("Entry #") + QString::number(e.seq)};
  if (!e.key.isEmpty())
    parts << e.key;
  parts << shortMiddle(e.cid, 8, 4);
  return parts.join(QStringLiteral(" · "));
}

QString plogEntryDialogTitle(const ambrel::PlogEntry &e) {
  return e.seq == 0 ? QStringLiteral("Genesis entry") : QStringLiteral("Entry #") + QString::number(e.seq);
}

QString plogReadFailureText(const std::exception &e) {
  // The pointer form of dynamic_cast gives null on a mismatch, so each test simply falls through
  // to the next.
  if (dynamic_cast<const ambrel::CoreError *>(&e))
    return errorText(e);
  if (dynamic_cast<const ambrel::ProtocolError *>(&e) || dynamic_cast<const ambrel::DecodeError *>(&e))
    return QStringLiteral("The core gave an answer this version of Tallowmark cannot read.");
  if (dynamic_cast<const ambrel::LoadError *>(&e) || dynamic_cast<const ambrel::StateError *>(&e))
    return QStringLiteral("The core is not available.");
  return errorText(e);
}

} // namespace tallowmark
