#include "ErrorBox.h"

#include "Texts.h"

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
    box.setWindowModality(Qt::ApplicationModal);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

} // namespace tolvane::app
