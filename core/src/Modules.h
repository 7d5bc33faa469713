// Each module registers its functions once, when the library starts.
#pragma once

namespace core {
void registerIdentityModule();
void registerFillModule();
void registerMsgModule();
// Registered by registerMsgModule: the sending half of the messaging functions.
void registerOutboxFunctions();
void registerNetModule();
void registerPeerNodeModule();
} // namespace core
