// SPDX-License-Identifier: GPL-3.0-or-later
#include "locale/QtMonthNames.h"

#include <QLocale>
#include <QRegularExpression>

namespace snimkovna {

namespace {

QLocale::Script scriptOfModifier(const QString& modifier)
{
    if (modifier == QLatin1String("latin") || modifier == QLatin1String("iqtelif"))
        return QLocale::LatinScript;
    if (modifier == QLatin1String("cyrillic"))
        return QLocale::CyrillicScript;
    if (modifier == QLatin1String("devanagari"))
        return QLocale::DevanagariScript;
    return QLocale::AnyScript;  // "@euro", "@valencia" … name no script
}

}  // namespace

QtMonthNames::QtMonthNames(const std::string& localeName)
{
    static const QRegularExpression pattern(
        QStringLiteral("^([a-z]{2,3})(?:_([A-Z]{2}|[0-9]{3}))?(?:\\.[^@]*)?(?:@(.*))?$"));
    const QRegularExpressionMatch parts = pattern.match(QString::fromUtf8(localeName.c_str()));
    if (!parts.hasMatch())
        return;  // "C", "POSIX" and anything else that names no language
    const QLocale::Language language = QLocale::codeToLanguage(parts.captured(1));
    const QLocale::Territory territory =
        parts.captured(2).isEmpty() ? QLocale::AnyTerritory : QLocale::codeToTerritory(parts.captured(2));
    const QLocale::Script script = scriptOfModifier(parts.captured(3));
    if (language == QLocale::AnyLanguage || language == QLocale::C)
        return;
    // Qt answers an unknown combination with its nearest match or, failing
    // that, the default locale: only the language (and script) asked for count.
    const QLocale locale(language, script, territory);
    if (locale.language() != language || (script != QLocale::AnyScript && locale.script() != script))
        return;
    static const QRegularExpression placeholder(QStringLiteral("^M[0-9]{2}$"));
    for (int month = 1; month <= 12; ++month) {
        const QString name = locale.standaloneMonthName(month, QLocale::LongFormat);
        if (!placeholder.match(name).hasMatch())
            names_[static_cast<std::size_t>(month - 1)] = name.toStdString();
    }
}

std::string QtMonthNames::longMonthName(int month) const
{
    if (month < 1 || month > 12)
        return {};
    return names_[static_cast<std::size_t>(month - 1)];
}

}  // namespace snimkovna
