#include "unpack.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

enum { kBlock = 512 };

/* Where the ustar stream stands: collecting a header, or writing the data of
 * one file (then skipping to the next block). */
struct Tar
{
    /* Borrowed from the caller and not closed here. */
    int folder;
    unsigned char header[kBlock];
    size_t headerFill;
    int file;             /* the file being written, -1 between files */
    uint64_t dataLeft;    /* its bytes still to come */
    uint64_t paddingLeft; /* bytes to skip up to the next header */
    int ended;            /* the zero block was seen */
    /* kUnpacked as long as nothing went wrong. */
    enum UnpackResult failure;
    int error; /* errno of a write failure, taken where it happened */
};

/* Reads an octal field that may start with spaces and ends at a zero, a space or the field's full
   width: "0000644" gives 420. A blank field gives 0; any other character fails. */
static int parseOctal(const unsigned char *field, size_t width, uint64_t *out)
{
    uint64_t value = 0;
    size_t i = 0;
    while (i < width && field[i] == ' ')
        ++i;
    for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i) {
        /* Stops before the multiplication by 8 could overflow 64 bits. */
        if (value >> 60)
            return 0;
        value = value * 8 + (uint64_t)(field[i] - '0');
    }
    *out = value;
    return i == width || field[i] == '\0' || field[i] == ' ';
}

static int checksumMatches(const unsigned char *header)
{
    uint64_t stored = 0;
    if (!parseOctal(header + 148, 8, &stored))
        return 0;
    uint64_t sum = 0;
    /* The checksum field at 148 to 155 counts as spaces, because the sum was made before it was
       filled in. */
    for (size_t i = 0; i < kBlock; ++i)
        sum += (i >= 148 && i < 156) ? ' ' : header[i];
    return sum == stored;
}

/* prefix/name of the header, checked: relative, no empty, "." or ".."
 * component, no trailing slash except for folders. */
static int entryPath(const unsigned char *header, char *path, size_t size)
{
    /* One byte longer than the field, which has no terminating zero when it is full. */
    char name[101] = "";
    char prefix[156] = "";
    memcpy(name, header, 100);
    memcpy(prefix, header + 345, 155);
    const int written = prefix[0] ? snprintf(path, size, "%s/%s", prefix, name) : snprintf(path, size, "%s", name);
    if (written <= 0 || (size_t)written >= size)
        return 0;
    size_t length = strlen(path);
    /* Only one slash is dropped: "lib/" becomes "lib", while "lib//" still ends in an empty
       component and is refused below. */
    if (length > 1 && path[length - 1] == '/')
        path[--length] = '\0';
    if (path[0] == '/')
        return 0;
    for (const char *part = path; part;) {
        const char *slash = strchr(part, '/');
        const size_t partLength = slash ? (size_t)(slash - part) : strlen(part);
        if (partLength == 0 || (partLength == 1 && part[0] == '.')
            || (partLength == 2 && part[0] == '.' && part[1] == '.'))
            return 0;
        part = slash ? slash + 1 : NULL;
    }
    return 1;
}

/* Opens the folder that holds path, one component at a time, never following
 * a link; *leaf points at the last component. */
static int openParent(int folder, char *path, const char **leaf)
{
    /* A duplicate, because the loop closes each folder it leaves and the caller's descriptor must
       survive. For "lib/qt/a.so" it opens lib, then qt, and leaves "a.so" as the leaf. Folders are
       not created here, so the archive must list them before their contents. */
    int current = dup(folder);
    char *part = path;
    char *slash;
    while (current >= 0 && (slash = strchr(part, '/'))) {
        *slash = '\0';
        const int next = openat(current, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        *slash = '/';
        close(current);
        current = next;
        part = slash + 1;
    }
    *leaf = part;
    return current;
}

static int writeAll(int fd, const unsigned char *data, size_t size)
{
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        /* A write of 0 bytes sets no errno, yet failWrite reports whatever errno holds. */
        if (written == 0)
            errno = ENOSPC;
        if (written <= 0)
            return 0;
        data += written;
        size -= (size_t)written;
    }
    return 1;
}

/* Call it right after the failing call, before another one can change errno. */
static void failWrite(struct Tar *tar)
{
    tar->failure = kUnpackWriteFailed;
    tar->error = errno;
}

/* A name already unpacked, or a path through something that is not a folder
 * of the bundle, is the bundle's fault; anything else (no descriptors left,
 * disk full, ...) is the system's, and said as such. */
static void failCreate(struct Tar *tar)
{
    if (errno == EEXIST || errno == ENOENT || errno == ENOTDIR || errno == ELOOP)
        tar->failure = kUnpackBundleDamaged;
    else
        failWrite(tar);
}

