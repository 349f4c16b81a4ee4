/*
 * Installs Qt's Russian base translation from the first of the listed folders that holds it.
 */
#include "QtTranslation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace velunor {

QStringList QtTranslationFolders() {
    return {QCoreApplication::applicationDirPath() + QStringLiteral("/translations"),
            QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
}

bool LoadQtTranslation(QTranslator& translator) {
    for (const QString& folder : QtTranslationFolders()) {
        // A folder whose file loads ends the search: the install's result is returned as it is,
        // and later folders are not tried.
        if (translator.load(QStringLiteral("qtbase_ru"), folder))
            return QCoreApplication::installTranslator(&translator);
    }
    return false;
}

} // namespace velunor
