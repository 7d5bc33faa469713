// The version and build number compiled into the host. They come from one generated source per
// host executable (tm_host_build_info in cmake/), so a second host with another version links
// the same libraries.
#pragma once

namespace tallowmark::host {

const char *hostVersion();
long long hostBuildNumber();

} // namespace tallowmark::host
