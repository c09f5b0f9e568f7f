/*
 * Keeps one byte count of what is in use, shared by all workers under one mutex: Reserve and Grow
 * add to it, and a reservation's Release gives its bytes back through Give, which wakes every
 * waiter. A reservation remembers its budget and its bytes, so moving it hands the claim on and
 * destroying it returns the bytes.
 */
#include "decode/MemoryBudget.h"

#include "Errors.h"
#include "decode/DecodeOptions.h"
#include "platform/Platform.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace tolvane {

MemoryBudget::MemoryBudget(std::size_t bytes) : total_(bytes) {}

std::size_t MemoryBudget::FitToMachine()
{
    constexpr std::size_t kMost = std::size_t{4} << 30;
    const std::uint64_t machine = PhysicalMemoryBytes();
    // With no machine size known, the budget is 2 GiB.
    if (machine == 0)
        return kMost / 2;
    return static_cast<std::size_t>(std::min<std::uint64_t>(kMost, machine / 2));
}

MemoryBudget::Reservation MemoryBudget::Reserve(std::size_t bytes, const std::atomic<bool>* cancel)
{
    Reservation reservation;
    Grow(reservation, bytes, cancel);
    return reservation;
}

void MemoryBudget::Grow(Reservation& reservation, std::size_t bytes, const std::atomic<bool>* cancel)
{
    // A reservation held from another budget is released there first, so its bytes are never
    // counted against this one.
    if (reservation.budget_ != nullptr && reservation.budget_ != this)
        reservation.Release();
    // Compared against total_ minus what is held, so that the sum cannot overflow. Example: a
    // total of 4 GiB with 1 GiB held refuses a request of 3.5 GiB.
    if (bytes > total_ - reservation.bytes_) {
        reservation.Release();
        throw EOutOfMemory();
    }
    const std::size_t whole = reservation.bytes_ + bytes;
    std::unique_lock lock(mutex_);
    // Example: holding 10, asking 5 with 3 free, the 10 are given back and the wait is for all 15.
    if (total_ - used_ < bytes && reservation.bytes_ > 0) { // waits holding nothing
        used_ -= reservation.bytes_;
        reservation.budget_ = nullptr;
        reservation.bytes_ = 0;
        freed_.notify_all();
    }
    // This is bytes when nothing was let go, else the whole.
    const std::size_t missing = whole - reservation.bytes_;
    // Woken by every release; the timeout only serves the cancel flag, which has
    // no way to wake this wait.
    while (total_ - used_ < missing) {
        if (cancel != nullptr && cancel->load())
            throw DecodeCancelled();
        freed_.wait_for(lock, std::chrono::milliseconds(100));
    }
    used_ += missing;
    reservation.budget_ = this;
    reservation.bytes_ = whole;
}

void MemoryBudget::Give(std::size_t bytes)
{
    {
        std::lock_guard lock(mutex_);
        used_ -= bytes;
    }
    freed_.notify_all();
}

MemoryReservation::MemoryReservation(MemoryReservation&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0))
{
}

MemoryReservation& MemoryReservation::operator=(MemoryReservation&& other) noexcept
{
    if (this != &other) {
        Release();
        budget_ = std::exchange(other.budget_, nullptr);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

MemoryReservation::~MemoryReservation()
{
    Release();
}

void MemoryReservation::Release()
{
    if (budget_ != nullptr)
        budget_->Give(bytes_);
    budget_ = nullptr;
    bytes_ = 0;
}

} // namespace tolvane
