// SPDX-License-Identifier: GPL-3.0-or-later
// A program's --help and its manual page say the same: the same options and
// exit statuses, each with the same words. Also the --version line, which
// both programs give without a display.
//   manual_page_test PROGRAM PAGE VERSION

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>

namespace {

// main sets these three before RUN_ALL_TESTS; the tests only read them.
std::string g_program;
std::string g_page;
std::string g_version;

// term (options "-h --help", or an exit status) -> what it does
using Entries = std::map<std::string, std::string>;

// Both parsers fill this shape with the same kind of keys and normalised words, so the two sides
// can be compared map against map.
struct Said {
    Entries options;
    Entries statuses;
};

// The command goes through the shell: the program's path is put in single quotes and so must hold
// none itself, and the argument is passed unquoted. Only standard output is returned.
std::string run(const std::string& argument, int& status)
{
    // No display at all: the answer must not need one.
    const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" + g_program + "' "
                                + argument;
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    std::array<char, 4096> buffer{};
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        out.append(buffer.data(), n);
    // Read to the end first, so the program is never cut off while writing; pclose then waits for
    // it and gives the wait status.
    const int raw = ::pclose(pipe);
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return out;
}

// Words as a sentence: first letter small, no full stop, single blanks.
std::string normalised(std::string text)
{
    std::string out;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            // Blanks at the start are dropped because out is still empty; later runs, line breaks
            // included, shrink to one.
            if (!out.empty() && out.back() != ' ')
                out += ' ';
        } else {
            out += c;
        }
    }
    while (!out.empty() && (out.back() == ' ' || out.back() == '.'))
        out.pop_back();
    // Works on one byte, so an accented first letter in UTF-8 keeps its case and must be written
    // alike on both sides.
    if (!out.empty())
        out[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[0])));
    return out;
}

// Keeps just the option names, in their order: "-h, --help" gives "-h --help", and "--size=N"
// would give "--size". The dash in "read-only" is no option, as a letter stands before it. That
// preceding character is part of the match, hence group 2.
std::string optionsOf(const std::string& term)
{
    static const std::regex option("(^|[^-\\w])(--?[A-Za-z][A-Za-z-]*|--)(?![\\w-])");
    std::string found;
    for (auto it = std::sregex_iterator(term.begin(), term.end(), option); it != std::sregex_iterator(); ++it)
        found += (found.empty() ? "" : " ") + (*it)[2].str();
    return found;
}

Said fromHelp(const std::string& help)
{
    Said said;
    Entries* block = nullptr;
    std::istringstream lines(help);
    std::string line;
    // Exactly two blanks, the term, at least two blanks, the words. Lines indented deeper do not
    // match and are skipped, so an entry's words must fit on its one line.
    static const std::regex item("^  (\\S.*?)  +(\\S.*)$");
    while (std::getline(lines, line)) {
        if (line == "Volby:" || line == "Options:")
            block = &said.options;
        else if (line == "Návratový kód:" || line == "Exit status:")
            block = &said.statuses;
        else if (line.empty())
            block = nullptr;
        std::smatch m;
        if (block && std::regex_match(line, m, item)) {
            const std::string term = block == &said.options ? optionsOf(m[1]) : m[1].str();
            (*block)[term] = normalised(m[2]);
        }
    }
    return said;
}

// Turns "\-\-help" into "--help" and drops double quotes; other escapes stay as they are.
std::string unroffed(std::string line)
{
    std::string out;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '-') {
            out += '-';
            ++i;
        } else if (line[i] != '"') {
            out += line[i];
        }
    }
    return out;
}

Said fromPage(const std::string& path)
{
    Said said;
    std::ifstream page(path);
    EXPECT_TRUE(page) << "cannot read " << path;
    Entries* block = nullptr;
    std::string line, term, words;
    bool wantTerm = false;
    // Must run before block changes, or the pending entry would be filed under the next section.
    auto finish = [&] {
        if (block && !term.empty())
            (*block)[term] = normalised(words);
        term.clear();
        words.clear();
    };
    while (std::getline(page, line)) {
        if (line.rfind(".SH ", 0) == 0) {
            finish();
            const std::string section = line.substr(4);
            block = section == "VOLBY" || section == "OPTIONS"                          ? &said.options
                  : section == "NÁVRATOVÝ KÓD" || section == "\"EXIT STATUS\"" ? &said.statuses
                                                                             : nullptr;
        } else if (line == ".TP") {
            finish();
            wantTerm = true;
        } else if (line == ".PP") {
            finish();
        } else if (wantTerm) {
            wantTerm = false;
            // Cuts off the macro name: ".B \-\-version" leaves "--version". On a line without a
            // blank, find gives npos, npos + 1 wraps to 0 and the whole line is kept.
            const std::string text = unroffed(line.substr(line.find(' ') + 1));
            term = block == &said.options ? optionsOf(text) : text;
        } else if (!term.empty() && line.rfind(".\\\"", 0) != 0) {
            words += " " + unroffed(line);
        }
    }
    // The last entry may have no macro after it to close it.
    finish();
    return said;
}

TEST(ManualPage, SaysWhatHelpSays)
{
    int status = -1;
    const Said help = fromHelp(run("--help", status));
    EXPECT_EQ(status, 0);
    const Said page = fromPage(g_page);
    // Two empty maps would compare equal and prove nothing.
    ASSERT_FALSE(help.options.empty()) << "no \"Options:\" (\"Volby:\") in --help";
    EXPECT_EQ(help.options, page.options);
    // The window lists no exit statuses in its short help.
    if (!help.statuses.empty()) {
        EXPECT_EQ(help.statuses, page.statuses);
    }
    EXPECT_TRUE(help.options.count("-h --help") && help.options.count("--version"));
}

TEST(ManualPage, VersionWithoutDisplay)
{
    int status = -1;
    const std::string out = run("--version", status);
    EXPECT_EQ(status, 0);
    const std::string first = out.substr(0, out.find('\n'));
    // The version proper is what follows the last blank.
    EXPECT_EQ(first.substr(first.rfind(' ') + 1), g_version) << out;

    std::ifstream page(g_page);
    std::string head;
    while (std::getline(page, head) && head.rfind(".TH ", 0) != 0) {
    }
    // The closing quote pins the end of the version: 1.2 does not match a page that says 1.2.1.
    EXPECT_NE(head.find("Snímkovna " + g_version + "\""), std::string::npos) << head;
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // InitGoogleTest has already taken its own flags out of argv, so just the program name and
    // three arguments are counted.
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s PROGRAM PAGE VERSION\n", argv[0]);
        return 2;
    }
    g_program = argv[1];
    g_page = argv[2];
    g_version = argv[3];
    return RUN_ALL_TESTS();
}
