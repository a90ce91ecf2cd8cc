#pragma once

#include <QStringList>

class InstallerInfo;

// What the command line asks of this run beyond the context's own state.
struct StartOptions
{
    bool silent = false; // "/VERYSILENT": install without a window
    bool start = false;  // "/START": start the application after a silent installation
};

// Applies the switches in order: "/VERYSILENT", "/START", "/DIR=<path>",
// "/DEBUG"; exact and case-sensitive, anything else ignored. Each argument is
// logged first, so only those after "/DEBUG" reach the log.
StartOptions applyCommandLine(const QStringList &arguments, InstallerInfo &info);
