#include "common/memory.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tolvanex {
namespace {

// Waits, with a generous limit, until `done` holds.
template <class Condition>
bool eventually(Condition done) {
    for (int i = 0; i < 10'000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
}

}  // namespace

// Claims wait while what is held leaves too little, in the order they were made: a small claim
// that would fit waits behind a large one; one larger than the budget runs alone.
TEST(MemoryBudget, ClaimsWaitTheirTurnForWhatIsGivenBack) {
    MemoryBudget budget(100);
    std::optional<MemoryBudget::Claim> first = budget.claim(60);
    EXPECT_EQ(budget.held(), 60u);

    std::vector<int> order;
    std::mutex order_mutex;
    const auto claimant = [&](std::uint64_t bytes, int name) {
        return std::jthread([&, bytes, name] {
            const MemoryBudget::Claim claim = budget.claim(bytes);
            std::lock_guard lock(order_mutex);
            order.push_back(name);
        });
    };
    std::jthread large = claimant(1000, 1);  // more than the whole budget
    EXPECT_TRUE(eventually([&] { return budget.waiting() == 1; }));
    std::jthread small = claimant(10, 2);
    EXPECT_TRUE(eventually([&] { return budget.waiting() == 2; }));
    EXPECT_EQ(budget.held(), 60u) << "the small claim waits behind the large one";
    first.reset();
    large.join();
    small.join();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(budget.held(), 0u);
    EXPECT_EQ(budget.highest(), 100u);
    budget.reset_highest();
    EXPECT_EQ(budget.highest(), 0u);
}

// Lesser work gives way while claims of a higher priority are held, not while they wait (a held
// claim of its own could be what they wait for), nor for claims of its own priority or below.
TEST(MemoryBudget, LesserWorkGivesWayWhileTheViewersClaimsAreHeld) {
    MemoryBudget budget(100);
    std::optional<MemoryBudget::Claim> prefetch;
    {
        const ClaimPriority priority(1);
        prefetch = budget.claim(90);
        budget.give_way();  // its own
    }
    std::optional<MemoryBudget::Claim> viewer;
    std::atomic<bool> viewer_claimed = false;
    std::jthread viewer_thread([&] {
        const ClaimPriority priority(3);
        viewer = budget.claim(50);
        viewer_claimed = true;
    });
    EXPECT_TRUE(eventually([&] { return budget.waiting() == 1; }));
    {
        const ClaimPriority priority(1);
        budget.give_way();  // the viewer's claim only waits: lesser work goes on
    }
    prefetch.reset();
    EXPECT_TRUE(eventually([&] { return viewer_claimed.load(); }));

    std::atomic<bool> gone_on = false;
    std::jthread lesser([&] {
        const ClaimPriority priority(2);
        budget.give_way();
        gone_on = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(gone_on) << "went on beside the viewer's claim";
    viewer_thread.join();
    viewer.reset();
    EXPECT_TRUE(eventually([&] { return gone_on.load(); }));
}

}  // namespace tolvanex