static void startEntry(struct Tar *tar)
{
    static const unsigned char zero[kBlock];
    if (memcmp(tar->header, zero, kBlock) == 0) {
        tar->ended = 1;
        return;
    }
    char path[300];
    uint64_t mode = 0;
    uint64_t size = 0;
    const char type = (char)tar->header[156];
    if (memcmp(tar->header + 257, "ustar", 5) != 0 || !checksumMatches(tar->header)
        || !parseOctal(tar->header + 100, 8, &mode) || !parseOctal(tar->header + 124, 12, &size)
        || !entryPath(tar->header, path, sizeof path) || (type != '0' && type != '5') || (type == '5' && size != 0)) {
        tar->failure = kUnpackBundleDamaged;
        return;
    }
    const char *leaf = NULL;
    const int parent = openParent(tar->folder, path, &leaf);
    if (parent < 0) {
        failCreate(tar);
        return;
    }
    /* Private to the user whatever the archive says; programs stay runnable. */
    const mode_t privateMode = (mode & 0100) ? 0700 : 0600;
    if (type == '5') {
        if (mkdirat(parent, leaf, 0700) != 0)
            failCreate(tar);
    } else {
        tar->file = openat(parent, leaf, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, privateMode);
        if (tar->file < 0)
            failCreate(tar);
        tar->dataLeft = size;
        tar->paddingLeft = (kBlock - size % kBlock) % kBlock;
    }
    close(parent);
}

static void finishFile(struct Tar *tar)
{
    if (tar->file >= 0 && tar->dataLeft == 0) {
        /* Closing can report a write error that was delayed until now. */
        if (close(tar->file) != 0)
            failWrite(tar);
        tar->file = -1;
    }
}

/* Takes the next piece of the decompressed stream. */
static void feed(struct Tar *tar, const unsigned char *data, size_t size)
{
    while (size > 0 && tar->failure == kUnpacked && !tar->ended) {
        if (tar->file >= 0 && tar->dataLeft > 0) {
            const size_t take = tar->dataLeft < size ? (size_t)tar->dataLeft : size;
            if (!writeAll(tar->file, data, take))
                failWrite(tar);
            tar->dataLeft -= take;
            data += take;
            size -= take;
            finishFile(tar);
        } else if (tar->paddingLeft > 0) {
            const size_t take = tar->paddingLeft < size ? (size_t)tar->paddingLeft : size;
            tar->paddingLeft -= take;
            data += take;
            size -= take;
        } else {
            /* Collects the header across pieces until all 512 bytes are there. */
            const size_t take = kBlock - tar->headerFill < size ? kBlock - tar->headerFill : size;
            memcpy(tar->header + tar->headerFill, data, take);
            tar->headerFill += take;
            data += take;
            size -= take;
            if (tar->headerFill == kBlock) {
                tar->headerFill = 0;
                startEntry(tar);
                /* Closes an empty file at once, as no data will follow to trigger it. */
                finishFile(tar);
            }
        }
    }
}

static enum UnpackResult decompress(int self, uint64_t offset, uint64_t size, struct Tar *tar, ZSTD_DCtx *context,
                                    int (*stopped)(void))
{
    const size_t inSize = ZSTD_DStreamInSize();
    const size_t outSize = ZSTD_DStreamOutSize();
    unsigned char *in = malloc(inSize);
    unsigned char *out = malloc(outSize);
    /* Starting at 1 makes a bundle of size 0 end as damaged. */
    size_t pending = 1; /* ZSTD's hint: 0 once a frame is complete */
    enum UnpackResult result = kUnpacked;
    while (in && out && size > 0 && result == kUnpacked) {
        const size_t want = size < inSize ? (size_t)size : inSize;
        const ssize_t got = pread(self, in, want, (off_t)offset);
        if (got <= 0) {
            result = kUnpackBundleDamaged;
            break;
        }
        offset += (uint64_t)got;
        size -= (uint64_t)got;
        ZSTD_inBuffer input = {in, (size_t)got, 0};
        /* A little input can expand to more than one output buffer, so this repeats until the
           input is used up. */
        while (input.pos < input.size && result == kUnpacked) {
            ZSTD_outBuffer output = {out, outSize, 0};
            pending = ZSTD_decompressStream(context, &output, &input);
            if (ZSTD_isError(pending)) {
                result = kUnpackBundleDamaged;
                break;
            }
            feed(tar, out, output.pos);
            /* A failure takes precedence over a stop request, which is polled after each piece of
               output. */
            result = tar->failure;
            if (result == kUnpacked && stopped())
                result = kUnpackInterrupted;
        }
    }
    /* Lack of memory is reported as a write failure with ENOMEM. Otherwise success needs both a
       completed zstd frame and the archive's zero block, which catches a bundle that was cut
       short. */
    if (!in || !out) {
        result = kUnpackWriteFailed;
        tar->error = ENOMEM;
    } else if (result == kUnpacked && (pending != 0 || !tar->ended))
        result = kUnpackBundleDamaged;
    free(in);
    free(out);
    return result;
}

enum UnpackResult unpackBundle(int self, uint64_t offset, uint64_t size, int folder, int (*stopped)(void),
                               int *writeError)
{
    struct Tar tar = {.folder = folder, .file = -1, .failure = kUnpacked};
    ZSTD_DCtx *context = ZSTD_createDCtx();
    if (!context) {
        *writeError = ENOMEM;
        return kUnpackWriteFailed;
    }
    const enum UnpackResult result = decompress(self, offset, size, &tar, context, stopped);
    ZSTD_freeDCtx(context);
    /* Still open when unpacking stopped in the middle of a file. */
    if (tar.file >= 0)
        close(tar.file);
    *writeError = tar.error;
    return result;
}
