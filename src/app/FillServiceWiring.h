// The main window's browser-fill interface answered by the fill service: attaching the vault
// identity. Relay polling and fill decisions are not part of the service yet.
#pragma once

namespace tallowmark {

void installFillServiceWiring();

} // namespace tallowmark
