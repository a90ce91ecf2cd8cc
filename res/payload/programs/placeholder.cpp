// Stand-in for the client's companion and uninstall programs: a real program
// that does nothing, so the payload carries executables of each name.
int main()
{
    return 0;
}
