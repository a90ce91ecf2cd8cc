#pragma once

#include <stdint.h>

enum UnpackResult {
    kUnpacked,
    kUnpackBundleDamaged, /* the bundle is cut off, fails its checksum or holds an entry we never pack */
    kUnpackWriteFailed,   /* the folder could not take a file (disk full, …) */
    kUnpackInterrupted    /* stopped() said so between two pieces */
};

/* Unpacks the zstd-compressed ustar bundle at [offset, offset + size) of the
 * file self into the folder open as folder. Only folders and regular files
 * are accepted, every name is relative and stays inside the folder, and each
 * is created anew (O_EXCL) relative to its parent's descriptor without
 * following links. stopped() is asked between pieces. On kUnpackWriteFailed,
 * writeError holds the errno of the write that failed. */
enum UnpackResult unpackBundle(int self, uint64_t offset, uint64_t size, int folder, int (*stopped)(void),
                               int *writeError);
