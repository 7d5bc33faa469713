// Each module registers its functions once, when the library starts.
#pragma once

namespace core {
void registerIdentityModule();
void registerFillModule();
void registerMsgModule();
void registerNetModule();
void registerPeerNodeModule();
} // namespace core
