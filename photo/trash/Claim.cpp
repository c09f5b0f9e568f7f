// A claim on one original's trash entry, the same on every system: its owner, the
// run's trash, does the work.

#include "trash/Trash.h"

#include <utility>

namespace tolvane::trash {

Claim::Claim(RunTrash* run, int index, int error, bool moved) : run_(run), index_(index), error_(error), moved_(moved)
{
}

Claim::Claim(Claim&& other) noexcept
    : run_(std::exchange(other.run_, nullptr)), index_(other.index_), error_(other.error_), moved_(other.moved_)
{
}

Claim& Claim::operator=(Claim&& other) noexcept
{
    if (this != &other) {
        Abandon();
        run_ = std::exchange(other.run_, nullptr);
        index_ = other.index_;
        error_ = other.error_;
        moved_ = other.moved_;
    }
    return *this;
}

Claim::~Claim()
{
    Abandon();
}

void Claim::Committed(NativeHandle newFile)
{
    if (RunTrash* run = std::exchange(run_, nullptr))
        run->Commit(index_, newFile);
}

void Claim::Abandon()
{
    if (RunTrash* run = std::exchange(run_, nullptr))
        run->Abandon(index_);
}

} // namespace tolvane::trash
