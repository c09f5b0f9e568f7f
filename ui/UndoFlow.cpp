/*
 * Drives undo of a folder's last run from the context menu: before a run it asks, through the
 * trash access, whether originals can be kept, then it keeps the menu entry's text and enabled
 * state current, and performs the undo, reporting the result. A failed undo posts only its
 * failure; otherwise a count box and a list of the photos left alone may both follow.
 */
#include "UndoFlow.h"

#include "Failure.h"
#include "Questions.h"
#include "Texts.h"

#include <QAction>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>

namespace tolvane::ui {
namespace {

// As many as the error box shows well; the rest are counted.
constexpr std::size_t kListed = 10;

// Lists at most kListed photos by file name and reason, then counts the rest: 13 left alone gives
// ten lines and then "ほか 3 枚".
void ShowLeftAlone(const std::vector<Failure>& leftAlone)
{
    QString text = texts::UndoLeftAloneText.toString();
    for (std::size_t i = 0; i < std::min(leftAlone.size(), kListed); ++i)
        text += u'\n' + QFileInfo(leftAlone[i].path).fileName() + QStringLiteral(": ") + FailureText(leftAlone[i]);
    if (leftAlone.size() > kListed)
        text += u'\n' + texts::GallerySkippedMore.toString().arg(leftAlone.size() - kListed);
    ShowFailureMessage(text);
}

} // namespace

std::optional<bool> KeepOriginalsOrAsk(QWidget* owner, const QString& folder, const TrashAccess& access)
{
    // A false check gives true without a question; otherwise Yes gives false and any other answer
    // nullopt.
    if (!access.check(folder))
        return true;
    if (MakeNoTrashQuestion(owner)->exec() != QMessageBox::Yes)
        return std::nullopt;
    return false;
}

QAction* AddUndoEntry(QMenu* menu)
{
    QAction* entry = menu->addAction(texts::UndoMenuText.toString());
    entry->setObjectName(QStringLiteral("MenuUndo"));
    // Stays disabled until UpdateUndoEntry finds photos to put back.
    entry->setEnabled(false);
    return entry;
}

void UpdateUndoEntry(QAction* entry, const QString& folder, bool allowed, const TrashAccess& access)
{
    // When not allowed, access is not queried: the entry gets the plain text and is disabled. A
    // count of 3 gives "元に戻す（3 枚）".
    const int count = allowed ? access.undoable(folder) : 0;
    entry->setText(count > 0 ? texts::UndoMenuCountText.toString().arg(count) : texts::UndoMenuText.toString());
    entry->setEnabled(count > 0);
}

void UndoAndShow(QWidget* owner, const QString& folder, const TrashAccess& access)
{
    const trash::UndoResult result = access.undo(folder);
    // A failure ends here, so neither the restored count nor the left-alone list is shown.
    if (result.failure) {
        PostFailure(*result.failure);
        return;
    }
    if (result.restored > 0) {
        QMessageBox box(QMessageBox::Information, texts::ApplicationTitle.toString(),
                        texts::UndoneText.toString().arg(result.restored), QMessageBox::Ok, owner);
        box.setTextFormat(Qt::PlainText);
        box.button(QMessageBox::Ok)->setText(texts::Ok.toString());
        box.exec();
    }
    if (!result.leftAlone.empty())
        ShowLeftAlone(result.leftAlone);
}

} // namespace tolvane::ui
