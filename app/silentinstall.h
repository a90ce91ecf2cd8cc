#pragma once

// Installs into the context's directory without any window. Exit codes:
// 0 installed, 1 the directory cannot be created, 2 the installation failed.
int runSilentInstall(bool startAfterwards);
