/*
 * Chooses the message language and reads yes/no answers. LanguageFromLocale lets the first
 * non-empty locale variable decide, SystemLanguage feeds it the environment or asks Windows, and
 * ParseYesNo maps typed text to yes, no or not understood.
 */
#include "Language.h"

#include <QStringList>
#include <cstdlib>
#include <cstring>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

Language LanguageFromLocale(const char* lcAll, const char* lcMessages, const char* lang) {
    // Only the first non-empty value is looked at. For example, LC_ALL=C with LANG=ru_RU gives
    // English, because "C" comes first.
    for (const char* value : {lcAll, lcMessages, lang})
        if (value && *value)
            return std::strncmp(value, "ru", 2) == 0 ? Language::Russian : Language::English;
    return Language::English;
}

Language SystemLanguage() {
#ifdef Q_OS_WIN
    return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_RUSSIAN ? Language::Russian
                                                                     : Language::English;
#else
    return LanguageFromLocale(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"),
                              std::getenv("LANG"));
#endif
}

std::optional<bool> ParseYesNo(const QString& answer) {
    const QString text = answer.trimmed().toLower();
    // Blank input counts as no, which matches the capital N in the hint.
    if (text.isEmpty())
        return false;
    static const QStringList yes{QStringLiteral("y"), QStringLiteral("yes"), QString::fromUtf8("д"),
                                 QString::fromUtf8("да")};
    static const QStringList no{QStringLiteral("n"), QStringLiteral("no"), QString::fromUtf8("н"),
                                QString::fromUtf8("нет")};
    // Text that is in neither list returns nullopt, and AskYes then asks again.
    if (yes.contains(text))
        return true;
    if (no.contains(text))
        return false;
    return std::nullopt;
}
