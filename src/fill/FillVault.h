// The fill context of one attached identity.
#pragma once

#include "fill/FillSecrets.h"

#include "ambrel/bindings/Records.h"

#include "platform/Coroutines.h"

#include <QString>

#include <exception>
#include <memory>
#include <optional>

namespace tallowmark::fill {

class BrowserRegistry;
class VaultStore;

// The identity's fill keys, computed once per attach and shared by every copy of its vault. A
// failed computation is forgotten, so the next caller tries again.
struct FillKeysCache {
  std::shared_ptr<SharedOutcome<std::exception_ptr>> computation;
  std::optional<ambrel::FillKeys> keys;
};

struct FillVault {
  QString identityId;
  QString dir;
  QString nickname;
  std::shared_ptr<FillSecrets> secrets;
  VaultStore *store = nullptr;
  BrowserRegistry *registry = nullptr;
  std::shared_ptr<FillKeysCache> keys = std::make_shared<FillKeysCache>();
};

} // namespace tallowmark::fill
