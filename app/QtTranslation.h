#pragma once
// Qt's own texts (standard buttons, file dialogs, the context menus of text fields) in Russian,
// like the rest of the program, whatever the system's language.
#include <QString>

class QTranslator;

namespace velunor {

// Loads qtbase_ru.qm into translator and installs it in the application: from the folder
// "translations" beside the program first (the Windows installation ships it there), then from
// Qt's own translations folder. False, and the texts stay English, when neither has it.
bool LoadQtTranslation(QTranslator& translator);

// Where the translation was looked for, in order.
QStringList QtTranslationFolders();

} // namespace velunor
