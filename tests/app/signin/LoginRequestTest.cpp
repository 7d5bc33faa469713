/*
 * Feeds texts to LoginRequest::tryParse and compares what comes back with what is expected, where
 * an empty optional means the text was refused. The main test is a table: each input is read,
 * flattened by fieldsOf into a plain struct and compared as a whole with the expected one. The
 * other tests cover the host taken from the callback, very deep nesting, randomly edited texts and
 * the removal of hidden characters. The inputs come in three forms, bare JSON, base64 of that
 * JSON, and a URL carrying either the fields themselves or a packed copy.
 */
#include "signin/LoginRequest.h"

#include "base/TextHelpers.h"

#include <QByteArray>
#include <QRandomGenerator>
#include <QUrl>

#include <gtest/gtest.h>

#include <optional>

using tallowmark::LoginRequest;

namespace {

// A plain copy of what a request holds, so a case can state its whole expected result at once.
// Absent and empty are different values for the three optional texts.
struct Fields {
  QString sid, nonce, rp, cb, t;
  std::optional<QString> docId, fieldId, docTitle;
  bool isSign = false;
  // Compares member by member, so a case fails on one wrong field even when the rest agree. It
  // also backs the comparison of two optionals of this type.
  bool operator==(const Fields &) const = default;
};

// Passes a refusal on as an empty optional, which lets accepted and refused texts share one table
// and one comparison.
std::optional<Fields> fieldsOf(const QString &text) {
  const auto r = LoginRequest::tryParse(text);
  if (!r)
    return std::nullopt;
  // The values go in by position and must follow the member order of Fields. Neighbours share a
  // type, so two swapped entries would still compile.
  return Fields{r->sid(),   r->nonce(),   r->rp(),       r->cb(),    r->t(),
                r->docId(), r->fieldId(), r->docTitle(), r->isSign()};
}

// Prints an absent optional as a bare none and a present one in quotes, so a missing docTitle can
// be told from an empty one in a failure message.
std::ostream &operator<<(std::ostream &os, const std::optional<Fields> &f) {
  if (!f)
    return os << "none";
  const auto opt = [](const std::optional<QString> &v) {
    return v ? "\"" + v->toStdString() + "\"" : std::string("none");
  };
  return os << "{sid=" << f->sid.toStdString() << " nonce=" << f->nonce.toStdString()
            << " rp=" << f->rp.toStdString() << " cb=" << f->cb.toStdString() << " t=" << f->t.toStdString()
            << " docId=" << opt(f->docId) << " fieldId=" << opt(f->fieldId)
            << " docTitle=" << opt(f->docTitle) << " isSign=" << f->isSign << "}";
}

const QString kCb = QStringLiteral("https://site.example/cb");
// A nonce whose bytes make the standard alphabet differ from base64url ("~~~" → "fn5+").
const QString kBase = QStringLiteral(R"({"sid":"s1","nonce":"~~~?>","cb":"https://site.example/cb"})");

// The result expected of an ordinary sign-in. The defaults for rp and t are what the reader fills
// in when the text doesn't give them, so cases name only what differs.
Fields login(QString sid = "s1", QString nonce = "n1", QString rp = "a website") {
  return Fields{sid, nonce, rp, kCb, "login", std::nullopt, std::nullopt, std::nullopt, false};
}

// Encodes the UTF-8 bytes, not the UTF-16 text. The result is plain ASCII, so reading it back as
// Latin-1 loses nothing.
QString b64(const QString &text, QByteArray::Base64Options options) {
  return QString::fromLatin1(text.toUtf8().toBase64(options));
}

// Escapes reserved characters such as ":", "/", "+", "=" and "&", so a whole address or JSON text
// can stand as one parameter value.
QString pct(const QString &text) {
  return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

struct Case {
  const char *name;
  QString text;
  std::optional<Fields> expected;
};

} // namespace

TEST(LoginRequest, ParsesEveryFormAndRefusesTheRest) {
  const QString plain = QStringLiteral(R"({"sid":"s1","nonce":"n1","cb":"https://site.example/cb"})");
  const Fields base = login("s1", "~~~?>");
  const QString std64 = b64(kBase, QByteArray::Base64Encoding);
  // Guards the data: without a "+" or "/" the standard and URL-safe encodings would be the same
  // text and their separate cases would prove nothing.
  ASSERT_TRUE(std64.contains(u'+') || std64.contains(u'/'));
  const QString url64 = b64(kBase, QByteArray::Base64UrlEncoding);
  const QString url64Bare = b64(kBase, QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
  ASSERT_NE(url64, url64Bare) << "the case needs padding to leave out";
  QString oneTooLong = url64Bare;
  // A base64 text can't have a length of 4n + 1, because one spare character carries six bits,
  // less than a byte. The unpadded text has 79 characters, so two are added to reach 81.
  while (oneTooLong.size() % 4 != 1)
    oneTooLong += u'A';
  // Encodings that end in "==" given with one "=" only, and ones that need none given one.
  QString twoPads = kBase;
  // Padding depends on the byte count modulo 3. A blank after the opening brace is legal JSON and
  // changes the count but not the meaning: 59 bytes become 61, which encode to 84 characters
  // ending in "==".
  while (!b64(twoPads, QByteArray::Base64UrlEncoding).endsWith(QLatin1String("==")))
    twoPads.insert(1, u' ');
  const QString partialPad = b64(twoPads, QByteArray::Base64UrlEncoding).chopped(1);
  QString noPads = kBase;
  // One blank is enough here: 60 bytes divide by 3 and encode to 80 characters without padding, so
  // the "=" added below has nothing to fill.
  while (b64(noPads, QByteArray::Base64UrlEncoding).endsWith(u'='))
    noPads.insert(1, u' ');
  const QString needlessPad = b64(noPads, QByteArray::Base64UrlEncoding) + "=";
  const QString nulAfterJson = QString::fromLatin1((kBase.toUtf8() + QByteArray(1, '\0') + "x").toBase64());

  // The following values fix when a request counts as signing: t is exactly "sign", or a docId or
  // fieldId is present. A docTitle alone doesn't do it.
  Fields signNoDoc = login();
  signNoDoc.t = "sign";
  signNoDoc.isSign = true;
  Fields titleOnly = login();
  titleOnly.docTitle = "Lease";
  Fields doc12 = login();
  // A number is taken over as its text, 12 as "12", and the boolean below as "true". Note that t
  // stays "login" while isSign turns true.
  doc12.docId = "12";
  doc12.isSign = true;
  Fields field = login();
  field.fieldId = "true";
  field.isSign = true;
  Fields urn = login();
  urn.cb = "urn:x";
  // Both values contain "://", which must not make the reader take a JSON text for a URL.
  Fields withColon = login("s1", "n1", "Site://name");
  withColon.docTitle = "ftp://a/b";
  Fields upperSign = login();
  upperSign.t = "SIGN";

  const QString site = QStringLiteral("https://site.example/login");
  // A full set of fields for use after "#". In the case with "?sid=q" in front of it, sid comes
  // from the query while nonce and cb still come from here, so the two are merged by name and the
  // query wins a clash.
  const QString frag = "sid=f&nonce=n1&cb=" + pct(kCb);

  // For URLs the cases fix an order of preference: a readable packed value beats the URL's own
  // fields, a rubbish p gives way to payload, and a rubbish request gives way to the own fields.
  // In JSON, sid, nonce and cb must be present as strings, though sid and nonce may be empty. The
  // last case is valid JSON followed by blanks that would otherwise be ignored, so the length
  // limit counts them too.
  const Case cases[] = {
      {"empty", "", std::nullopt},
      {"blanks only", " \t\n ", std::nullopt},
      {"json", plain, login()},
      {"json with blanks around", "  " + plain + "\n", login()},
      {"json, other keys ignored",
       R"({"v":1,"sid":"s1","nonce":"n1","cb":"https://site.example/cb","x":[1]})", login()},
      {"base64url padded", url64, base},
      {"base64url unpadded", url64Bare, base},
      {"base64 standard alphabet", std64, base},
      {"base64url with part of its padding", partialPad, base},
      {"base64url padded where no padding is due", needlessPad, std::nullopt},
      {"base64 one character beyond a multiple of four", oneTooLong, std::nullopt},
      {"base64 of json, a NUL and more", nulAfterJson, std::nullopt},
      {"base64 of no json", b64("hello", QByteArray::Base64UrlEncoding), std::nullopt},
      {"base64 of malformed utf-8", QString::fromLatin1(QByteArray("{\"sid\":\"\xff\"}").toBase64()),
       std::nullopt},
      {"sid a number", R"({"sid":1,"nonce":"n1","cb":"https://site.example/cb"})", std::nullopt},
      {"nonce a bool", R"({"sid":"s1","nonce":true,"cb":"https://site.example/cb"})", std::nullopt},
      {"cb an object", R"({"sid":"s1","nonce":"n1","cb":{}})", std::nullopt},
      {"rp a number", R"({"sid":"s1","nonce":"n1","cb":"https://site.example/cb","rp":5})", std::nullopt},
      {"t an array", R"({"sid":"s1","nonce":"n1","cb":"https://site.example/cb","t":[]})", std::nullopt},
      {"sid missing", R"({"nonce":"n1","cb":"https://site.example/cb"})", std::nullopt},
      {"nonce null", R"({"sid":"s1","nonce":null,"cb":"https://site.example/cb"})", std::nullopt},
      {"cb missing", R"({"sid":"s1","nonce":"n1"})", std::nullopt},
      {"empty sid and nonce accepted", R"({"sid":"","nonce":"","cb":"https://site.example/cb"})",
       login("", "")},
      {"docId number", R"({"sid":"s1","nonce":"n1","cb":"https://site.example/cb","docId":12})", doc12},
      {"fieldId bool", R"({"sid":"s1","nonce":"n1","cb":"https://site.example/cb","fieldId":true})", field},
      {"rp empty stays empty", R"({"sid":"s1","nonce":"n1","cb":"https://site.example/cb","rp":""})",
       login("s1", "n1", "")},
      {"rp null is the default", R"({"sid":"s1","nonce":"n1","cb":"https://site.example/cb","rp":null})",
       login()},
      {"t sign without a document", R"({"sid":"s1","nonce":"n1","cb":"https://site.example/cb","t":"sign"})",
       signNoDoc},
      {"SIGN is not sign", R"({"sid":"s1","nonce":"n1","cb":"https://site.example/cb","t":"SIGN"})",
       upperSign},
      {"docTitle alone is a sign-in",
       R"({"sid":"s1","nonce":"n1","cb":"https://site.example/cb","t":"login","docTitle":"Lease"})",
       titleOnly},
      {"empty docId is none",
       R"({"sid":"s1","nonce":"n1","cb":"https://site.example/cb","t":"login","docId":"","fieldId":null})",
       login()},
      {"cb a bare host", R"({"sid":"s1","nonce":"n1","cb":"site.example/cb"})", std::nullopt},
      {"cb a relative path", R"({"sid":"s1","nonce":"n1","cb":"/cb"})", std::nullopt},
      {"cb without a host", R"({"sid":"s1","nonce":"n1","cb":"urn:x"})", urn},
      {"brace but no json", R"({"sid":"s1", nonce)", std::nullopt},
      {"json array", R"([{"sid":"s1","nonce":"n1","cb":"https://site.example/cb"}])", std::nullopt},
      {"json values with ://",
       R"({"sid":"s1","nonce":"n1","cb":"https://site.example/cb","rp":"Site://name","docTitle":"ftp://a/b"})",
       withColon},
      {"url fragment", site + "#" + frag, login("f")},
      {"url query replaces fragment", site + "?sid=q#" + frag, login("q")},
      {"url last repeat wins", site + "?sid=a&sid=b&nonce=n1&cb=" + pct(kCb), login("b")},
      {"url + reads as a space", site + "?sid=a+b&nonce=n1&cb=" + pct(kCb), login("a b")},
      {"url %2B reads as plus", site + "?sid=a%2Bb&nonce=n1&cb=" + pct(kCb), login("a+b")},
      {"url parameter without =", site + "?sid&nonce=n1&cb=" + pct(kCb), login("")},
      {"url empty name dropped", site + "?=x&sid=s1&nonce=n1&cb=" + pct(kCb), login()},
      {"url without a scheme", "site.example/login?sid=s1&nonce=n1&cb=" + pct(kCb), std::nullopt},
      {"url missing nonce", site + "?sid=s1&cb=" + pct(kCb), std::nullopt},
      {"packed p wins over own fields", site + "?sid=own&nonce=own&cb=" + pct(kCb) + "&p=" + url64Bare, base},
      {"packed p as json", site + "?p=" + pct(plain), login()},
      {"rubbish p, valid payload", site + "?p=rubbish&payload=" + url64Bare, base},
      {"rubbish request, own fields", site + "?request=zz&sid=s1&nonce=n1&cb=" + pct(kCb), login()},
      {"standard base64 with bare plus is spaces", site + "?p=" + std64, std::nullopt},
      {"standard base64 with %2B", site + "?p=" + pct(std64), base},
      {"too long", plain + QString(LoginRequest::kMaxTextLength, u' '), std::nullopt},
  };
  // Uses EXPECT, so one wrong case doesn't hide the others. The message shows at most 200
  // characters, as the too long case would flood it.
  for (const Case &c : cases)
    EXPECT_EQ(fieldsOf(c.text), c.expected) << c.name << ": " << c.text.left(200).toStdString();
}

// The host comes back without port, path or the square brackets of an IPv6 address. An address
// with no host is still a valid request and gives an empty text.
TEST(LoginRequest, CallbackHost) {
  const struct {
    const char *cb;
    const char *host;
  } cases[] = {
      {"https://site.example:8443/cb?x=1", "site.example"},
      {"https://127.0.0.1:1234/cb", "127.0.0.1"},
      {"http://[::1]:80/cb", "::1"},
      {"urn:x", ""},
  };
  for (const auto &c : cases) {
    const auto r = LoginRequest::tryParse(
        QStringLiteral(R"({"sid":"s","nonce":"n","cb":"%1"})").arg(QLatin1String(c.cb)));
    ASSERT_TRUE(r) << c.cb;
    EXPECT_EQ(r->callbackHost(), QLatin1String(c.host)) << c.cb;
  }
}

TEST(LoginRequest, DeepNestingIsRefusedWithoutCrashing) {
  // Puts 20,000 arrays inside each other. A reader that called itself for each level with no bound
  // could run out of stack here.
  const QString deep = R"({"sid":"s","nonce":"n","cb":"https://a/b","docId":)" + QString(20000, u'[') +
                       QString(20000, u']') + "}";
  EXPECT_FALSE(LoginRequest::tryParse(deep));
  // Moderate nesting is fine: an array as docId is accepted and still makes the request one for
  // signing.
  const QString shallow = R"({"sid":"s","nonce":"n","cb":"https://a/b","docId":[[1]]})";
  const auto r = LoginRequest::tryParse(shallow);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->isSign());
}

// Makes 9,000 damaged texts, 3,000 from each seed, and reads each twice. It doesn't judge whether
// a text should be accepted, only that the two answers agree.
TEST(LoginRequest, RandomMutationsNeverCrashAndAnswerTheSameTwice) {
  const QString seeds[] = {
      kBase,
      b64(kBase, QByteArray::Base64UrlEncoding),
      "https://site.example/login?sid=s1&nonce=n1&cb=" + pct(kCb) +
          "#p=" + b64(kBase, QByteArray::Base64Encoding),
  };
  const char alphabet[] = "{}[]\":,=&?#%+/-_ \t\n0123456789abcdefABCDEF\\";
  // The fixed seed makes the same edits on each run, so a failure can be repeated.
  QRandomGenerator random(20240611);
  for (const QString &seed : seeds) {
    for (int round = 0; round < 3000; ++round) {
      QString text = seed;
      const int edits = 1 + random.bounded(4);
      // The emptiness check comes first because a removal may have taken the last character,
      // leaving no position to draw.
      for (int e = 0; e < edits && !text.isEmpty(); ++e) {
        const int at = random.bounded(int(text.size()));
        // One less than sizeof leaves out the terminating NUL of the array.
        const QChar c = QLatin1Char(alphabet[random.bounded(int(sizeof alphabet - 1))]);
        switch (random.bounded(3)) {
        case 0:
          text[at] = c;
          break;
        case 1:
          text.insert(at, c);
          break;
        default:
          text.remove(at, 1);
          break;
        }
      }
      const auto first = LoginRequest::tryParse(text);
      const auto second = LoginRequest::tryParse(text);
      ASSERT_EQ(first.has_value(), second.has_value());
      if (first) {
        EXPECT_EQ(*first, *second);
      }
    }
  }
}

// What the website names for the user to read comes out of the reader cleaned, so the sheet and
// the history never hold a hidden character; what is sent back stays exactly as pasted.
TEST(LoginRequest, TextsForTheUserAreCleanedWhenRead) {
  const QString json = QStringLiteral(
      R"({"sid":"s\u200B1","nonce":"n\u00AD1","cb":"https://example.com/cb","rp":"Ex\u200Bample\u00AD Bank\u202E",)"
      R"("docTitle":"Con\u200Dtract\u2066 2026","fieldId":"f1"})");
  const auto r = LoginRequest::tryParse(json);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->rp(), QStringLiteral("Example Bank"));
  EXPECT_EQ(r->docTitle(), QStringLiteral("Contract 2026"));
  // The identifiers keep their hidden characters, since the website has to get back exactly what
  // it issued.
  EXPECT_EQ(r->sid(), QStringLiteral("s\u200B1"));
  EXPECT_EQ(r->nonce(), QStringLiteral("n\u00AD1"));
  // A title of nothing but format characters is no title.
  const auto bare = LoginRequest::tryParse(
      QStringLiteral(R"({"sid":"s","nonce":"n","cb":"https://e.com","docTitle":"\u200B\uFEFF"})"));
  ASSERT_TRUE(bare.has_value());
  EXPECT_FALSE(bare->docTitle().has_value());
}
