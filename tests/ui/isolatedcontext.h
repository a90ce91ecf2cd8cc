#pragma once

#include "testenvironment.h"

// The installer context's registry and the XDG folders in a temporary tree,
// before anything reads them.
using IsolatedContext = IsolatedEnvironment;
