// Workers that make the items of a list ahead of the one thread that takes them,
// strictly in list order: the resize's photos and the gallery's images alike.
//
// At most `workers + 1` items are made beyond the one being taken, so the number held
// stays bounded whatever the list. The items' own work stops early (a decode is told
// through `stop`) once the run is cancelled or the taker is gone: a failure leaves
// the items ahead unwanted.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace tolvane {

// Result: what an item becomes; it must carry its failure, since Make runs on a worker.
// Scratch: each worker's own, kept from item to item (a read buffer, say).
template <typename Result, typename Scratch>
class OrderedWorkers {
public:
    using Make = std::function<Result(std::size_t item, Scratch& scratch, const std::atomic<bool>& stop)>;

    // A system short of threads gets fewer workers, not a terminated process: Workers()
    // says how many started, possibly none.
    OrderedWorkers(std::size_t items, int workers, const std::atomic<bool>* cancel, Make make)
        : items_(items), window_(static_cast<std::size_t>(workers) + 1), cancel_(cancel), make_(std::move(make))
    {
        threads_.reserve(static_cast<std::size_t>(workers));
        try {
            for (int i = 0; i < workers; ++i)
                threads_.emplace_back([this] { Work(); });
        } catch (const std::system_error&) {
        }
    }

    ~OrderedWorkers()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            stop_ = true;
        }
        changed_.notify_all();
        for (std::thread& thread : threads_)
            thread.join();
    }

    OrderedWorkers(const OrderedWorkers&) = delete;
    OrderedWorkers& operator=(const OrderedWorkers&) = delete;

    std::size_t Workers() const { return threads_.size(); }

    // Waits for the next item in order and hands it over. Needs a worker.
    Result Take()
    {
        std::unique_lock lock(mutex_);
        // The run's cancel flag wakes nothing, so it is looked at every few tens of
        // milliseconds and passed on to the work under way.
        while (!changed_.wait_for(lock, std::chrono::milliseconds(20),
                                  [&] { return !slots_.empty() && slots_.front().has_value(); })) {
            if (cancel_ != nullptr && cancel_->load())
                stop_ = true;
        }
        Result done = std::move(*slots_.front());
        slots_.pop_front();
        ++taken_;
        lock.unlock();
        changed_.notify_all(); // the window moved on
        return done;
    }

private:
    void Work()
    {
        Scratch scratch;
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return stopping_ || (next_ < items_ && next_ < taken_ + window_); });
            if (stopping_)
                return;
            const std::size_t item = next_++;
            slots_.emplace_back(); // the slot of `item`: slots_ starts at taken_
            lock.unlock();
            Result done = make_(item, scratch, stop_);
            lock.lock();
            slots_[item - taken_] = std::move(done);
            changed_.notify_all();
        }
    }

    const std::size_t items_;
    const std::size_t window_;
    const std::atomic<bool>* const cancel_;
    const Make make_;
    std::atomic<bool> stop_{false};

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::optional<Result>> slots_; // items taken_ .. next_-1
    std::size_t next_ = 0;                    // next item to make
    std::size_t taken_ = 0;                   // items handed over
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

} // namespace tolvane
