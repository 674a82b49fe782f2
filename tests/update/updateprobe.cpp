// A stand-in program for update tests: writes its tag and its arguments to
// the file named by VANTREL_PROBE_OUT and exits.
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    const char* out = std::getenv("VANTREL_PROBE_OUT");
    if (!out)
        return 2;
    std::FILE* file = std::fopen(out, "w");
    if (!file)
        return 3;
    std::fprintf(file, "%s\n%d\n", PROBE_TAG, argc - 1);
    for (int i = 1; i < argc; ++i)
        std::fprintf(file, "%s\n", argv[i]);
    std::fclose(file);
    return 0;
}
