// What the manager says at start-up when a board could not be opened for lack of
// permission: the window stays silent, standard error says how to get access.
#pragma once

#include <cstdio>

#include "devlink/LumoRpc.h"

// The first of the enumerator's skip reasons that is a lack of permission; null when
// there is none (or no enumerator).
const char* access_denied_reason(LumoRpc::Enumerator* enumerator);

// Writes to `out` which device was refused and how to install the udev rule, when the
// enumerator passed over a device for lack of permission; true when it wrote.
bool write_access_hint(LumoRpc::Enumerator* enumerator, FILE* out);
