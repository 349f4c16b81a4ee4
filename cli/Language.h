#pragma once
// Which language velunor-cli speaks, and the answers its questions take. Chosen once at start-up
// and handed down; nothing here keeps state.
#include <QString>
#include <optional>

enum class Language { English, Russian };

// The locale that decides messages, as POSIX looks it up: LC_ALL, then LC_MESSAGES, then LANG,
// the first one set and not empty. Russian when it starts with "ru"; English otherwise. Any
// argument may be null (unset).
Language LanguageFromLocale(const char* lcAll, const char* lcMessages, const char* lang);

// The system's language: the environment above on Unix, the user's interface language on
// Windows.
Language SystemLanguage();

// An answer to a yes/no question: "y", "yes", "д", "да" and "n", "no", "н", "нет" in any case,
// blanks around them ignored; an empty answer is no, as "[y/N]" shows. nullopt: not understood.
std::optional<bool> ParseYesNo(const QString& answer);
