// Libraries stay loaded in a program of the address-sanitizer build. Mesa unloads its
// driver at exit, before the leak check: what the driver leaked could then no longer be
// traced to it, and the suppressions of system libraries would not match. Linked into
// the programs of that build only.
extern "C" int dlclose(void *)
{
    return 0;
}
