// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/Startup.h"

#include "archive/Catalogue.h"

#include "ui/Application.h"
#include "ui/CommandLine.h"
#include "ui/FolderChoices.h"
#include "ui/MainWindow.h"
#include "ui/StopSignals.h"

#include <QMessageBox>
#include <QtGlobal>

#include <clocale>
#include <cxxabi.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <typeinfo>
#include <unistd.h>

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
void showApplicationError(const std::string& kind, const std::string& message)
{
    const std::string text = "Exception " + kind + " in module snimkovna.\n" + message;
    std::fprintf(stderr, "%s\n", text.c_str());
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Application Error"), QString::fromUtf8(text.c_str()),
                    QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

bool environmentSet(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

bool waylandReachable()
{
    if (environmentSet("WAYLAND_DISPLAY") || environmentSet("WAYLAND_SOCKET"))
        return true;
    // The Wayland client library falls back to this socket on its own.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0')
        return false;
    struct stat st {};
    return ::stat((std::string(runtime) + "/wayland-0").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Whether Qt's platform plugin can have a screen: x11 and wayland need a
// session to connect to, every other plugin (offscreen, vnc, linuxfb, ...)
// is taken to bring its own.
bool platformCanStart(const std::string& plugin)
{
    if (plugin == "xcb")
        return environmentSet("DISPLAY");
    if (plugin.rfind("wayland", 0) == 0)
        return waylandReachable();
    return true;
}

std::string requestedPlatforms(int argc, char** argv)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return argv[i + 1];
    }
    if (environmentSet("QT_QPA_PLATFORM"))
        return std::getenv("QT_QPA_PLATFORM");
    // What Qt itself picks when nothing is asked for.
    return environmentSet("WAYLAND_DISPLAY") ? "wayland;xcb" : "xcb";
}

bool graphicalSessionAvailable(int argc, char** argv)
{
    const std::string platforms = requestedPlatforms(argc, argv);
    std::size_t from = 0;
    while (from <= platforms.size()) {
        std::size_t to = platforms.find(';', from);
        if (to == std::string::npos)
            to = platforms.size();
        // "xcb:option=value" names the plugin before the colon.
        std::string plugin = platforms.substr(from, to - from);
        plugin = plugin.substr(0, plugin.find(':'));
        if (!plugin.empty() && platformCanStart(plugin))
            return true;
        from = to + 1;
    }
    return false;
}

constexpr const char* kNoSessionText = N_(
    "Snímkovna: the window needs a graphical session (X11 or Wayland), but none is available\n"
    "(neither DISPLAY nor WAYLAND_DISPLAY is set, or the display cannot be reached).\n"
    "snimkovna-move does the same job from the command line:\n"
    "  snimkovna-move CAMERA_FOLDER ARCHIVE_FOLDER\n");

[[noreturn]] void endForMissingSession()
{
    std::fputs(_(kNoSessionText), stderr);
    std::fflush(stderr);
    std::_Exit(1);
}

// Qt ends in abort() when no platform plugin starts; while the application
// object is made, that end is ours instead.
QtMessageHandler qtHandlerBefore = nullptr;

void platformStartHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtFatalMsg)
        endForMissingSession();
    if (qtHandlerBefore != nullptr)
        qtHandlerBefore(type, context, message);
}

class PlatformStartGuard {
public:
    PlatformStartGuard() { qtHandlerBefore = qInstallMessageHandler(platformStartHandler); }
    ~PlatformStartGuard() { qInstallMessageHandler(qtHandlerBefore); }
    PlatformStartGuard(const PlatformStartGuard&) = delete;
    PlatformStartGuard& operator=(const PlatformStartGuard&) = delete;
};

std::unique_ptr<Application> makeApplication(int& argc, char** argv)
{
    if (!graphicalSessionAvailable(argc, argv))
        endForMissingSession();
    const PlatformStartGuard guard;
    return std::make_unique<Application>(argc, argv);
}

}  // namespace

int RunApplication(int& argc, char** argv, const std::function<std::unique_ptr<QWidget>()>& createMainWindow)
{
    // The messages in the user's language from the first one on, a refusal
    // before the window included; Qt would set the same locale later.
    std::setlocale(LC_ALL, "");
    const std::unique_ptr<Application> application = makeApplication(argc, argv);
    const StopSignals stopSignals;
    try {
        fillMonthNamesFromLocale();
        Application::setTitle(QStringLiteral("Snímkovna"));
        const std::unique_ptr<QWidget> window = createMainWindow();
        window->show();
        return Application::exec();
    } catch (const CommandLineEnd& end) {
        std::fflush(stdout);
        return end.status();
    } catch (const std::exception& error) {
        showApplicationError(errorKind(error), error.what());
    } catch (...) {
        showApplicationError("unknown", "");
    }
    return 1;
}

int RunSnimkovna(int& argc, char** argv)
{
    // Called once the application object has taken Qt's own options out
    // of argc and argv.
    return RunApplication(argc, argv, [&argc, argv] {
        const WindowFolders folders = windowFolders(argc, argv);
        auto window = std::make_unique<MainWindow>();
        auto given = [](const std::optional<std::string>& argument) {
            return argument ? std::optional<std::string>(folderOfArgument(*argument)) : std::nullopt;
        };
        window->folderChoices().chooseAtStart(given(folders.camera), given(folders.archive));
        return window;
    });
}

}  // namespace snimkovna
