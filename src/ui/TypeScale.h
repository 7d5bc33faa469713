// The type scale: one list of steps that the role setters name and the style sheet sizes.
#pragma once

#include "Style.h"

namespace tallowmark::typescale {

struct Step {
  TextRole role;
  const char *name;
  double pt;
  int weight;
};

// Sizes in points: one list, so every screen shares the same few steps.
inline constexpr Step kScale[] = {
    {TextRole::display, "display", 26, 700},
    {TextRole::headline, "headline", 22, 700},
    {TextRole::title, "title", 20, 700},
    {TextRole::heading, "heading", 17, 600},
    {TextRole::subheading, "subheading", 13, 700},
    {TextRole::lead, "lead", 13, 400},
    {TextRole::bodyStrong, "bodyStrong", 11, 600},
    {TextRole::body, "body", 11, 400},
    {TextRole::caption, "caption", 10, 400},
    {TextRole::overline, "overline", 10, 600},
    {TextRole::badge, "badge", 10, 600},
    {TextRole::mono, "mono", 11, 400},
    {TextRole::code, "code", 13, 400},
};

} // namespace tallowmark::typescale
