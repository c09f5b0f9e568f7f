#include "ErrorBox.h"

#include "Texts.h"

#include <QLabel>
#include <QMessageBox>

namespace tolvane::app {

QString ErrorBoxText(const QString& message)
{
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

void ShowErrorBox(const QString& text, const QString& detail)
{
    QMessageBox box(QMessageBox::Critical, texts::ApplicationTitle.toString(), text, QMessageBox::Ok);
    box.setInformativeText(detail);
    // Qt sizes the box by its main text, which for a bare code is short: the detail would
    // break inside its words.
    if (auto* below = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        below->setMinimumWidth(below->fontMetrics().horizontalAdvance(QString(24, QChar(0x3042))));
    box.setWindowModality(Qt::ApplicationModal);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

} // namespace tolvane::app
