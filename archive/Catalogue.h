// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Every text the user reads, in the user's language: GNU gettext, one text
// domain for the core, the command line and the window. The msgids are the
// program's own English; po/cs.po holds the Czech. Which language is the
// C library's choice: LC_ALL, LC_MESSAGES, LANG and, outside the C locale,
// LANGUAGE, read by setlocale(LC_ALL, "") at the start of each program.
//
// xgettext finds the texts by these names: _("...") for a text, P_("one",
// "many", n) for one with plural forms, N_("...") for a text only marked
// here and translated where it is shown.

#include <cstddef>
#include <string>

namespace snimkovna {

inline constexpr const char* kTextDomain = "snimkovna";

// The catalogue's text for an English msgid, or the msgid itself where the
// catalogue has none. The pointer stays valid for the life of the process.
// Safe from any thread.
const char* catalogueText(const char* msgid) __attribute__((format_arg(1)));

// The same for a text with plural forms: the form for count in the user's
// language (English: one for 1, many otherwise).
const char* catalogueText(const char* one, const char* many, std::size_t count) __attribute__((format_arg(1)))
__attribute__((format_arg(2)));

// printf into a std::string, for the catalogue's texts with %s, %zu and
// the positional %1$s a translation may need.
std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The licence line both programs' --version gives after the version.
const char* licenceLine();

// Where the programs look for the catalogue: the build tree's for a program
// run from the build tree (the tests), the installed one otherwise.
std::string catalogueFolder();

}  // namespace snimkovna

#define _(msgid) ::snimkovna::catalogueText(msgid)
#define P_(one, many, count) ::snimkovna::catalogueText(one, many, count)
#define N_(msgid) msgid
