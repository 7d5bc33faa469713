// What the document-signing page and the sign-in sheet show of a website's words: initials,
// the callback host in its ASCII form and the outside texts with their hidden marks removed.
#include "signin/AuthorizeSheetModel.h"
#include "signin/CallbackPoster.h"
#include "signin/DocumentSigning.h"
#include "signin/LoginRequest.h"

#include <gtest/gtest.h>

using namespace tallowmark;

namespace {

// A fixture that does not parse stops the test with its own text in the message, so it is not
// mistaken for a wrong result further on.
LoginRequest request(const QString &json) {
  const auto r = LoginRequest::tryParse(json);
  if (!r)
    throw std::logic_error("fixture does not parse: " + json.toStdString());
  return *r;
}

// Returns the message of a CallbackError, or an empty string when the answer is accepted, so
// comparing with a full message also proves that the check threw. Other exceptions pass through
// and fail the test.
std::string failureOf(const callback::Answer &answer) {
  try {
    callback::checkAnswer(answer, QStringLiteral("Signature"), QStringLiteral("site.example"));
  } catch (const callback::CallbackError &e) {
    return e.what();
  }
  return {};
}

} // namespace

TEST(DocumentSigningTexts, InitialsFrom) {
  const struct {
    const char *name;
    const char *initials;
  } cases[] = {
      {"Alice", "AL"}, {"Jane Doe", "JD"},         {"M", "M"},
      {"a_b-c", "AB"}, {"bob@example.test", "BO"}, {"", "TM"},
      {"...", "TM"},   {"  jane.doe ", "JD"},      {"x.y@z.w", "XY"},
      {"@host", "TM"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(initialsFrom(QString::fromUtf8(c.name)), QString::fromUtf8(c.initials)) << c.name;
}

// Typed initials are trimmed but keep their case, so \" xy \" stays xy, while initials from the
// display name are capitalised. Blank input counts as nothing typed.
TEST(DocumentSigningTexts, TypedInitialsComeBeforeTheDisplayName) {
  EXPECT_EQ(initialsForImage(QStringLiteral(" xy "), QStringLiteral("Jane Doe")), "xy");
  EXPECT_EQ(initialsForImage(QStringLiteral("  "), QStringLiteral("jane.doe")), "JD");
  EXPECT_EQ(initialsForImage(QString(), QString()), "TM");
}

// The host is the user's check of where a signature goes: never decoded into a look-alike.
TEST(DocumentSigningTexts, CallbackHostIsShownInItsAsciiForm) {
  // A host typed in Cyrillic letters and the same host in its xn-- form must come out alike. For
  // IPv6 the brackets and the port are dropped. The literal with \\xc3\\xbc is split in two
  // because the c that follows would otherwise be read as part of the hex escape.
  const struct {
    const char *cb;
    const char *host;
  } cases[] = {
      {"https://xn--80ak6aa92e.com/cb", "xn--80ak6aa92e.com"},
      {"https://\xd0\xb0\xd1\x80\xd1\x80\xd3\x8f\xd0\xb5.com/cb", "xn--80ak6aa92e.com"}, // Cyrillic letters
      {"https://p\xd0\xb0ypal.example/cb", "xn--pypal-4ve.example"},                     // one Cyrillic а
      {"https://b\xc3\xbc"
       "cher.example/cb",
       "xn--bcher-kva.example"},
      {"https://site.example/cb", "site.example"},
      {"https://[2001:db8::1]:8443/cb", "2001:db8::1"},
  };
  // The host is checked in the request, in the sheet's success message and in the status banner,
  // so no place can show a different form from the others.
  for (const auto &c : cases) {
    const LoginRequest r = request(
        QStringLiteral(R"({"sid":"s","nonce":"n","cb":"%1","t":"sign"})").arg(QString::fromUtf8(c.cb)));
    EXPECT_EQ(r.callbackHost(), QString::fromUtf8(c.host)) << c.cb;
    const AuthorizeSheetModel model(r, {}, {});
    EXPECT_EQ(model.successMessage(), "Sent to " + QString::fromUtf8(c.host) + ".") << c.cb;
    EXPECT_TRUE(
        signingStatusText(r).message.contains("sends your signature to " + QString::fromUtf8(c.host) + "."))
        << c.cb;
  }
}

TEST(DocumentSigningTexts, OutsideTextsLoseControlAndDirectionMarks) {
  const QString rlo = QString(QChar(0x202E));
  const QString isolate = QString(QChar(0x2066));
  const QString bel = QString(QChar(0x07));
  // As the website writes it: JSON escapes for U+202E, BEL and U+2066.
  const LoginRequest r = request(QStringLiteral(R"({"sid":"s","nonce":"n","cb":"https://site.example/cb",)"
                                                R"("fieldId":"sig\u202efdp.\u0007exe\u2066","docTitle":"Deed"})"));
  // The parsed request still holds the marks, which shows that the checks below test their removal
  // for display and not a parser that had already dropped them.
  ASSERT_TRUE(r.fieldId()->contains(rlo) && r.fieldId()->contains(bel) && r.fieldId()->contains(isolate));

  const AuthorizeSheetModel model(r, {}, {});
  const QList<RequestFact> facts = model.facts();
  const auto row =
      std::find_if(facts.begin(), facts.end(), [](const RequestFact &f) { return f.label == "Field"; });
  ASSERT_NE(row, facts.end());
  // Only the marks go; the letters stay in stored order. With U+202E in place, the text after it
  // would be displayed right to left.
  EXPECT_EQ(row->value, "sigfdp.exe");
  EXPECT_TRUE(signingStatusText(r).message.contains("Field: sigfdp.exe\n"));
  // The request has no rp, so the subtitle names \"a website\" in its place.
  EXPECT_EQ(signEventFor(r, "Pasted").subtitle, "Pasted · a website · field sigfdp.exe");

  // The website's own words in the errors the user reads.
  callback::Answer refused;
  refused.status = 500;
  refused.contentType = "text/plain; charset=utf-8";
  refused.body = ("bad" + rlo + "gnp" + bel + isolate + " luck").toUtf8();
  EXPECT_EQ(failureOf(refused), "Signature was not accepted by site.example (HTTP 500). badgnp luck");

  callback::Answer rejected;
  rejected.status = 200;
  rejected.contentType = "application/json";
  // One mark is in the body as it is and two are JSON escapes, so cleaning has to happen after
  // decoding. Status 200 does not help the answer: ok is false, and the message says rejected.
  rejected.body = (R"({"ok":false,"error":"no)" + rlo + R"(pe\u0007\u2066"})").toUtf8();
  EXPECT_EQ(failureOf(rejected), "Signature was rejected by site.example: nope");
  // An error that is an object, not a string, is shown as compact JSON and cleaned in the same
  // way.
  rejected.body = (R"({"ok":false,"error":{"why":"a)" + rlo + R"(b"}})").toUtf8();
  EXPECT_EQ(failureOf(rejected), R"(Signature was rejected by site.example: {"why":"ab"})");
}

TEST(DocumentSigningTexts, StatusBannerForEachKindOfRequest) {
  EXPECT_EQ(signingStatusText(std::nullopt).title, std::nullopt);
  EXPECT_EQ(signingStatusText(std::nullopt).message,
            "No pending signing requests. On the website, click \"Copy request\" under the signing QR code, "
            "then paste it here.");
  // These 32 digits are shortened to the first eight and the last eight. The banner calls them the
  // document hash for a signing request and the challenge for a sign-in.
  const QString nonce = "0123456789abcdef0123456789abcdef";
  const LoginRequest sign = request(R"({"sid":"s","nonce":")" + nonce +
                                    R"(","rp":"Acme","cb":"https://acme.example/cb","t":"sign"})");
  EXPECT_EQ(signingStatusText(sign).title, "Signature request from Acme");
  EXPECT_EQ(signingStatusText(sign).message, "Document: (untitled)\nApproving sends your signature to "
                                             "acme.example.\nDocument hash 01234567…89abcdef");
  EXPECT_EQ(signingSuccessMessage(sign), "The document was signed and sent to acme.example.");
  // Without the t member the same fields make a sign-in request, which changes the title, the last
  // line and the success message.
  const LoginRequest signIn =
      request(R"({"sid":"s","nonce":")" + nonce + R"(","rp":"Acme","cb":"https://acme.example/cb"})");
  EXPECT_EQ(signingStatusText(signIn).title, "Sign-in request from Acme");
  EXPECT_EQ(signingStatusText(signIn).message,
            "Approving sends your signature to acme.example.\nChallenge 01234567…89abcdef");
  EXPECT_EQ(signingSuccessMessage(signIn), "You are signed in to Acme.");
  EXPECT_EQ(signingConfirmReason(signIn), "Confirm sign-in to Acme");
  EXPECT_EQ(signingConfirmReason(sign), "Confirm signature for Acme");
}
