// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/CommandLine.h"

#include <cstdio>
#include <cstring>

namespace snimkovna {

namespace {

constexpr const char* kHelp =
    "Použití: snimkovna [VOLBA]\n"
    "\n"
    "Otevře okno Snímkovny: vlevo se vybere složka fotoaparátu nebo paměťové\n"
    "karty, vpravo složka na archivačním disku, a tlačítko Přesunout přesune\n"
    "každý soubor *.jpg do složek podle data poslední změny.\n"
    "\n"
    "Volby:\n"
    "  -h, --help     vypíše tuto nápovědu a skončí\n"
    "  --version      vypíše verzi programu a skončí\n";

constexpr const char* kVersion =
    "snimkovna (Snímkovna) " SNIMKOVNA_VERSION "\n"
    "Licence GPLv3+: GNU GPL verze 3 nebo pozdější <https://gnu.org/licenses/gpl.html>\n";

}  // namespace

std::optional<int> answerCommandLine(int argc, char** argv)
{
    // Only a lone question is answered; everything else is the window's,
    // Qt's own options included.
    if (argc != 2)
        return std::nullopt;
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        std::fputs(kVersion, stdout);
        return 0;
    }
    return std::nullopt;
}

}  // namespace snimkovna
