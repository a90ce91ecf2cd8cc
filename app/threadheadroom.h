#pragma once

#include <QString>

// Why count threads beside the calling one cannot run at once: the system's
// words of the first refusal; empty when they can. They all end before it
// returns.
QString threadShortage(int count);
