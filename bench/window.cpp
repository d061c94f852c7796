// SPDX-License-Identifier: GPL-3.0-or-later
// Drives the real main window for the benchmarks, under whatever Qt
// platform the environment names (offscreen in bench/run).
//   snimkovna-bench-window move SOURCE ARCHIVE     moveClicked, timed inside
//   snimkovna-bench-window headless SOURCE ARCHIVE the same run, window built
//                                                  but a host that never paints
//   snimkovna-bench-window startup [listed]        window shown and idle (and
//                                                  the Desktop listed in both trees)
//   snimkovna-bench-window expand FOLDER           open FOLDER in a tree
//   snimkovna-bench-window list FOLDER             read FOLDER's subfolders only
// Prints "elapsed SECONDS" (for startup "idle-at MONOTONIC_NS") and
// "peak-kib" (the peak resident set) on stdout.

#include "archive/MoveRun.h"
#include "ui/Application.h"
#include "ui/FolderTree.h"
#include "ui/MainWindow.h"
#include "ui/ShellFolderModel.h"
#include "ui/ShellNamespace.h"

#include <QDialog>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>

namespace {

using namespace snimkovna;
using Clock = std::chrono::steady_clock;

// Accepts every notice as soon as it is shown, as a user pressing Enter at
// once would.
class NoticeDismisser : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            if (auto* dialog = qobject_cast<QDialog*>(watched))
                QMetaObject::invokeMethod(dialog, &QDialog::accept, Qt::QueuedConnection);
        return QObject::eventFilter(watched, event);
    }
};

ShellKeyPath keysFor(const std::string& absolute)
{
    ShellKeyPath keys{{ShellKind::Desktop, {}}, {ShellKind::Computer, {}}, {ShellKind::Volume, "/"}};
    std::size_t at = 1;
    while (at < absolute.size()) {
        const std::size_t end = std::min(absolute.find('/', at), absolute.size());
        if (end > at)
            keys.push_back({ShellKind::Folder, absolute.substr(at, end - at)});
        at = end + 1;
    }
    return keys;
}

// Runs the event loop until the folder readers have answered what is asked.
template <class Done>
void waitFor(Done done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

bool select(FolderTree* tree, const std::string& path)
{
    tree->followComboBox(keysFor(path));
    waitFor([&] { return !tree->isFollowing(); });
    if (tree->path() != path) {
        std::fprintf(stderr, "cannot select %s in the tree (got %s)\n", path.c_str(), tree->path().c_str());
        return false;
    }
    return true;
}

long statusKiB(const char* field);

void report(Clock::time_point start)
{
    std::printf("elapsed %.6f\n", std::chrono::duration<double>(Clock::now() - start).count());
    std::printf("peak-kib %ld\n", statusKiB("VmHWM:"));
}

long statusKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == field) {
            status >> value;
            return value;
        }
        status.ignore(1 << 12, '\n');
    }
    return 0;
}

// The run as the command line hosts it: nothing painted, nothing shown.
class QuietHost : public ArchiveHost {
public:
    QuietHost(std::string source, std::string archive) : source_(std::move(source)), archive_(std::move(archive)) {}
    std::string sourcePathText() override { return source_; }
    std::string archivePathText() override { return archive_; }
    void setStatusText(StatusBox, const std::string&) override {}
    void showNotice(const std::string&) override {}

private:
    std::string source_, archive_;
};

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    Application application(argc, argv);
    fillMonthNamesFromLocale();
    Application::setTitle(QStringLiteral("Snímkovna"));

    if (mode == "startup") {
        MainWindow form;
        form.show();
        // "listed": until both trees show the Desktop's entries, which come
        // from the folder readers' threads.
        if (argc > 2 && std::strcmp(argv[2], "listed") == 0) {
            for (FolderTree* tree : {form.sourceTree(), form.archiveTree()}) {
                ShellFolderModel* model = tree->shellModel();
                waitFor([&] { return model->subfoldersRead(model->desktopIndex()); });
            }
        }
        // The first turn of the loop with nothing left to do after showing.
        QTimer::singleShot(0, &application, [&] {
            timespec now {};
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            std::printf("idle-at %lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
            std::printf("peak-kib %ld\n", statusKiB("VmHWM:"));
            application.quit();
        });
        return Application::exec();
    }

    if ((mode == "move" || mode == "headless") && argc == 4) {
        MainWindow form;
        form.show();
        QCoreApplication::processEvents();
        if (!select(form.sourceTree(), argv[2]) || !select(form.archiveTree(), argv[3]))
            return 2;
        QCoreApplication::processEvents();
        NoticeDismisser dismisser;
        application.installEventFilter(&dismisser);
        const auto start = Clock::now();
        if (mode == "move") {
            form.moveClicked();
        } else {
            QuietHost host(form.sourceTree()->path(), form.archiveTree()->path());
            runMove(host);
        }
        report(start);
        return 0;
    }

    if ((mode == "expand" || mode == "list") && argc == 3) {
        const std::string folder = argv[2];
        if (mode == "list") {
            const auto start = Clock::now();
            const auto found = shell::listSubfolders(folder);
            report(start);
            std::printf("entries %zu\n", found ? found->size() : 0);
            return 0;
        }
        QWidget window;
        window.resize(400, 600);
        auto* tree = new FolderTree(&window);
        tree->setGeometry(0, 0, 400, 600);
        window.show();
        QCoreApplication::processEvents();
        const std::string parent = folder.substr(0, folder.find_last_of('/'));
        if (!select(tree, parent))
            return 2;
        QCoreApplication::processEvents();
        QModelIndex big = tree->shellModel()->find(keysFor(folder));
        if (!big.isValid())
            return 2;
        const long before = statusKiB("VmRSS:");
        const auto start = Clock::now();
        tree->expand(big);
        // Until the list and every subfolder's probe are in and painted.
        ShellFolderModel* model = tree->shellModel();
        waitFor([&] { return model->subfoldersRead(big) && !model->isReading(big); });
        tree->viewport()->repaint();
        QCoreApplication::processEvents();
        report(start);
        std::printf("entries %d\nrss-growth-kib %ld\n", tree->shellModel()->rowCount(big), statusKiB("VmRSS:") - before);
        return 0;
    }

    std::fputs("usage: snimkovna-bench-window move|headless SOURCE ARCHIVE | startup | expand|list FOLDER\n", stderr);
    return 2;
}
