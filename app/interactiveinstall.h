#pragma once

class SingleInstance;

// The installer with its window: runs the event loop until the window closes
// and returns the window's exit code (installed or failed). The guard brings
// the window to the front when a later installer starts.
int runInteractiveInstall(SingleInstance &guard);
