#pragma once

// The process's memory and descriptors: what it may hold, and giving back
// what it mapped.

#include <QtGlobal>

namespace Platform {

// Tells the system that the whole pages inside [data, data + size) of a
// read-only file mapping are not needed for now. They stay valid: a later
// access reads them from the file again. Keeps a large embedded file from
// staying resident once it has been read.
void releaseMappedPages(const uchar *data, qint64 size);

// Memory the process can still take right now, in bytes: the least of
// physical memory free (page cache not counted), what the memory limits set
// on it or its group leave beside their use, and its free address space.
// Reading it costs a few files: callers keep what they read.
qint64 memoryLeft();

// Makes a write beyond the process's file size limit fail with the system's
// reason (file too large) rather than end the process without a word.
// Called once at start, before any thread.
void surviveFileSizeLimit();

// How many descriptors the process may keep open at once.
int openFileLimit();

// How many descriptors the process has open right now.
int openDescriptorCount();

// Processors the process may run on: those of its affinity, which a
// launcher such as taskset or a job object narrows, never fewer than one.
// Counting the machine's instead would start threads that only wait.
int usableCores();

// Processor time (user and system) the calling thread has used so far.
qint64 threadCpuMicroseconds();

} // namespace Platform
