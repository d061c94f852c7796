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

// The character set the texts come in. The sources and the catalogue are
// UTF-8, and so is every text by default: the window hands them to Qt,
// which converts them itself. A program that writes its texts to a
// terminal or a file asks for the user's locale's character set (LC_CTYPE)
// instead: gettext then converts each translation, and the English texts
// of the sources, which gettext returns as they are, are converted here
// the same way, transliterated where the set lacks a character ("x" for
// "×", plain quotes under the ASCII of the C locale). Chosen once, after
// setlocale() and before the first text.
enum class TextCharset { Utf8, UserLocale };
void useTextCharset(TextCharset charset);

// A text of the program's own that is no catalogue text (an ellipsis), in
// the character set the texts come in. The pointer stays valid for the life
// of the process.
const char* inTextCharset(const char* utf8);

// Text in the character set the texts come in, as UTF-8 again: for output
// that is UTF-8 whatever the locale (JSON).
std::string utf8FromTextCharset(const std::string& text);

// The catalogue's text for an English msgid, or the msgid itself where the
// catalogue has none, in the character set the texts come in. The pointer
// stays valid for the life of the process. Safe from any thread.
const char* catalogueText(const char* msgid) __attribute__((format_arg(1)));

// The same for a text with plural forms: the form for count in the user's
// language (English: one for 1, many otherwise).
const char* catalogueText(const char* one, const char* many, std::size_t count) __attribute__((format_arg(1)))
__attribute__((format_arg(2)));

// printf into a std::string, for the catalogue's texts with %s, %zu and
// the positional %1$s a translation may need.
std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The C library's own text for an errno value (strerror), in the user's
// language and in the character set the texts come in, as every other text.
std::string systemErrorText(int error);

// The licence line both programs' --version gives after the version.
const char* licenceLine();

// Where the programs look for the catalogue: the build tree's for a program
// run from the build tree (the tests), the installed one otherwise.
std::string catalogueFolder();

}  // namespace snimkovna

#define _(msgid) ::snimkovna::catalogueText(msgid)
#define P_(one, many, count) ::snimkovna::catalogueText(one, many, count)
#define N_(msgid) msgid
