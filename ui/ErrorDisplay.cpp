// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/ErrorDisplay.h"

#include "archive/Catalogue.h"

#include "ui/Accessibility.h"
#include "ui/Application.h"
#include "ui/HandlerGuard.h"
#include "ui/Notice.h"
#include "ui/ShellNamespace.h"

#include <QApplication>
#include <QMessageBox>
#include <QWidget>

namespace snimkovna {

std::string errorDisplayText(std::string message)
{
    if (!message.empty() && static_cast<unsigned char>(message.back()) > static_cast<unsigned char>('.'))
        message += '.';
    return message;
}

void showErrorDisplay(const std::string& message)
{
    // A drag or a held button must not go on behind the box.
    if (QWidget* grabber = QWidget::mouseGrabber())
        grabber->releaseMouse();
    if (QWidget* popup = QApplication::activePopupWidget())
        popup->close();

    installAccessibleInterfaces();
    QMessageBox box(QMessageBox::Critical, Application::title(),
                    shell::displayText(errorDisplayText(message)), QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    // Selectable and copied by Ctrl+C, to search for the error or send it on.
    box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    box.setWindowModality(Qt::ApplicationModal);
    const CopyWholeText copy(box, [&box] { return box.text(); });
    box.exec();
}

void showException(const std::exception& error)
{
    showErrorDisplay(error.what());
}

void showUnknownException()
{
    showErrorDisplay(_("Unknown error"));
}

}  // namespace snimkovna
