/*
 * A SiteJobWindow for comparisons. Start keeps a copy of the file and pairs each device number
 * with itself. RunCompare then runs on the line's thread and stores its result in outcome_.
 * JobFinished turns that result into report lines on the window's thread. ShowFiles compares two
 * files directly, without the line.
 */
#include "SiteCompareWindow.h"

#include "installation/SiteReportText.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>

SiteCompareWindow::SiteCompareWindow(QWidget* parent) : SiteJobWindow(Title, parent) {
    setObjectName(QStringLiteral("SiteCompareWindow"));
}

bool SiteCompareWindow::Start(const LineRunner& runner, const QString& path,
                              const Installation& file) {
    // Refused while a job runs: nothing is changed.
    if (Busy())
        return false;
    // The work reads file_ on the line's thread. file_ stays unchanged until the job ends, because
    // Start refuses while Busy.
    file_ = file;
    outcome_ = {};
    Report->clear();
    std::vector<Placement> places;
    // Each device in the file is compared with the device that has the same number on the line.
    for (const InstalledDevice& d : file_.Devices)
        places.push_back({d.Number, d.Number});
    BeginProgress(QStringLiteral("Сравнение %1 с приборами").arg(QDir::toNativeSeparators(path)));
    // If the runner refuses, the progress display is taken back and the window stays usable.
    if (!StartJob(runner, [this, places](velunor::Transfer& line) {
            outcome_ = RunCompare(line, file_, places, Job());
        })) {
        EndProgress();
        StatusLabel->setText(QStringLiteral("Линия занята: сравнение не начато."));
        return false;
    }
    return true;
}

void SiteCompareWindow::ShowFiles(const QString& firstPath, const Installation& first,
                                  const QString& secondPath, const Installation& second) {
    // Ignored while a job runs, so the report of a running comparison is not overwritten.
    if (Busy())
        return;
    EndProgress();
    StatusLabel->setText(
        QStringLiteral("Первый файл: %1\nВторой файл: %2")
            .arg(QDir::toNativeSeparators(firstPath), QDir::toNativeSeparators(secondPath)));
    QStringList lines;
    for (const FileDeviceComparison& c : CompareInstallations(first, second))
        lines << FileComparisonLines(c);
    if (lines.isEmpty())
        lines << QStringLiteral("Ни в одном из файлов нет приборов.");
    Report->setPlainText(lines.join(QLatin1Char('\n')));
}

void SiteCompareWindow::JobFinished(bool ran) {
    if (!ran) {
        StatusLabel->setText(QStringLiteral("Связь с Велунором прервана: сравнение не выполнено."));
        return;
    }
    QStringList lines;
    for (const DeviceComparison& c : outcome_.Devices)
        lines << ComparisonLines(c, file_);
    const QString end = JobEndText(outcome_.End);
    StatusLabel->setText(end.isEmpty() ? QStringLiteral("Сравнение закончено.") : end);
    // The placeholder appears only when there are no device lines and no end text.
    if (lines.isEmpty() && end.isEmpty())
        lines << QStringLiteral("В файле нет приборов.");
    Report->setPlainText(lines.join(QLatin1Char('\n')));
}
