// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/Catalogue.h"

#include <cstdarg>
#include <cstdio>
#include <libintl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace snimkovna {

namespace {

// The executable's own path, without the link /proc/self/exe is.
std::string executablePath()
{
    char buffer[4096];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : std::string();
}

void bindCatalogue()
{
    static std::once_flag bound;
    std::call_once(bound, [] {
        ::bindtextdomain(kTextDomain, catalogueFolder().c_str());
        // The catalogue is UTF-8 and so is every text the programs show,
        // whatever character set LC_CTYPE names.
        ::bind_textdomain_codeset(kTextDomain, "UTF-8");
    });
}

}  // namespace

std::string catalogueFolder()
{
    const std::string program = executablePath();
    const std::string buildTree = SNIMKOVNA_BUILD_TREE "/";
    if (program.rfind(buildTree, 0) == 0)
        return SNIMKOVNA_BUILD_LOCALEDIR;
    // Installed: the catalogue beside the programs' own prefix, where one
    // is there; otherwise the prefix the build was configured for.
    const std::size_t slash = program.rfind('/');
    if (slash != std::string::npos) {
        const std::string besideUs = program.substr(0, slash + 1) + SNIMKOVNA_LOCALEDIR_FROM_PROGRAMS;
        struct stat folder {};
        if (::stat(besideUs.c_str(), &folder) == 0 && S_ISDIR(folder.st_mode))
            return besideUs;
    }
    return SNIMKOVNA_INSTALL_LOCALEDIR;
}

const char* licenceLine()
{
    return _("License GPLv3+: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>\n");
}

const char* catalogueText(const char* msgid)
{
    bindCatalogue();
    return ::dgettext(kTextDomain, msgid);
}

const char* catalogueText(const char* one, const char* many, std::size_t count)
{
    bindCatalogue();
    return ::dngettext(kTextDomain, one, many, static_cast<unsigned long>(count));
}

std::string formatted(const char* format, ...)
{
    std::va_list arguments;
    va_start(arguments, format);
    std::va_list again;
    va_copy(again, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, arguments);
    va_end(arguments);
    std::string text;
    if (length > 0) {
        text.resize(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
        text.resize(static_cast<std::size_t>(length));
    }
    va_end(again);
    return text;
}

}  // namespace snimkovna
