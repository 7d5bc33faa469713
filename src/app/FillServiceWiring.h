// Browser fill plugged into the application: the main window's fill interface answered by the
// fill service, the Browsers settings page and the key rotation's hand-over to paired browsers.
#pragma once

namespace tallowmark {

void installFillServiceWiring();

} // namespace tallowmark
