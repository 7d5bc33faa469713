// The update dialog's texts, from the controller's state and the selected release.
#pragma once

#include "AppUpdateController.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace tallowmark {

// n / 1024 / 1024 with exactly two decimals.
QString formatMegabytes(std::int64_t bytes);
// 0 when the total is not positive.
double downloadFraction(std::int64_t received, std::int64_t total);
// "NN% (x.xx MB / y.yy MB)", the percent truncated.
QString downloadProgressLabel(std::int64_t received, std::int64_t total);
// The total while downloading, else the selected artifact's length (0 without one).
std::int64_t updateTotalBytes(const UpdateViewState &state, const std::optional<UpdateReleaseView> &release);
QString dialogContentText(const UpdateViewState &state, const std::optional<UpdateReleaseView> &release);

} // namespace tallowmark
