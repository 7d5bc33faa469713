/*
 * Gives the choice kinds their text names and reads the code entry setting.
 */
#include "fill/FillDecider.h"

#include "fill/FillCodeEntry.h"

namespace tallowmark::fill {

QString fillChoiceKindName(FillChoiceKind kind) {
  switch (kind) {
  case FillChoiceKind::approve:
    return QStringLiteral("approve");
  case FillChoiceKind::deny:
    return QStringLiteral("deny");
  case FillChoiceKind::codeMismatch:
    return QStringLiteral("codeMismatch");
  case FillChoiceKind::noMatch:
    return QStringLiteral("noMatch");
  case FillChoiceKind::save:
    return QStringLiteral("save");
  case FillChoiceKind::expired:
    return QStringLiteral("expired");
  }
  // The switch has no default, so compilers can warn about an unhandled enumerator.
  return {};
}

// The match is exact and case-sensitive: "Type" gives tap.
FillCodeEntry FillCodeEntry::fromSetting(const QString &setting) {
  return setting == QLatin1String("type") ? FillCodeEntry::type : FillCodeEntry::tap;
}

} // namespace tallowmark::fill
