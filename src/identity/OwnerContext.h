// Who acts: the identity's folder, its id and the bootstrap peer it reaches the network through.
// Built once where a screen or a driver knows the active identity, and handed on whole.
#pragma once

#include <QString>

namespace tallowmark {

struct OwnerContext {
  QString dir;
  QString id;
  QString bootstrap;
};

} // namespace tallowmark
