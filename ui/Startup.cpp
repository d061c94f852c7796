// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/Startup.h"

#include "ui/StopSignals.h"
#include "ui/TApplication.h"
#include "ui/Unit1.h"

#include <QMessageBox>

#include <cxxabi.h>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <typeinfo>

namespace snimkovna {

namespace {

std::string errorKind(const std::exception& error)
{
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(typeid(error).name(), nullptr, nullptr, &status), std::free);
    return status == 0 && name ? name.get() : typeid(error).name();
}

// Before the window runs there is no window for the error display to
// belong to: the error is reported once, plainly, and the program ends.
void ShowApplicationError(const std::string& kind, const std::string& message)
{
    const std::string text = "Exception " + kind + " in module snimkovna.\n" + message;
    std::fprintf(stderr, "%s\n", text.c_str());
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Application Error"), QString::fromUtf8(text.c_str()),
                    QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

}  // namespace

int RunApplication(int& argc, char** argv, const std::function<std::unique_ptr<QWidget>()>& createMainWindow)
{
    TApplication application(argc, argv);
    const StopSignals stopSignals;
    try {
        fillMonthNamesFromLocale();
        TApplication::setTitle(QStringLiteral("Snímkovna"));
        const std::unique_ptr<QWidget> window = createMainWindow();
        window->show();
        return TApplication::exec();
    } catch (const std::exception& error) {
        ShowApplicationError(errorKind(error), error.what());
    } catch (...) {
        ShowApplicationError("unknown", "");
    }
    return 1;
}

int RunSnimkovna(int& argc, char** argv)
{
    return RunApplication(argc, argv, [] {
        auto form = std::make_unique<TForm1>();
        Form1 = form.get();
        // Form1 must not outlive the window it names.
        QObject::connect(form.get(), &QObject::destroyed, [] { Form1 = nullptr; });
        return form;
    });
}

}  // namespace snimkovna
