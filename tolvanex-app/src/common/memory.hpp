#pragma once
// The process's heap and the system; the memory that decodes hold, shared by all of them.
#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <utility>

namespace tolvanex {

// Hands the heap's free memory back to the system, in every thread's arena: freed images stay
// with the process, counted as its own, until the allocator is asked to.
void return_free_memory();

// Memory that decodes hold while they run, shared by every decode worker: a decode claims what it
// will hold before it holds it, and waits while the claims before it leave too little. Claims are
// served by the priority of the decode that makes them (ClaimPriority: what the viewer shows
// before the grid's cells, those before the look-ahead), then in the order they are made, so
// that a large one is never passed over by a smaller one of its priority; one larger than the
// whole budget waits until nothing else is held, then runs alone.
class MemoryBudget {
public:
    explicit MemoryBudget(std::uint64_t capacity) : capacity_(capacity) {}
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    // Held until it is destroyed.
    class Claim {
    public:
        Claim() = default;
        Claim(Claim&& other) noexcept;
        Claim& operator=(Claim&& other) noexcept;
        ~Claim();
        std::uint64_t bytes() const { return bytes_; }

    private:
        friend class MemoryBudget;
        Claim(MemoryBudget* budget, std::uint64_t bytes, std::uint8_t priority)
            : budget_(budget), bytes_(bytes), priority_(priority) {}
        MemoryBudget* budget_ = nullptr;
        std::uint64_t bytes_ = 0;
        std::uint8_t priority_ = 0;
    };

    // Waits until `bytes` (at most the capacity) are free and it is this claim's turn, at the
    // priority of the calling thread; with `first`, ahead of every claim that waits (what every
    // decode of a file waits for).
    Claim claim(std::uint64_t bytes, bool first = false);

    // Waits while claims of a higher priority than the calling thread's are held: lesser work
    // leaves the cores to the viewer's meanwhile. Their holders never wait for it.
    void give_way();

    std::uint64_t capacity() const { return capacity_; }
    std::uint64_t held() const;
    // Claims made that still wait.
    std::uint64_t waiting() const;
    // The most that was held at once since the budget was made, or since reset_highest.
    std::uint64_t highest() const;
    void reset_highest();
    // Claims served since the budget was made.
    std::uint64_t served() const;

private:
    void give_back(std::uint64_t bytes, std::uint8_t priority);

    const std::uint64_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t held_ = 0;
    std::uint64_t highest_ = 0;
    std::uint64_t next_turn_ = 0;  // the turn the next claim gets
    std::uint64_t served_ = 0;
    std::array<std::uint32_t, 256> held_at_{};  // the claims held, by priority
    // The claims that wait, the one to be served first: the highest priority (negated), then the
    // earliest turn.
    std::set<std::pair<int, std::uint64_t>> waiting_;
};

// While it lives, the claims of this thread carry `priority` (the decode queue's: higher first);
// 0 outside.
class ClaimPriority {
public:
    explicit ClaimPriority(std::uint8_t priority);
    ~ClaimPriority();
    ClaimPriority(const ClaimPriority&) = delete;
    ClaimPriority& operator=(const ClaimPriority&) = delete;

private:
    std::uint8_t outer_;
};

// The budget of every decode worker together: as much as libjpeg may hold for one decode, so that
// any decode that its own limit allows can run, alone if need be.
inline constexpr std::uint64_t decode_memory_bytes = 512ull << 20;
MemoryBudget& decode_memory();

}  // namespace tolvanex
