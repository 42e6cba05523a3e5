#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>

#include "thread_error.hpp"

using namespace tolvanex::com;
using namespace tolvanex::testing;

namespace {

// The command relies on these: what a failed call leaves is taken once, belongs to its own thread,
// and only failures leave anything.
TEST(ComRuntime, ThreadErrorInformationIsTakenOnceAndStaysOnItsThread) {
    clear_thread_error();
    set_thread_error(S_OK, u"not a failure");
    EXPECT_EQ(take_thread_error(), std::nullopt);

    set_thread_error(E_FAIL, u"first");
    set_thread_error(E_FAIL, u"second");
    std::optional<std::u16string> seen_elsewhere = u"unset";
    std::thread([&] { seen_elsewhere = take_thread_error(); }).join();
    EXPECT_EQ(seen_elsewhere, std::nullopt);
    EXPECT_EQ(take_thread_error(), u"second");
    EXPECT_EQ(take_thread_error(), std::nullopt);

    set_thread_error(E_FAIL, u"cleared");
    clear_thread_error();
    EXPECT_EQ(take_thread_error(), std::nullopt);
}

}  // namespace
