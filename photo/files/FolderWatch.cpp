// What the watch remembers, whichever system reports: the back ends only read their
// queue and hand each report on (FolderWatchPosix.cpp, FolderWatchWin.cpp).
#include "files/FolderWatch.h"

namespace tolvane {

void FolderWatch::Update()
{
    ++now_; // every report read from here on is later than any mark given before
    Drain();
}

void FolderWatch::Reported(const DiskName& name)
{
    if (last_.size() >= kMostNames && !last_.contains(name)) {
        last_.clear();
        Lost();
    }
    last_.insert(name, now_);
}

void FolderWatch::Lost()
{
    lostAt_ = now_;
}

std::optional<std::uint64_t> FolderWatch::Now()
{
    std::lock_guard lock(mutex_);
    Update();
    if (gone_)
        return std::nullopt;
    return now_;
}

bool FolderWatch::ChangedSince(const DiskName& name, std::uint64_t mark)
{
    std::lock_guard lock(mutex_);
    Update();
    if (gone_ || lostAt_ > mark)
        return true;
    const auto found = last_.constFind(KeyOf(name));
    return found != last_.constEnd() && *found > mark;
}

} // namespace tolvane
