#include "AllocationCount.h"

#include <cstdlib>
#include <new>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VEK_OWN_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VEK_OWN_ALLOCATOR 1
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

#ifndef VEK_OWN_ALLOCATOR

bool AllocationCount::available()
{
    return true;
}

namespace {
void* counted(std::size_t size)
{
    if (t_depth > 0)
        ++t_count;
    return std::malloc(size == 0 ? 1 : size);
}
} // namespace

void* operator new(std::size_t size)
{
    if (void* p = counted(size))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size)
{
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return counted(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return counted(size);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}

#else

bool AllocationCount::available()
{
    return false;
}

#endif
