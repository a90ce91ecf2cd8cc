// Windows 8 added CreateFile2: built for Windows 7, this must not compile.
#include <windows.h>

int main()
{
    return CreateFile2(L"NUL", GENERIC_READ, 0, OPEN_EXISTING, nullptr) == INVALID_HANDLE_VALUE;
}
