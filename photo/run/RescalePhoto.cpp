#include "run/RescalePhoto.h"

#include "Errors.h"
#include "run/RunShare.h"

#include <cerrno>

namespace tolvane {
namespace {

// Readings of one photo at its turn before it counts as still being written.
constexpr int kReadsAtTurn = 3;

} // namespace

RenderedPhoto ReadAndRender(const FolderHandle& handle, const QString& folder, const PhotoEntry& photo, int longSide,
                            PhotoBuffer& original, const DecodeOptions& options)
{
    MemoryBudget::Reservation held;
    RenderedPhoto rendered;
    rendered.source = ReadReserved(handle, folder, photo, original, options, held);
    DecodeOptions decode = options;
    decode.held = &held;
    rendered.originalBytes = original.bytes().size();
    rendered.bytes = RenderPhoto(original.bytes(), longSide, decode);
    return rendered;
}

CommitSizes CommitPhoto(const FolderHandle& handle, const QString& folder, const PhotoEntry& photo, int longSide,
                        RenderedPhoto rendered, PhotoBuffer& scratch, const DecodeOptions& options,
                        WrittenFiles* written, const std::function<void()>& afterRender, trash::RunTrash* trash)
{
    const QString shown = DisplayPhotoPath(folder, photo);
    for (int reads = 0;; ++reads) {
        // Read ahead, a photo shows the file its name led to then; one written since
        // fails the check below and is read again, and then found here.
        if (written != nullptr && written->contains(rendered.source.Identity()))
            return {};
        if (afterRender)
            afterRender();
        if (const std::optional<FileIdentity> identity =
                WritePhotoFile(handle, photo.diskName, shown, rendered.source, rendered.bytes, trash)) {
            if (written != nullptr)
                written->insert(*identity);
            return {rendered.originalBytes, rendered.bytes.size()};
        }
        if (reads == kReadsAtTurn)
            throw EFOpenError(shown, EBUSY);
        rendered = ReadAndRender(handle, folder, photo, longSide, scratch, options);
        scratch.Trim();
    }
}

void RescalePhoto(const QString& folder, const PhotoEntry& photo, int longSide)
{
    const FolderHandle handle(folder);
    PhotoBuffer buffer;
    RenderedPhoto rendered = ReadAndRender(handle, folder, photo, longSide, buffer);
    buffer.Trim();
    CommitPhoto(handle, folder, photo, longSide, std::move(rendered), buffer);
}

} // namespace tolvane
