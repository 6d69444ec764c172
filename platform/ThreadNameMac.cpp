#include "ThreadName.h"

#include <pthread.h>

namespace platform {

// macOS names only the calling thread, with a call of one argument.
void setCurrentThreadName(const char* name)
{
    pthread_setname_np(name);
}

} // namespace platform
