// The tests' entry point. Tests that build the App start its engine and decode workers, which are
// detached and never joined: once the last test has returned, one may still be probing or decoding
// a file that the test left behind. Exit handlers and static destructors (the file system's, and
// OpenSSL's cleanup) would pull what it uses from under it, so the test process ends as the
// program does, without them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}
