// vek-update: the VEK Firmware Updater on the command line.
#include "RunVekUpdate.h"

int main(int argc, char** argv)
{
    return runVekUpdate(argc, argv);
}
