// The state of the messaging connection, as the transport and the screens name it.
#pragma once

namespace tallowmark {

enum class ConnState { offline, connecting, connected };

} // namespace tallowmark
