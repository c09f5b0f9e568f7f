/*
 * Turns a run's result into the words the window shows. SizeText scales a byte count into the
 * largest fitting unit. RunSummary uses it for the sizes before and after. FailureDetail builds
 * the lines below an error message from the failure, the run's kind and how far it got.
 */
#include "RunReport.h"

#include "Texts.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace tolvane::ui {

QString SizeText(std::uint64_t bytes)
{
    // Below 1000 bytes the exact count is shown, with no decimal.
    if (bytes < 1000)
        return texts::BytesText.toString().arg(bytes);
    const QStringView units[] = {texts::KilobytesText, texts::MegabytesText, texts::GigabytesText};
    // Units go up by 1000, not 1024. For example, 1,234,567 bytes is 1234.567 KB, which is at
    // least 999.95, so the loop makes it 1.234567 and the text reads "1.2 MB".
    double value = static_cast<double>(bytes) / 1000;
    std::size_t unit = 0;
    // 999.95 KB would round to "1000.0 KB": it reads as the next unit.
    while (value >= 999.95 && unit + 1 < std::size(units)) {
        value /= 1000;
        ++unit;
    }
    return units[unit].toString().arg(value, 0, 'f', 1);
}

QString RunSummary(const RunResult& result)
{
    // A run that wrote nothing has no sizes worth showing.
    if (result.written == 0)
        return {};
    return texts::SummaryText.toString()
               .arg(result.written)
               .arg(SizeText(result.bytesBefore), SizeText(result.bytesAfter)) +
           u'\n' + (result.originalsInTrash ? texts::OriginalsInTrashText : texts::OriginalsNotKeptText).toString();
}

QString FailureDetail(RunKind kind, const RunResult& result, std::size_t total)
{
    QStringList lines;
    if (!result.failure)
        return {};
    const Failure& failure = *result.failure;
    // The photo's name is added only when the failure's own text does not already contain its
    // path, spelled with the system's separators.
    if (!failure.path.isEmpty() && !FailureText(failure).contains(QDir::toNativeSeparators(failure.path)))
        lines << texts::FailedPhotoText.toString().arg(QFileInfo(failure.path).fileName());
    if (const QString meaning = FailureExplanation(failure); !meaning.isEmpty())
        lines << meaning;
    // A gallery leaves the photos untouched, whatever it had written.
    if (kind == RunKind::Gallery) {
        lines << texts::PhotosUnchangedText.toString();
    } else if (result.written == 0) {
        lines << texts::NothingWrittenText.toString();
    } else {
        // For example, a total of 10 with 4 written fills the text with 10, 4 and 6.
        lines << texts::SomeWrittenText.toString().arg(total).arg(result.written).arg(total - result.written);
        lines << (result.originalsInTrash ? texts::UndoFromTrashText : texts::OriginalsNotKeptText).toString();
    }
    return lines.join(u'\n');
}

} // namespace tolvane::ui
