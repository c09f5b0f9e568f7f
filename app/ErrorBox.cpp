#include "ErrorBox.h"

#include "Errors.h"
#include "Texts.h"

#include <QMessageBox>

#include <new>

namespace tolvane::app {

QString ErrorBoxText(const QString& message)
{
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

QString FailureMessage(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const tolvane::Exception& e) {
        return e.Message();
    } catch (const std::bad_alloc&) {
        return EOutOfMemory().Message();
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
    }
    return texts::UnknownFailure.toString();
}

void ShowErrorBox(const QString& text)
{
    QMessageBox box(QMessageBox::Critical, texts::ApplicationTitle.toString(), text, QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

} // namespace tolvane::app
