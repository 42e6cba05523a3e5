/*
 * Implements a blocking memory budget under one mutex and one condition variable. claim enters a
 * ticket (negated priority, turn) into an ordered set, waits until that ticket heads the set and
 * its bytes fit, then returns a move-only Claim. The Claim's destructor gives the bytes back and
 * wakes every waiter. A thread-local priority, set by nested ClaimPriority scopes, tags each
 * claim, and held_at_ counts held claims per priority so that give_way can hold back lower work.
 */
#include "common/memory.hpp"

#include <malloc.h>

#include <algorithm>
#include <utility>

namespace tolvanex {

void return_free_memory() {
#if defined(__GLIBC__)
    // Outside glibc this does nothing.
    malloc_trim(0);
#endif
}

// A moved-from claim has a null budget and zero bytes, so its destructor gives nothing back.
MemoryBudget::Claim::Claim(Claim&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)), priority_(other.priority_) {}

MemoryBudget::Claim& MemoryBudget::Claim::operator=(Claim&& other) noexcept {
    if (this != &other) {
        // The claim being overwritten returns its own bytes before it takes the other's.
        if (budget_ != nullptr) budget_->give_back(bytes_, priority_);
        budget_ = std::exchange(other.budget_, nullptr);
        bytes_ = std::exchange(other.bytes_, 0);
        priority_ = other.priority_;
    }
    return *this;
}

MemoryBudget::Claim::~Claim() {
    if (budget_ != nullptr) budget_->give_back(bytes_, priority_);
}

namespace {

thread_local std::uint8_t claim_priority = 0;

}  // namespace

// Saving the outer value lets scopes nest; each one restores its predecessor when it ends.
ClaimPriority::ClaimPriority(std::uint8_t priority) : outer_(std::exchange(claim_priority, priority)) {}

ClaimPriority::~ClaimPriority() { claim_priority = outer_; }

MemoryBudget::Claim MemoryBudget::claim(std::uint64_t bytes, bool first) {
    // Clamping lets an oversized request run: once held_ is 0, held_ + capacity_ <= capacity_
    // holds.
    bytes = std::min(bytes, capacity_);
    std::unique_lock lock(mutex_);
    // -256 sorts below every -priority (lowest -255), so a first claim leads the set. Priority 3
    // gives -3 and goes ahead of priority 1's -1. Equal priorities go by turn.
    const std::pair<int, std::uint64_t> place{first ? -256 : -int{claim_priority}, next_turn_++};
    waiting_.insert(place);
    changed_.wait(lock, [&] { return *waiting_.begin() == place && held_ + bytes <= capacity_; });
    waiting_.erase(waiting_.begin());
    held_ += bytes;
    ++served_;
    // The Claim stores this same priority, so give_back decrements this slot even after the
    // thread's ClaimPriority scope has changed.
    ++held_at_[claim_priority];
    highest_ = std::max(highest_, held_);
    lock.unlock();
    // The next claim in line may fit beside this one.
    changed_.notify_all();
    return Claim(this, bytes, claim_priority);
}

std::uint64_t MemoryBudget::held() const {
    std::lock_guard lock(mutex_);
    return held_;
}

std::uint64_t MemoryBudget::waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_.size();
}

std::uint64_t MemoryBudget::highest() const {
    std::lock_guard lock(mutex_);
    return highest_;
}

std::uint64_t MemoryBudget::served() const {
    std::lock_guard lock(mutex_);
    return served_;
}

void MemoryBudget::reset_highest() {
    std::lock_guard lock(mutex_);
    highest_ = held_;
}

void MemoryBudget::give_way() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] {
        // Only the slots above the caller's priority are checked. At priority 255 the range is
        // empty, and the wait returns at once.
        return std::all_of(held_at_.begin() + claim_priority + 1, held_at_.end(), [](std::uint32_t n) { return n == 0; });
    });
}

void MemoryBudget::give_back(std::uint64_t bytes, std::uint8_t priority) {
    {
        std::lock_guard lock(mutex_);
        held_ -= bytes;
        --held_at_[priority];
    }
    // This wakes waiting claims and give_way callers alike.
    changed_.notify_all();
}

MemoryBudget& decode_memory() {
    // Never destroyed: detached decode workers may still give back their claims at exit.
    static MemoryBudget& budget = *new MemoryBudget(decode_memory_bytes);
    return budget;
}

}  // namespace tolvanex
