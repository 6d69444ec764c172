#pragma once

// Counts the allocations through operator new made on the calling thread
// while it lives. Its source replaces the global operator new of the test
// program that links it; sanitizer builds keep their own (available() false).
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
