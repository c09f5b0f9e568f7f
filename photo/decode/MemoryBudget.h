// The memory a whole run may give to its photos, shared by its workers: a photo
// reserves its file's bytes before they are read and then what its header says its
// decode needs, and waits while other photos hold the rest.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace tolvane {

class MemoryBudget;

// Memory of a budget held until destroyed (or moved from).
class MemoryReservation {
public:
    MemoryReservation() = default;
    MemoryReservation(MemoryReservation&& other) noexcept;
    MemoryReservation& operator=(MemoryReservation&& other) noexcept;
    ~MemoryReservation();
    std::size_t Bytes() const { return bytes_; }

private:
    friend class MemoryBudget;
    MemoryReservation(MemoryBudget* budget, std::size_t bytes) : budget_(budget), bytes_(bytes) {}
    void Release();
    MemoryBudget* budget_ = nullptr;
    std::size_t bytes_ = 0;
};

class MemoryBudget {
public:
    explicit MemoryBudget(std::size_t bytes);
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    // Half of the physical memory, at most 4 GiB: the rest is left to the system,
    // the window and the photos' files.
    static std::size_t FitToMachine();

    std::size_t Total() const { return total_; }

    using Reservation = MemoryReservation;

    // Waits until bytes are free. Throws EOutOfMemory when bytes exceed the whole
    // budget (no wait would help), DecodeCancelled when cancel is set while
    // waiting.
    Reservation Reserve(std::size_t bytes, const std::atomic<bool>* cancel);

    // Adds bytes to a reservation of this budget (or to an empty one). When they are
    // not free at once, the reservation lets go of what it holds and waits for the
    // whole: two photos each holding part of what the other waits for would otherwise
    // wait for ever. Throws as Reserve; the reservation is then empty.
    void Grow(Reservation& reservation, std::size_t bytes, const std::atomic<bool>* cancel);

private:
    friend class MemoryReservation;
    void Give(std::size_t bytes);

    const std::size_t total_;
    std::mutex mutex_;
    std::condition_variable freed_;
    std::size_t used_ = 0;
};

} // namespace tolvane
