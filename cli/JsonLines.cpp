// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/JsonLines.h"

#include "archive/ArchiveHost.h"
#include "archive/Catalogue.h"
#include "archive/MoveRun.h"
#include "archive/StayReason.h"
#include "cli/JsonText.h"

#include <cstring>
#include <vector>

namespace snimkovna {

namespace {

// Builds each JSON object by appending to one string, field by field, and keeps nothing between
// calls. The flag, count and folder-list helpers begin with a comma, so they can only follow
// another field; jsonBytesField writes none, and its callers place the comma. Names and paths go
// through jsonBytesField, which keeps their exact bytes. Reason and error texts come in the
// locale's character set and are turned into UTF-8 before they are quoted.
const char* outcomeWord(EntryOutcome::Kind kind)
{
    switch (kind) {
    case EntryOutcome::Kind::Moved:
        return "moved";
    case EntryOutcome::Kind::WouldMove:
        return "would-move";
    case EntryOutcome::Kind::Stayed:
        break;
    }
    return "stayed";
}

std::string jsonFlag(const char* key, bool value)
{
    // The key is written without escaping, so it must be plain text with no quote or backslash.
    return std::string(",\"") + key + "\":" + (value ? "true" : "false");
}

std::string jsonCount(const char* key, std::size_t value)
{
    return std::string(",\"") + key + "\":" + std::to_string(value);
}

// The symbolic name of an errno value ("EIO"), or its number where the C
// library knows no name for it.
std::string errnoName(int error)
{
    // The GNU C library returns null for a number it does not know. Callers quote the result
    // either way, so the errno field is a string even when it holds a number.
    const char* name = ::strerrorname_np(error);
    return name != nullptr ? name : std::to_string(error);
}

// ,"key":[…], an object for each folder with the errno why it could not
// be read.
std::string foldersJson(const char* key, const std::vector<UnreadFolder>& folders)
{
    std::string json = ",\"";
    json += key;
    json += "\":[";
    for (std::size_t i = 0; i < folders.size(); ++i) {
        const UnreadFolder& unread = folders[i];
        // The comma goes before each object but the first, so one folder gives no stray comma and
        // an empty list gives [].
        json += i == 0 ? "{" : ",{";
        json += jsonBytesField("folder", unread.folder);
        json += ",\"errno\":";
        json += jsonString(errnoName(unread.error));
        json += ",\"error\":";
        // Without the conversion, jsonString would replace the accented letters of a message in a
        // character set such as Latin-2 with U+FFFD.
        json += jsonString(utf8FromTextCharset(systemErrorText(unread.error)));
        json += '}';
    }
    json += ']';
    return json;
}

}  // namespace

std::string pictureJson(const EntryOutcome& entry)
{
    std::string line = "{\"type\":\"picture\",";
    line += jsonBytesField("name", entry.name);
    line += ',';
    line += jsonBytesField("folder", entry.folder);
    line += ',';
    line += jsonBytesField("source", entry.sourcePath);
    line += ",";
    // An empty path is written as null, so that a reader can tell "no target" from a path.
    if (entry.targetPath.empty())
        line += "\"target\":null";
    else
        line += jsonBytesField("target", entry.targetPath);
    line += ",\"result\":\"";
    line += outcomeWord(entry.kind);
    line += '"';
    // Only a picture that stayed has the reason and errno fields, so a reader has to look at
    // result first.
    if (entry.kind == EntryOutcome::Kind::Stayed) {
        line.append(",\"reason\":").append(jsonString(stayReasonCode(entry.reason)));
        line.append(",\"reason_text\":").append(jsonString(utf8FromTextCharset(stayReasonText(entry.reason))));
        // Zero means that no system error lies behind the reason. Both fields are still written,
        // as null, so a stayed picture has the same fields each time.
        if (entry.error == 0)
            line += ",\"errno\":null,\"error\":null";
        else
            line.append(",\"errno\":")
                .append(jsonString(errnoName(entry.error)))
                .append(",\"error\":")
                .append(jsonString(utf8FromTextCharset(systemErrorText(entry.error))));
    }
    line += "}\n";
    return line;
}

std::string summaryJson(const MoveReport& report)
{
    // No comma here: the next field brings its own.
    std::string line = "{\"type\":\"summary\"";
    line += jsonFlag("dry_run", report.dryRun);
    line += jsonCount("moved", report.moved);
    line += jsonCount("would_move", report.wouldMove);
    // Only the number of entries that stayed is given here, not their names.
    line += jsonCount("stayed", report.stayed.size());
    line += jsonCount("media_left", report.mediaLeft());
    line += ",\"left_on_card\":[";
    for (std::size_t i = 0; i < report.leftOnCard.size(); ++i) {
        const LeftOnCard& left = report.leftOnCard[i];
        line += i == 0 ? "{" : ",{";
        line += jsonBytesField("folder", left.folder);
        line.append(",\"kind\":").append(jsonString(left.kind));
        line += jsonCount("count", left.count);
        line += jsonFlag("media", left.media);
        line += '}';
    }
    line += ']';
    line += jsonFlag("interrupted", report.interrupted);
    line += jsonFlag("stopped_for_resources", report.stoppedForResources);
    line += jsonFlag("listing_broke_off", report.listingBrokeOff);
    line += foldersJson("unread_folders", report.unreadFolders);
    line += foldersJson("uncounted_folders", report.uncountedFolders);
    line += jsonFlag("archive_write_failed", report.archiveWriteFailed);
    line += jsonFlag("checked_through_cache", report.checkedThroughCache);
    // This can be true while media_left is above 0: for a finished run that is exit status 3 in
    // exitStatusOf().
    line += jsonFlag("all_moved", report.allMoved());
    line += "}\n";
    return line;
}

std::string refusalJson(const char* code, const char* text)
{
    // Neither pointer may be null, since each is turned into a string_view, which reads up to the
    // terminating zero.
    std::string line = "{\"type\":\"refused\",\"reason\":";
    line.append(jsonString(code)).append(",\"reason_text\":").append(jsonString(text)).append("}\n");
    return line;
}

}  // namespace snimkovna
