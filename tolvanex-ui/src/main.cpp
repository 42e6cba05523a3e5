#include <cstdio>

#include "version.hpp"

int main() {
    std::printf("tolvanex %s\n", tolvanex::program_version());
    return 0;
}
