// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/QtMonthNameSource.h"

#include <QLocale>

namespace snimkovna {

std::string QtMonthNameSource::longMonthName(int month) const
{
    // QLocale::system() resolves LC_ALL, then LC_TIME, then LANG for dates.
    // The C locale has no month names of its own: fall back to English there.
    const QLocale locale = QLocale::system();
    if (locale.language() == QLocale::C)
        return {};
    return locale.standaloneMonthName(month, QLocale::LongFormat).toStdString();
}

}  // namespace snimkovna
