/*
 * Turns the two compile-time key macros into a table of at most one release key.
 */
#include "BuiltInReleaseKeys.h"

namespace tessary {

ReleasePublicKeyTable builtInReleasePublicKeys() {
  const QString id = QStringLiteral(TESSARY_RELEASE_KEY_ID);
  const QString key = QStringLiteral(TESSARY_RELEASE_PUBLIC_KEY);
  if (id.isEmpty() || key.isEmpty())
    return {};
  return {{id, key}};
}

} // namespace tessary
