// The least host: a whole update of one device over JACK, as a reference for
// what the updater costs.
//
// Usage: vek-least-host --port TEXT --file UPDATE_FILE
#include "LeastHost.h"

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv)
{
    std::string port;
    std::string file;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--port") == 0)
            port = argv[i + 1];
        else if (std::strcmp(argv[i], "--file") == 0)
            file = argv[i + 1];
    }
    if (port.empty() || file.empty() || argc != 5) {
        std::fprintf(stderr, "usage: vek-least-host --port TEXT --file UPDATE_FILE\n");
        return 2;
    }
    return LeastHost().run(port, file);
}
