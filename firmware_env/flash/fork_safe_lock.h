// A lock that a child forked while another thread held it can take at
// once. The holder does not exist in the child, so a std::mutex it held
// would stay locked there for ever; this one the child's fork handler
// resets, the forking thread then being the only one.
#pragma once

#include <atomic>

namespace fwenv {

class ForkSafeLock {
public:
    void lock() noexcept
    {
        while (held_.exchange(1, std::memory_order_acquire) != 0)
            held_.wait(1, std::memory_order_relaxed);
    }
    void unlock() noexcept
    {
        // Sequentially consistent, not release: notify_one first looks
        // whether anyone waits, and that look must not pass the store, or
        // a thread that has just begun to wait would sleep through it.
        held_.store(0, std::memory_order_seq_cst);
        held_.notify_one();
    }
    // Only in a child's fork handler: whoever held the lock stayed behind.
    void reset_in_child() noexcept { held_.store(0, std::memory_order_relaxed); }

private:
    std::atomic<int> held_{0};
};

} // namespace fwenv
