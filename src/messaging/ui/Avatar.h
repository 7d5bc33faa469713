// The chat screens use the kit's one avatar.
#pragma once

#include "ui/widgets/Avatar.h"
