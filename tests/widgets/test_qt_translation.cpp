// Qt's own texts in the program's language: the save confirmation's buttons and the standard
// dialog buttons, once the translation the program loads at start-up is in.
#include "app/QtTranslation.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTranslator>
#include <gtest/gtest.h>

namespace {

TEST(QtTranslation, StandardButtonsSpeakRussian) {
    QTranslator translator;
    ASSERT_TRUE(velunor::LoadQtTranslation(translator))
        << "qtbase_ru.qm in none of: " << qPrintable(velunor::QtTranslationFolders().join(", "));

    // The save confirmation as the device panel asks it.
    QMessageBox confirm(QMessageBox::Question, QStringLiteral("Подтверждение"),
                        QStringLiteral("Вы действительно хотите сохранить сделанные изменения?"),
                        QMessageBox::Yes | QMessageBox::No);
    const auto plain = [](const QAbstractButton* b) { return b->text().remove(QLatin1Char('&')); };
    EXPECT_EQ(plain(confirm.button(QMessageBox::Yes)), QStringLiteral("Да"));
    EXPECT_EQ(plain(confirm.button(QMessageBox::No)), QStringLiteral("Нет"));

    QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    EXPECT_EQ(plain(box.button(QDialogButtonBox::Cancel)), QStringLiteral("Отмена"));

    QCoreApplication::removeTranslator(&translator);
    QMessageBox english(QMessageBox::Question, QString(), QString(),
                        QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(plain(english.button(QMessageBox::Yes)), QStringLiteral("Yes"));
}

} // namespace
