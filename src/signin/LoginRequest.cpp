#include "LoginRequest.h"

#include "base/TextHelpers.h"

#include <QByteArray>
#include <QStringDecoder>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <map>

namespace tallowmark {

namespace {

using json = nlohmann::json;

// Deeper nesting than any request needs is refused before it can exhaust the stack.
constexpr int kMaxJsonDepth = 32;

struct TooDeep {};

std::optional<json> decodeJson(const QString &text) {
  // The JSON reader stops at a NUL as if the text ended there; JSON never holds a raw one.
  if (text.contains(QChar(u'\0')))
    return std::nullopt;
  const QByteArray utf8 = text.toUtf8();
  try {
    return json::parse(utf8.constBegin(), utf8.constEnd(), [](int depth, json::parse_event_t, json &) {
      if (depth > kMaxJsonDepth)
        throw TooDeep{};
      return true;
    });
  } catch (const json::exception &) {
    return std::nullopt;
  } catch (const TooDeep &) {
    return std::nullopt;
  }
}

bool hasWhiteSpace(const QString &text) {
  for (const QChar c : text)
    if (c.isSpace())
      return true;
  return false;
}

bool isBase64UrlChar(QChar c) {
  const char16_t u = c.unicode();
  return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-' || u == '_';
}

// Percent-decodes one form-encoded name or value; "+" reads as a space.
QString formDecode(QStringView part) {
  QByteArray bytes = part.toUtf8();
  bytes.replace('+', ' ');
  return QString::fromUtf8(QByteArray::fromPercentEncoding(bytes));
}

void collectParameters(QStringView query, std::map<QString, QString> &into) {
  for (const QStringView parameter : query.split(u'&')) {
    const qsizetype eq = parameter.indexOf(u'=');
    const QString name = formDecode(eq < 0 ? parameter : parameter.left(eq));
    if (name.isEmpty())
      continue;
    into[name] = eq < 0 ? QString() : formDecode(parameter.mid(eq + 1));
  }
}

bool hasScheme(const QString &text) {
  const QUrl url(text, QUrl::TolerantMode);
  return url.isValid() && !url.scheme().isEmpty();
}

} // namespace

struct LoginRequestReaders {
  // Absent, null or a string; anything else makes the whole text not a request.
  enum class Kind { absent, text, wrongType };

  static Kind readText(const json &object, const char *key, QString &out) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
      return Kind::absent;
    if (!it->is_string())
      return Kind::wrongType;
    out = QString::fromStdString(it->get<std::string>());
    return Kind::text;
  }

  // Absent, null and empty give none; any other value its text form (42 → "42").
  static std::optional<QString> readOptional(const json &object, const char *key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
      return std::nullopt;
    const QString text =
        it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString::fromStdString(it->dump());
    if (text.isEmpty())
      return std::nullopt;
    return text;
  }

  static std::optional<LoginRequest> from(const json &object) {
    LoginRequest r;
    QString rp;
    QString t;
    const Kind sid = readText(object, "sid", r.m_sid);
    const Kind nonce = readText(object, "nonce", r.m_nonce);
    const Kind cb = readText(object, "cb", r.m_cb);
    const Kind rpKind = readText(object, "rp", rp);
    const Kind tKind = readText(object, "t", t);
    for (const Kind k : {sid, nonce, cb, rpKind, tKind})
      if (k == Kind::wrongType)
        return std::nullopt;
    if (sid == Kind::absent || nonce == Kind::absent || cb == Kind::absent)
      return std::nullopt;
    if (!hasScheme(r.m_cb))
      return std::nullopt;
    // The texts the website chose for the user to read are cleaned once, here, so that the sheet,
    // the history and every later screen show the same characters.
    r.m_rp = rpKind == Kind::absent ? QStringLiteral("a website") : plainText(rp);
    r.m_t = tKind == Kind::absent ? QStringLiteral("login") : t;
    r.m_docId = readOptional(object, "docId");
    r.m_fieldId = readOptional(object, "fieldId");
    r.m_docTitle = readOptional(object, "docTitle");
    if (r.m_docTitle) {
      *r.m_docTitle = plainText(*r.m_docTitle);
      if (r.m_docTitle->isEmpty())
        r.m_docTitle.reset();
    }
    return r;
  }

  static std::optional<LoginRequest> fromJson(const QString &text) {
    if (!text.startsWith(u'{'))
      return std::nullopt;
    const std::optional<json> value = decodeJson(text);
    if (!value || !value->is_object())
      return std::nullopt;
    return from(*value);
  }

  static std::optional<LoginRequest> fromBase64(const QString &text) {
    if (hasWhiteSpace(text) || text.contains(QLatin1String("://")))
      return std::nullopt;
    QString data = text;
    data.replace(u'+', u'-').replace(u'/', u'_');
    qsizetype padding = 0;
    while (data.endsWith(u'=') && padding < 2) {
      data.chop(1);
      ++padding;
    }
    if (data.isEmpty() || data.size() % 4 == 1)
      return std::nullopt;
    // Missing padding is supplied, so a partial one ("ab=") is fine; more than the length needs is not.
    if (padding > (4 - data.size() % 4) % 4)
      return std::nullopt;
    for (const QChar c : data)
      if (!isBase64UrlChar(c))
        return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(
        data.toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals |
                             QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
      return std::nullopt;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decodedText = utf8(*decoded);
    if (utf8.hasError())
      return std::nullopt;
    return fromJson(decodedText.trimmed());
  }

  static std::optional<LoginRequest> fromUrl(const QString &text) {
    if (!hasScheme(text))
      return std::nullopt;
    // The parameters are read from the text as pasted, not from a normalised form, so that
    // "+" and "%2B" keep their different meanings.
    const qsizetype hash = text.indexOf(u'#');
    const QStringView beforeFragment = QStringView(text).left(hash < 0 ? text.size() : hash);
    const qsizetype question = beforeFragment.indexOf(u'?');
    std::map<QString, QString> fields;
    if (hash >= 0)
      collectParameters(QStringView(text).mid(hash + 1), fields);
    if (question >= 0)
      collectParameters(beforeFragment.mid(question + 1), fields);

    for (const char *key : {"p", "payload", "request"}) {
      const auto it = fields.find(QString::fromLatin1(key));
      if (it == fields.end())
        continue;
      const QString packed = it->second.trimmed();
      if (auto r = fromJson(packed))
        return r;
      if (auto r = fromBase64(packed))
        return r;
    }
    json object = json::object();
    for (const auto &[name, value] : fields)
      object[name.toStdString()] = value.toStdString();
    return from(object);
  }
};

std::optional<LoginRequest> LoginRequest::tryParse(const QString &text) {
  if (text.size() > kMaxTextLength)
    return std::nullopt;
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty())
    return std::nullopt;
  if (auto r = LoginRequestReaders::fromJson(trimmed))
    return r;
  if (auto r = LoginRequestReaders::fromBase64(trimmed))
    return r;
  return LoginRequestReaders::fromUrl(trimmed);
}

bool LoginRequest::isSign() const {
  return m_t == QLatin1String("sign") || m_docId.has_value() || m_fieldId.has_value();
}

QString LoginRequest::callbackHost() const {
  const QUrl url(m_cb, QUrl::TolerantMode);
  if (!url.isValid())
    return plainText(m_cb);
  // The ASCII (punycode) form: a decoded name can pass for another in a different script.
  return url.host(QUrl::EncodeUnicode);
}

} // namespace tallowmark
