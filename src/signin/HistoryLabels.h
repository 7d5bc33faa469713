// The texts of the sign-in and signing history tabs: status and kind labels, and how a
// provenance-log entry reads.
#pragma once

#include "activity/ActivityStore.h"
#include "ambrel/bindings/Records.h"

#include <QString>

#include <exception>

namespace tallowmark {

// "Approved", "Denied", "Failed", "Pending".
QString authStatusLabel(AuthStatus s);
// "Document", "Email", "Entry", "Payment".
QString signKindLabel(SignKind k);

// The entry's value as text: empty without bytes; a text value as UTF-8 (as Latin-1 only when
// the bytes are not UTF-8), trimmed; else "<n> bytes (binary)".
QString plogValueText(const ambrel::PlogEntry &e);
// "Genesis entry" for sequence 0, else the value text cut to 80 characters and "…", else the
// key, else "Entry".
QString plogEntryTitle(const ambrel::PlogEntry &e);
// "Entry #<seq>", the key when there is one, and the shortened content id, joined by " · ".
QString plogEntrySubtitle(const ambrel::PlogEntry &e);
// "Genesis entry" or "Entry #<seq>".
QString plogEntryDialogTitle(const ambrel::PlogEntry &e);

// The text a user sees for a failed read of the log: the core's own message, a plain sentence
// for anything the bindings report about the exchange itself.
QString plogReadFailureText(const std::exception &e);

} // namespace tallowmark
