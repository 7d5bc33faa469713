// A website's answer to the signed callback: the first line is its content type, the rest its
// body.
#include "FuzzSupport.h"

#include "signin/CallbackPoster.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace tallowmark::callback;
  const auto [contentType, body] = fuzz::splitLine(fuzz::bytes(data, size));
  for (const int status : {200, 500}) {
    const Answer answer{status, contentType, body};
    (void)answerText(answer);
    try {
      checkAnswer(answer, QStringLiteral("Sign-in"), QStringLiteral("example.com"));
    } catch (const CallbackError &) {
    }
  }
  return 0;
}
