/*
 * Names the calling thread through pthreads; Linux refuses a longer name instead of cutting it.
 */
#include "ThreadName.h"

#include <pthread.h>

namespace platform {

void setCurrentThreadName(const char* name)
{
    pthread_setname_np(pthread_self(), name);
}

} // namespace platform
