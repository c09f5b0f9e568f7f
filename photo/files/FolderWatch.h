// Telling that a photo is unchanged since it was read without reading it again: the
// system reports every change to the entries of the run's folder, and a photo with no
// report since its read is as it was read, even where its times could not show a change.
#pragma once

#include "platform/Platform.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace tolvane {

class FolderWatch {
public:
    // Watches the entries of the folder held open by `folder` from now on; none where no
    // watch can be had (no instances left, a file system whose changes may come from
    // elsewhere, a folder that may not be listed).
    static std::unique_ptr<FolderWatch> Start(NativeHandle folder);
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // Where the folder's history stands, taken before a file is read; none once the
    // watch is gone (the folder removed, its file system unmounted).
    std::optional<std::uint64_t> Now();

    // Whether the entry `name` may have changed since `mark`: a report about it came
    // later, or reports were lost.
    bool ChangedSince(QByteArrayView name, std::uint64_t mark);

private:
    explicit FolderWatch(int events);
    void Drain(); // with mutex_ held

    std::mutex mutex_;
    const int events_; // the system's queue of reports
    std::uint64_t now_ = 0;
    std::uint64_t lostAt_ = 0; // reports may be missing up to here
    bool gone_ = false;
    QHash<QByteArray, std::uint64_t> last_; // each name's latest report
};

} // namespace tolvane
