// vek-update for the system tests: the same program with every duration
// scaled by the factor in VEK_TEST_TIME_SCALE, so a run that waits for its
// time-outs takes seconds, not minutes.
#include "RunVekUpdate.h"
#include "Timing.h"

#include <cstdlib>

int main(int argc, char** argv)
{
    if (const char* scale = std::getenv("VEK_TEST_TIME_SCALE"))
        platform::setTimeScale(std::atof(scale));
    return runVekUpdate(argc, argv);
}
