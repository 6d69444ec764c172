#include "AllocationCount.h"

#include <cstdlib>

// Counted where the C library's allocator can be wrapped: glibc, without a
// sanitizer, which brings an allocator of its own.
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define VEK_COUNT_ALLOCATIONS 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#undef VEK_COUNT_ALLOCATIONS
#endif
#endif

namespace {
thread_local int t_count = 0;
thread_local int t_depth = 0;
} // namespace

AllocationCount::AllocationCount() : before(t_count)
{
    ++t_depth;
}

AllocationCount::~AllocationCount()
{
    --t_depth;
}

int AllocationCount::taken() const
{
    return t_count - before;
}

#ifdef VEK_COUNT_ALLOCATIONS

bool AllocationCount::available()
{
    return true;
}

// The program's own malloc comes before the C library's for every library it
// loads, Qt's and operator new included.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);

void* malloc(std::size_t size)
{
    if (t_depth > 0)
        ++t_count;
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size)
{
    if (t_depth > 0)
        ++t_count;
    return __libc_calloc(count, size);
}

void* realloc(void* p, std::size_t size)
{
    if (t_depth > 0)
        ++t_count;
    return __libc_realloc(p, size);
}
}

#else

bool AllocationCount::available()
{
    return false;
}

#endif
