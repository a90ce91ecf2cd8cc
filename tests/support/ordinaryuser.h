#pragma once

#include <QString>

#include <functional>

// Runs a piece of a test as the unprivileged account "nobody", in a forked
// child, so that root (as in CI) can show what an ordinary user gets.
namespace OrdinaryUser {

// Why the calling process cannot run as nobody; empty when it can.
QString unavailableReason();

// Runs body as nobody and tells whether it returned true. The child shares
// nothing back but that answer; a crash counts as false.
bool run(const std::function<bool()> &body);

} // namespace OrdinaryUser
