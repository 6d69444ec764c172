#pragma once

// Counts the allocations (malloc, calloc, realloc; operator new and Qt's
// containers go through them) made on the calling thread while it lives. Its
// source wraps the C library's allocator for the test program that links it;
// where it can't (sanitizer builds, other C libraries) available() is false.
class AllocationCount
{
public:
    AllocationCount();
    ~AllocationCount();

    AllocationCount(const AllocationCount&) = delete;
    AllocationCount& operator=(const AllocationCount&) = delete;

    int taken() const;
    static bool available();

private:
    int before = 0;
};
