// Work-around for ThreadSanitizer (clang 14): it takes every clone() for a
// fork, but QProcess starts a child with clone(CLONE_VM | CLONE_VFORK), a
// child that shares the parent's memory until it runs its program: the
// sanitizer's fork handling then fails its own check and ends the test. Such
// a child runs only Qt's code (not instrumented) on the stopped parent's
// thread state, so clone() goes to the C library unseen.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)

#include <dlfcn.h>
#include <sys/types.h>

#include <cstdarg>

extern "C" int clone(int (*fn)(void*), void* stack, int flags, void* arg, ...)
{
    va_list more;
    va_start(more, arg);
    auto* parentTid = va_arg(more, pid_t*);
    void* tls = va_arg(more, void*);
    auto* childTid = va_arg(more, pid_t*);
    va_end(more);
    using Clone = int (*)(int (*)(void*), void*, int, void*, ...);
    static const auto real = reinterpret_cast<Clone>(dlsym(RTLD_NEXT, "clone"));
    return real(fn, stack, flags, arg, parentTid, tls, childTid);
}

#endif
#endif
