#pragma once
// A test with its own temporary folder and its own loaded copy of the library, which must be unused
// again when the test ends.
#include <gtest/gtest.h>

#include "shell_library.hpp"
#include "support/temp_dir.hpp"

namespace tolvanex::testing {

class ShellTest : public ::testing::Test {
protected:
    void TearDown() override {
        EXPECT_EQ(shell.can_unload_now(), com::S_OK) << "an object of the library is still alive, or a lock held";
    }

    TempDir temp;
    ShellLibrary shell{temp / "extension"};
};

}  // namespace tolvanex::testing
