#pragma once

#include <QSet>
#include <QStringList>

class InstallerInfo;
class Log;

// What the command line asks of this run beyond the context's own state.
struct StartOptions
{
    bool silent = false; // "/VERYSILENT": install without a window
    bool start = false;  // "/START": start the application after a silent installation
    QString refusal;     // why the run must end with exit code 1 at once; empty when it may go on
};

// Applies the switches in order: "/VERYSILENT", "/START", "/DIR=<path>",
// "/DEBUG"; exact and case-sensitive, anything else ignored. Each argument is
// logged first, so only those after "/DEBUG", which opens log, reach it. A "/DIR=" among
// the undecodable positions (not valid UTF-8) is refused rather than read as
// another path; other undecodable arguments are ignored like any unknown one.
StartOptions applyCommandLine(const QStringList &arguments, InstallerInfo &info, Log &log,
                              const QSet<int> &undecodable = {});
