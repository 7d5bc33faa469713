// Signing a website's challenge with an identity's primary key and posting it to the website.
#pragma once

#include "LoginRequest.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace tallowmark {

// The only place where the application answers a website's request. Completes on success and
// throws on every failure; the error's what() is the text the user sees. signatureImage, a PNG
// data URL, is sent as "initialsPng" when given. Nothing is signed for a callback address that
// may not receive it (see callback::addressProblem).
QCoro::Task<void> authorize(QString identityDir, LoginRequest request,
                            std::optional<QString> signatureImage = std::nullopt);

// "Signature" for a signing request, "Sign-in" otherwise.
QString authorizeLabel(const LoginRequest &request);

} // namespace tallowmark
