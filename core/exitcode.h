#pragma once

// What the installer's process returns; scripts tell the outcomes apart by it.
namespace ExitCode {

constexpr int kInstalled = 0;        // also: another installer already runs
constexpr int kDirectoryRefused = 1; // cannot be created, or /DIR= unusable
constexpr int kInstallationFailed = 2;
constexpr int kGuardUnavailable = 3; // the single-instance guard cannot be set up

} // namespace ExitCode
