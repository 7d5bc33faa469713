// Modules whose functions are not built yet register nothing: their calls are answered with a
// fault frame saying the function is not available in this build.
#include "Modules.h"

namespace core {
#if !AMBREL_CORE_HAS_IDENTITY
void registerIdentityModule() {}
#endif
#if !AMBREL_CORE_HAS_FILL
void registerFillModule() {}
#endif
#if !AMBREL_CORE_HAS_MSG
void registerMsgModule() {}
#endif
#if !AMBREL_CORE_HAS_NET
void registerNetModule() {}
#endif
#if !AMBREL_CORE_HAS_PEER_NODE
void registerPeerNodeModule() {}
#endif
} // namespace core
