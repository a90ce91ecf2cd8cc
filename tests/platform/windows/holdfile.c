/* Holds a file open as a scanner or a running program does, sharing read
 * and write but not delete, then lets go.
 *   holdfile <file> <milliseconds>    milliseconds < 0: never lets go
 * Prints "held" once the file is open, so the caller knows when to act. */
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

int wmain(int argc, wchar_t **argv)
{
    if (argc != 3)
        return 2;
    HANDLE file = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "cannot open: error %lu\n", GetLastError());
        return 1;
    }
    puts("held");
    fflush(stdout);
    const long milliseconds = wcstol(argv[2], NULL, 10);
    Sleep(milliseconds < 0 ? INFINITE : (DWORD)milliseconds);
    CloseHandle(file);
    return 0;
}
