// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/RouteCheck.h"

namespace snimkovna {

std::string routeText(const std::string& sourcePathText, const std::string& archivePathText)
{
    std::string text;
    text.reserve(sourcePathText.size() + archivePathText.size() + 12);
    text += '"';
    text += sourcePathText;
    text += "/\" -->> \"";
    text += archivePathText;
    text += "/\"";
    return text;
}

void runRouteCheck(ArchiveHost& host)
{
    const std::string source = host.sourcePathText();
    const std::string archive = host.archivePathText();
    host.showNotice(routeText(source, archive));
}

}  // namespace snimkovna
