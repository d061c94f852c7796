// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/ShellNamespace.h"

#include <QApplication>
#include <QCollator>
#include <QDir>
#include <QFile>
#include <QFileIconProvider>
#include <QIconEngine>
#include <QLocale>
#include <QPainter>
#include <QStandardPaths>
#include <QStyle>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace snimkovna::shell {

namespace {

bool isFolder(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Links are followed: a link to a folder is offered like the folder itself.
bool entryIsFolder(const std::string& parent, const dirent& entry)
{
#ifdef _DIRENT_HAVE_D_TYPE
    if (entry.d_type == DT_DIR)
        return true;
    if (entry.d_type != DT_UNKNOWN && entry.d_type != DT_LNK)
        return false;
#endif
    return isFolder(joinPath(parent, entry.d_name));
}

bool visibleName(const char* name)
{
    return name[0] != '.';
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

const QCollator& collator()
{
    // The C locale collates by code point and knows no numeric mode; English
    // rules are the closest neutral choice there.
    static const QCollator instance = [] {
        QLocale locale;
        if (locale.language() == QLocale::C)
            locale = QLocale(QLocale::English, QLocale::UnitedStates);
        QCollator c(locale);
        c.setNumericMode(true);
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    return instance;
}

}  // namespace

std::string homePath()
{
    return QFile::encodeName(QDir::homePath()).toStdString();
}

std::string desktopPath()
{
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    const std::string bytes = QFile::encodeName(desktop).toStdString();
    if (!bytes.empty() && isFolder(bytes))
        return bytes;
    return homePath();
}

bool homeHasOwnEntry()
{
    return desktopPath() != homePath();
}

QString displayText(const std::string& bytes)
{
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

std::string joinPath(const std::string& parent, const std::string& name)
{
    if (!parent.empty() && parent.back() == '/')
        return parent + name;
    return parent + '/' + name;
}

bool naturalLess(const QString& a, const QString& b)
{
    const int order = collator().compare(a, b);
    if (order != 0)
        return order < 0;
    return a < b;  // names that collate alike still get a stable order
}

std::optional<std::vector<std::string>> folderNames(const std::string& path)
{
    DirHandle dir(::opendir(path.c_str()));
    if (!dir)
        return std::nullopt;
    std::vector<std::string> found;
    while (const dirent* entry = ::readdir(dir.get())) {
        if (visibleName(entry->d_name) && entryIsFolder(path, *entry))
            found.emplace_back(entry->d_name);
    }
    return found;
}

std::vector<std::size_t> naturalOrder(const std::vector<std::string>& names)
{
    // Sort keys once per name: a folder of thousands of subfolders would
    // otherwise collate every name many times over.
    struct Keyed {
        QCollatorSortKey key;
        std::size_t at;
    };
    std::vector<Keyed> keys;
    keys.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i)
        keys.push_back({collator().sortKey(displayText(names[i])), i});
    std::sort(keys.begin(), keys.end(), [&](const Keyed& a, const Keyed& b) {
        const int order = a.key.compare(b.key);
        return order != 0 ? order < 0 : names[a.at] < names[b.at];
    });
    std::vector<std::size_t> order;
    order.reserve(names.size());
    for (const auto& key : keys)
        order.push_back(key.at);
    return order;
}

std::optional<std::vector<ShellFolderEntry>> listSubfolders(const std::string& path)
{
    const auto names = folderNames(path);
    if (!names)
        return std::nullopt;
    std::vector<ShellFolderEntry> sorted;
    sorted.reserve(names->size());
    for (const std::size_t at : naturalOrder(*names))
        sorted.push_back({(*names)[at], hasSubfolders(joinPath(path, (*names)[at]))});
    return sorted;
}

bool hasSubfolders(const std::string& path)
{
    DirHandle dir(::opendir(path.c_str()));
    if (!dir)
        return true;
    while (const dirent* entry = ::readdir(dir.get())) {
        if (visibleName(entry->d_name) && entryIsFolder(path, *entry))
            return true;
    }
    return false;
}

QIcon drawnIcon(ShellKind kind)
{
    static const QFileIconProvider provider;
    // Drawn once, in the one size the trees and combo boxes show, at 1x and
    // at the application's device pixel ratio: every size drawn ahead costs
    // at start.
    auto build = [](QIcon base, bool opens) {
        constexpr int kSize = 16;
        const qreal ratio = qApp->devicePixelRatio();
        QIcon result;
        auto add = [&result](const QIcon& from, QIcon::Mode mode, qreal scale) {
            QPixmap pixels = from.pixmap(QSize(kSize, kSize), scale, QIcon::Normal);
            // The icon picks among its images by their pixels.
            pixels.setDevicePixelRatio(1);
            // Some of Qt's own fallback icons come in 16 pixels only: smoothed
            // when enlarged, rather than blown up into blocks when painted.
            const int wanted = static_cast<int>(std::lround(kSize * scale));
            if (!pixels.isNull() && pixels.width() < wanted)
                pixels = pixels.scaled(wanted, wanted, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            result.addPixmap(pixels, mode);
        };
        add(base, QIcon::Normal, 1);
        if (ratio > 1)
            add(base, QIcon::Normal, ratio);
        // A selected folder shows itself opened, as the desktop's own file
        // dialogs do.
        if (opens) {
            const QIcon open = QApplication::style()->standardIcon(QStyle::SP_DirOpenIcon);
            add(open, QIcon::Selected, 1);
            if (ratio > 1)
                add(open, QIcon::Selected, ratio);
        }
        return result;
    };
    switch (kind) {
    case ShellKind::Desktop: {
        static const QIcon desktop = build(provider.icon(QAbstractFileIconProvider::Desktop), false);
        return desktop;
    }
    case ShellKind::Computer: {
        static const QIcon computer = build(provider.icon(QAbstractFileIconProvider::Computer), false);
        return computer;
    }
    case ShellKind::Volume: {
        static const QIcon drive = build(provider.icon(QAbstractFileIconProvider::Drive), false);
        return drive;
    }
    case ShellKind::Home:
    case ShellKind::Folder:
        break;
    }
    static const QIcon folder = build(provider.icon(QAbstractFileIconProvider::Folder), true);
    return folder;
}


namespace {

// Stands for the icon of a kind of entry and draws it the first time it is
// shown or asked for its pixels: the start draws only the icons its first
// frame shows (the Desktop's), not those of entries in a list still closed.
class DeferredIcon : public QIconEngine {
public:
    explicit DeferredIcon(ShellKind kind) : kind_(kind) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        drawn().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    // The pixels the drawn icon has at the size asked for, in device
    // pixels: QIcon has done its scaling before it calls here.
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return drawn().pixmap(size, 1.0, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return pixmap(size, mode, state).size();
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return drawn().availableSizes(mode, state);
    }
    // The style has an icon of its own for each of these kinds.
    bool isNull() override { return false; }
    QString key() const override { return QStringLiteral("snimkovna-deferred"); }
    QIconEngine* clone() const override { return new DeferredIcon(kind_); }

private:
    QIcon drawn() const { return drawnIcon(kind_); }

    ShellKind kind_;
};

}  // namespace

QIcon icon(ShellKind kind)
{
    switch (kind) {
    case ShellKind::Desktop: {
        static const QIcon desktop(new DeferredIcon(ShellKind::Desktop));
        return desktop;
    }
    case ShellKind::Computer: {
        static const QIcon computer(new DeferredIcon(ShellKind::Computer));
        return computer;
    }
    case ShellKind::Volume: {
        static const QIcon drive(new DeferredIcon(ShellKind::Volume));
        return drive;
    }
    case ShellKind::Home:
    case ShellKind::Folder:
        break;
    }
    static const QIcon folder(new DeferredIcon(ShellKind::Folder));
    return folder;
}

}  // namespace snimkovna::shell
