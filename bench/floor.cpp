// SPDX-License-Identifier: GPL-3.0-or-later
// The floor for a move run within one volume: only the system calls the job
// cannot do without. One pass over the listing, one lstat per entry for its
// date, each dated folder made once, one no-replace rename per entry.
// No checks, no reporting, no progress: whatever the real run spends beyond
// this is overhead to be accounted for.

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: snimkovna-bench-floor SOURCE ARCHIVE\n", stderr);
        return 2;
    }
    std::setlocale(LC_TIME, "");
    const int sourceFd = ::open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int archiveFd = ::open(argv[2], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (sourceFd < 0 || archiveFd < 0) {
        std::perror("open");
        return 2;
    }
    DIR* dir = ::fdopendir(::dup(sourceFd));
    std::unordered_set<std::string> made;
    int failed = 0;
    while (const dirent* d = ::readdir(dir)) {
        if (::fnmatch("*.jpg", d->d_name, FNM_CASEFOLD) != 0)
            continue;
        struct stat st {};
        if (::fstatat(sourceFd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        struct tm local {};
        ::localtime_r(&st.st_mtim.tv_sec, &local);
        char year[32], month[96], day[32];
        std::strftime(year, sizeof year, "Rok %Y", &local);
        std::strftime(month, sizeof month, "/%B %Y", &local);
        std::snprintf(day, sizeof day, "/%02d.%d.%d", local.tm_mday, local.tm_mon + 1, local.tm_year + 1900);
        std::string folder = year;
        for (const char* part : {month, day}) {
            if (made.insert(folder).second)
                ::mkdirat(archiveFd, folder.c_str(), 0777);
            folder += part;
        }
        if (made.insert(folder).second)
            ::mkdirat(archiveFd, folder.c_str(), 0777);
        const std::string target = folder + "/" + d->d_name;
        if (::renameat2(sourceFd, d->d_name, archiveFd, target.c_str(), RENAME_NOREPLACE) != 0)
            ++failed;
    }
    ::closedir(dir);
    return failed == 0 ? 0 : 1;
}
