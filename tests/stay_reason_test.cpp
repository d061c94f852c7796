// SPDX-License-Identifier: GPL-3.0-or-later
// The reason codes scripts rely on: one for every reason, each its own, in
// kebab case, and both manual pages list exactly these with the very texts
// the program shows.

#include "archive/StayReason.h"

#include <gtest/gtest.h>

#include <clocale>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace snimkovna;

namespace {

// Every reason, in the order declared: the codes end where "unknown" begins.
std::map<std::string, std::string> everyReason()
{
    std::map<std::string, std::string> reasons;
    for (int i = 0;; ++i) {
        const auto reason = static_cast<StayReason>(i);
        const std::string code = stayReasonCode(reason);
        if (code == "unknown")
            break;
        EXPECT_TRUE(reasons.emplace(code, stayReasonText(reason)).second) << "code used twice: " << code;
    }
    return reasons;
}

std::string unroffed(const std::string& line)
{
    std::string out;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '-') {
            out += '-';
            ++i;
        } else {
            out += line[i];
        }
    }
    return out;
}

// The rows of the page's reason table: code -> text.
std::map<std::string, std::string> tableOf(const std::string& path)
{
    std::ifstream page(path);
    EXPECT_TRUE(page) << "cannot read " << path;
    std::map<std::string, std::string> rows;
    std::string line;
    bool inTable = false;
    std::string code;
    std::string text;
    while (std::getline(page, line)) {
        if (line.rfind("Kód\t", 0) == 0 || line.rfind("Code\t", 0) == 0) {
            inTable = true;
        } else if (!inTable) {
            continue;
        } else if (line == ".TE") {
            break;
        } else if (line == "T}") {
            rows[code] = text;
            code.clear();
        } else if (code.empty()) {
            const std::size_t tab = line.find('\t');
            if (tab == std::string::npos) {
                ADD_FAILURE() << "not a row: " << line;
                break;
            }
            code = unroffed(line.substr(0, tab));
            text.clear();
        } else {
            // Piece by piece: GCC 12 warns (-Wrestrict, a false positive)
            // about a literal + a string in a Release build.
            if (!text.empty())
                text += ' ';
            text += unroffed(line);
        }
    }
    EXPECT_TRUE(inTable) << "no reason table in " << path;
    return rows;
}

TEST(StayReasonCode, EveryReasonHasAStableCodeOfItsOwn)
{
    const std::map<std::string, std::string> reasons = everyReason();
    ASSERT_GE(reasons.size(), 29u);
    const std::regex kebab("[a-z]+(-[a-z0-9]+)*");
    for (const auto& [code, text] : reasons) {
        EXPECT_TRUE(std::regex_match(code, kebab)) << code;
        EXPECT_FALSE(text.empty()) << code;
    }
    // Published codes: a script that matched them must go on matching.
    EXPECT_EQ(stayReasonCode(StayReason::DifferentFileUnderName), "name-taken");
    EXPECT_EQ(stayReasonCode(StayReason::DateOutOfRange), "date-out-of-range");
    EXPECT_EQ(stayReasonCode(StayReason::FileSizeLimitOfProcess), "file-size-limit");
    EXPECT_EQ(stayReasonCode(StayReason::FileTooLargeForArchive), "too-large-for-archive");
}

// Each page in its language: the Czech ones with the Czech texts, the
// English ones with the program's own English.
TEST(StayReasonCode, EveryManualPageListsEveryCodeWithItsText)
{
    struct Pages {
        const char* messages;
        std::vector<const char*> pages;
    };
    const std::vector<Pages> languages = {
        {"cs_CZ.UTF-8", {SNIMKOVNA_MAN_DIR "/cs/snimkovna-move.1", SNIMKOVNA_MAN_DIR "/cs/snimkovna.1"}},
        {"C", {SNIMKOVNA_MAN_DIR "/snimkovna-move.1", SNIMKOVNA_MAN_DIR "/snimkovna.1"}},
    };
    const std::string before = std::setlocale(LC_MESSAGES, nullptr);
    for (const Pages& language : languages) {
        SCOPED_TRACE(language.messages);
        ASSERT_NE(std::setlocale(LC_MESSAGES, language.messages), nullptr);
        const std::map<std::string, std::string> reasons = everyReason();
        for (const char* page : language.pages) {
            SCOPED_TRACE(page);
            EXPECT_EQ(tableOf(page), reasons);
        }
    }
    std::setlocale(LC_MESSAGES, before.c_str());
    EXPECT_EQ(stayReasonText(StayReason::NoSpace), "na archivačním disku není místo");
}

}  // namespace
