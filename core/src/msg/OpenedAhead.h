// The key objects a folder's drains keep between drains, and the items a full peer opened ahead
// of the drain that takes them.
#pragma once

#include "identity/IdentityStore.h"
#include "msg/Mailbox.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace core::msg {

// The folder's key objects for these secrets: the ones kept from its last drain while the
// secrets are the same, else new ones.
std::shared_ptr<DrainKeys> drainKeysFor(const std::string &folder, const std::vector<Bytes> &secrets);

// Opens an item heard before its accepted copy, with the key objects of the folder's last drain
// (nothing when the folder has not been drained yet). Runs on the worker pool.
void openAhead(const std::string &folder, const Bytes &data);

// What was opened ahead of the item with these key objects, taken out; none when nothing was or
// the keys differ. An opening still running is waited for.
std::optional<Opened> takeOpenedAhead(const std::string &folder, const std::string &id,
                                      const std::shared_ptr<DrainKeys> &keys);

// The identity and key objects the folder's items are opened ahead with from now on.
void keepDrainKeys(const std::string &folder, const identity::PublicIdentity &me,
                   const std::shared_ptr<DrainKeys> &keys);

} // namespace core::msg
