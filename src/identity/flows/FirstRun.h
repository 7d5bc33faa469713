// The identity set-up on a first start: opened once per start, after the first frame, when no
// identity exists; and the report of what the set-up made.
#pragma once

#include "identity/flows/IdentitySetupModel.h"

#include <QObject>
#include <QString>

#include <functional>

namespace tallowmark {

class IdentityController;

class FirstRunRoute {
public:
  // The first call with no identity runs open after the current turn of the event loop, while
  // context lives; every later call does nothing.
  void route(const IdentityController &identities, QObject *context, std::function<void()> open);
  bool routed() const { return m_routed; }

  // The message bar's text after the set-up made an identity.
  static QString setupReport(const IdentitySetupResult &result);

private:
  bool m_routed = false;
};

} // namespace tallowmark
