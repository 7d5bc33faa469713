#pragma once

#include <QByteArray>
#include <QString>

namespace tallowmark::testsite {

// What a website can check of a signed challenge from public information only: the signature
// text carries a key that signed the challenge message for this VLAD and nonce, and that key is
// the current primary key of the identity's published log, which verifies against the VLAD.
// Returns the empty text when everything holds, else why not.
QString challengeProblem(const QString &vladHex, const QString &nonce, const QString &signature,
                         const QByteArray &publishedLog);

} // namespace tallowmark::testsite
