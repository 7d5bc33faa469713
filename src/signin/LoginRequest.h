#pragma once

#include <QString>

#include <optional>

namespace tallowmark {

// A sign-in or signing request pasted from a website. Held in memory only: it is never stored.
class LoginRequest {
public:
  // Longest pasted text that is read at all; a request is a few hundred characters.
  static constexpr qsizetype kMaxTextLength = 64 * 1024;

  // The one reader of pasted request text: JSON, then base64/base64url JSON, then a web
  // address carrying the fields. Never throws, no side effects.
  static std::optional<LoginRequest> tryParse(const QString &text);

  const QString &sid() const { return m_sid; }
  const QString &nonce() const { return m_nonce; }
  const QString &rp() const { return m_rp; }
  const QString &cb() const { return m_cb; }
  const QString &t() const { return m_t; }
  const std::optional<QString> &docId() const { return m_docId; }
  const std::optional<QString> &fieldId() const { return m_fieldId; }
  const std::optional<QString> &docTitle() const { return m_docTitle; }

  bool isSign() const;
  // Host part of the callback address in its ASCII form (punycode, never decoded); empty for an
  // address without one (urn:x).
  QString callbackHost() const;

  bool operator==(const LoginRequest &) const = default;

private:
  LoginRequest() = default;
  friend struct LoginRequestReaders;

  QString m_sid;
  QString m_nonce;
  QString m_rp;
  QString m_cb;
  QString m_t;
  std::optional<QString> m_docId;
  std::optional<QString> m_fieldId;
  std::optional<QString> m_docTitle;
};

} // namespace tallowmark
