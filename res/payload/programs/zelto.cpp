// Stand-in for the client's main program. When ZELTO_RECORD_FILE names a file,
// it appends one line there, the working directory and then each argument,
// tab-separated, so a test can see how the installer started it.
#include <cstdlib>
#include <filesystem>
#include <fstream>

int main(int argc, char *argv[])
{
    const char *record = std::getenv("ZELTO_RECORD_FILE");
    if (!record || !*record)
        return 0;
    std::ofstream out(record, std::ios::app | std::ios::binary);
    out << std::filesystem::current_path().string();
    for (int i = 1; i < argc; ++i)
        out << '\t' << argv[i];
    out << '\n';
    return out ? 0 : 1;
}
