// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/Catalogue.h"

#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>
#include <libintl.h>
#include <locale.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace snimkovna {

namespace {

// The executable's own path, without the link /proc/self/exe is.
std::string executablePath()
{
    char buffer[4096];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : std::string();
}

std::atomic<TextCharset> g_charset{TextCharset::Utf8};

void bindCatalogue()
{
    static std::once_flag bound;
    std::call_once(bound, [] {
        ::bindtextdomain(kTextDomain, catalogueFolder().c_str());
        // Otherwise gettext converts to LC_CTYPE's character set itself;
        // so does the C library its own text of an error (strerror).
        if (g_charset.load() == TextCharset::Utf8) {
            ::bind_textdomain_codeset(kTextDomain, "UTF-8");
            ::bind_textdomain_codeset("libc", "UTF-8");
        }
    });
}

bool isAscii(const char* text)
{
    for (; *text != '\0'; ++text)
        if (static_cast<unsigned char>(*text) >= 0x80)
            return false;
    return true;
}

bool isUtf8Codeset(const char* codeset)
{
    return ::strcasecmp(codeset, "UTF-8") == 0 || ::strcasecmp(codeset, "utf8") == 0;
}

// text through iconv from one set to another; a byte iconv cannot take
// becomes "?", as gettext's own conversion writes it.
std::string converted(std::string_view text, const char* from, const char* to)
{
    std::string out;
    const iconv_t converter = ::iconv_open(to, from);
    if (converter == reinterpret_cast<iconv_t>(-1))
        return std::string(text);
    std::string in(text);
    char* inAt = in.data();
    std::size_t inLeft = in.size();
    char buffer[256];
    while (inLeft > 0) {
        char* outAt = buffer;
        std::size_t outLeft = sizeof buffer;
        const std::size_t done = ::iconv(converter, &inAt, &inLeft, &outAt, &outLeft);
        out.append(buffer, static_cast<std::size_t>(outAt - buffer));
        if (done == static_cast<std::size_t>(-1) && errno != E2BIG) {
            // EILSEQ or EINVAL: a character the set has no way to write,
            // or a byte that is none; a UTF-8 character goes whole.
            out += '?';
            do {
                ++inAt;
                --inLeft;
            } while (inLeft > 0 && ::strcmp(from, "UTF-8") == 0 && (static_cast<unsigned char>(*inAt) & 0xC0u) == 0x80u);
        }
    }
    char* outAt = buffer;
    std::size_t outLeft = sizeof buffer;
    ::iconv(converter, nullptr, nullptr, &outAt, &outLeft);
    out.append(buffer, static_cast<std::size_t>(outAt - buffer));
    ::iconv_close(converter);
    return out;
}

// A UTF-8 text of the sources in the user's character set, transliterated.
// glibc transliterates by the tables of LC_CTYPE; the C locale's know no
// letters with accents ("Snímkovna" would come out as "Sn?mkovna"), so for
// ASCII those of C.UTF-8 do the work, which write "i" for "í" and "x" for "×".
std::string inUserCharset(const char* utf8, const char* codeset)
{
    const std::string target = std::string(codeset) + "//TRANSLIT";
    locale_t richer = nullptr;
    if (::strcmp(codeset, "ANSI_X3.4-1968") == 0 || ::strcasecmp(codeset, "ASCII") == 0)
        richer = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    const locale_t before = richer != nullptr ? ::uselocale(richer) : nullptr;
    std::string text = converted(utf8, "UTF-8", target.c_str());
    if (richer != nullptr) {
        ::uselocale(before);
        ::freelocale(richer);
    }
    return text;
}

}  // namespace

void useTextCharset(TextCharset charset)
{
    g_charset.store(charset);
}

const char* inTextCharset(const char* utf8)
{
    if (g_charset.load() == TextCharset::Utf8 || isAscii(utf8))
        return utf8;
    const char* codeset = ::nl_langinfo(CODESET);
    if (isUtf8Codeset(codeset))
        return utf8;
    // Each text once, kept for the life of the process: the callers hold
    // the pointer, as they hold gettext's.
    static std::mutex guard;
    static std::unordered_map<const char*, std::string> done;
    const std::lock_guard lock(guard);
    auto [at, fresh] = done.try_emplace(utf8);
    if (fresh)
        at->second = inUserCharset(utf8, codeset);
    return at->second.c_str();
}

std::string utf8FromTextCharset(const std::string& text)
{
    if (g_charset.load() == TextCharset::Utf8)
        return text;
    const char* codeset = ::nl_langinfo(CODESET);
    if (isUtf8Codeset(codeset))
        return text;
    return converted(text, codeset, "UTF-8");
}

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

std::string systemErrorText(int error)
{
    bindCatalogue();
    char buffer[256];
    return ::strerror_r(error, buffer, sizeof buffer);  // GNU: the text, maybe not in buffer
}

// gettext returns a text it has no translation for as it is: the msgid
// itself, still UTF-8.
const char* catalogueText(const char* msgid)
{
    bindCatalogue();
    const char* text = ::dgettext(kTextDomain, msgid);
    return text == msgid ? inTextCharset(msgid) : text;
}

const char* catalogueText(const char* one, const char* many, std::size_t count)
{
    bindCatalogue();
    const char* text = ::dngettext(kTextDomain, one, many, static_cast<unsigned long>(count));
    return text == one || text == many ? inTextCharset(text) : text;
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
