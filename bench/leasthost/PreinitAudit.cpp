// Loaded by the dynamic loader (LD_AUDIT) into a program the bench starts:
// writes the monotonic clock, in nanoseconds, to the file named by
// VEK_BENCH_PREINIT_FILE once every library of the program is loaded and
// relocated, just before its constructors and main run.
#include <link.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

extern "C" unsigned int la_version(unsigned int version)
{
    return version;
}

extern "C" void la_preinit(std::uintptr_t* cookie)
{
    static_cast<void>(cookie);
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const char* path = std::getenv("VEK_BENCH_PREINIT_FILE");
    std::FILE* file = path != nullptr ? std::fopen(path, "w") : nullptr;
    if (file == nullptr)
        return;
    std::fprintf(file, "%lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    std::fclose(file);
}
