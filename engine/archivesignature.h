#pragma once

class QIODevice;

// True when device starts like a 7z archive whose header lies beyond the
// device's end: the first volume of a split archive, or a cut-off copy.
// Reads the first 32 bytes; device: open for reading, left at position 0.
bool isCutShortSevenZip(QIODevice *device);
