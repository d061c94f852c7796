#include "ui/Startup.h"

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

int RunSnimkovna(int& argc, char** argv)
{
    TApplication application(argc, argv);
    try {
        fillMonthNamesFromLocale();
        TApplication::setTitle(QStringLiteral("Snímkovna"));
        TForm1 form;
        Form1 = &form;
        form.show();
        const int status = TApplication::exec();
        Form1 = nullptr;
        return status;
    } catch (const std::exception& error) {
        Form1 = nullptr;
        ShowApplicationError(errorKind(error), error.what());
    } catch (...) {
        Form1 = nullptr;
        ShowApplicationError("unknown", "");
    }
    return 1;
}

}  // namespace snimkovna
