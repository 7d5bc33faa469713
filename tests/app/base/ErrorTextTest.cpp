/*
 * Runs errorText() over a table of failures and compares its words with the expected ones. Each
 * row makes an exception_ptr, which is passed on as it is and, when it holds a std::exception,
 * again as the caught object, so both overloads are held to one text. An empty subject asks for
 * the error's own words, as the log gets them.
 */
#include "base/ErrorText.h"

#include "base/store/StoreError.h"

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace tallowmark;

namespace {

// The path must not reach the user, while the system's reason at the end is what "The disk is
// full" is drawn from.
const std::string kFullDetail =
    "cannot write /home/u/.local/share/x/tm.key.value.tmp: No space left on device";

} // namespace

// The family decides the words: the user's for a store failure or a disk fault when there is a
// subject, the error's own (paths and all, for the log) otherwise.
TEST(ErrorText, ChoosesTheWordsByFamily) {
  // The error is made by a function so a row can also give a null pointer or something that is not
  // a std::exception.
  struct Case {
    const char *name;
    std::function<std::exception_ptr()> error;
    QString subject;
    QString text;
  };
  const std::vector<Case> cases = {
      {"store failure for the user",
       [] {
         return std::make_exception_ptr(
             StoreError(StoreError::Op::write, kFullDetail, QStringLiteral("your message")));
       },
       QStringLiteral("your change"), QStringLiteral("The disk is full — your message was not saved.")},
      {"store failure for the log",
       [] {
         return std::make_exception_ptr(
             StoreError(StoreError::Op::write, kFullDetail, QStringLiteral("your message")));
       },
       QString(), QString::fromStdString(kFullDetail)},
      {"disk fault of the core for the user",
       [] { return std::make_exception_ptr(std::runtime_error(kFullDetail)); }, QStringLiteral("the contact"),
       QStringLiteral("The disk is full — the contact was not saved.")},
      {"disk fault of the core for the log",
       [] { return std::make_exception_ptr(std::runtime_error(kFullDetail)); }, QString(),
       QString::fromStdString(kFullDetail)},
      {"another failure", [] { return std::make_exception_ptr(std::runtime_error("mailbox full")); },
       QStringLiteral("your change"), QStringLiteral("mailbox full")},
      {"text read as UTF-8", [] { return std::make_exception_ptr(std::runtime_error("caf\xc3\xa9 closed")); },
       QString(), QStringLiteral("café closed")},
      {"no error", [] { return std::exception_ptr(); }, QStringLiteral("your change"),
       QStringLiteral("unknown error")},
      {"not a std::exception", [] { return std::make_exception_ptr(42); }, QString(),
       QStringLiteral("unknown error")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::exception_ptr error = c.error();
    EXPECT_EQ(errorText(error, c.subject), c.text);
    try {
      // Rethrowing a null exception_ptr is undefined, so the "no error" row skips it.
      if (error)
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
      EXPECT_EQ(errorText(e, c.subject), c.text) << "the carried and the caught error read alike";
    } catch (...) {
    }
  }
}
