/*
 * Runs a site read on a line runner and, when the job ends, turns its outcome into a report and an
 * installation file. Start checks that the target path can be written before the line is touched.
 * It then clears the results of any earlier read and hands StartJob a lambda that fills outcome_
 * through RunBackup. JobFinished reads outcome_ afterwards. A cancelled read or a silent
 * controller writes no file. Otherwise SaveBackup writes it, possibly to another path when the
 * existing file is kept.
 */
#include "SiteReadWindow.h"

#include "installation/SiteReportText.h"

#include <QDateTime>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>

SiteReadWindow::SiteReadWindow(QWidget* parent) : SiteJobWindow(Title, parent) {
    setObjectName(QStringLiteral("SiteReadWindow"));
}

bool SiteReadWindow::Start(const LineRunner& runner, const QString& path, const QString& port,
                           const QString& portDevice) {
    // A second Start while a job is busy is refused before any member changes, so the running read
    // keeps its path and outcome.
    if (Busy())
        return false;
    path_ = path;
    // Outcome and saved result are reset here, so Outcome() and Saved() never show a previous
    // read's results when this one is refused or fails to start.
    outcome_ = {};
    saved_ = {};
    Report->clear();
    // A file that cannot be written costs no time on the line.
    if (const QString problem = OutputProblem(path); !problem.isEmpty()) {
        EndProgress();
        StatusLabel->setText(
            QStringLiteral("Файл не может быть записан: %1").arg(QDir::toNativeSeparators(path)));
        Report->setPlainText(problem);
        return false;
    }
    BackupRequest request;
    // The read time is taken in UTC with milliseconds when Start is called, not when the first
    // request goes on the line.
    request.ReadAt = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    request.Port = port;
    request.PortDevice = portDevice;
    BeginProgress(QStringLiteral("Чтение приборов в %1").arg(QDir::toNativeSeparators(path)));
    if (!StartJob(runner, [this, request](velunor::Transfer& line) {
            // outcome_ is written inside the job and read by JobFinished, which builds the report
            // from it.
            outcome_ = RunBackup(line, request, Job());
        })) {
        EndProgress();
        StatusLabel->setText(QStringLiteral("Линия занята: чтение не начато."));
        return false;
    }
    return true;
}

void SiteReadWindow::JobFinished(bool ran) {
    // When the job did not run, no report is built and SaveBackup is never called, so the file at
    // path_ stays as it was.
    if (!ran) {
        StatusLabel->setText(QStringLiteral("Связь с Велунором прервана: файл не записан."));
        return;
    }
    QStringList lines;
    lines << BackupSummary(outcome_);
    for (const DeviceCheck& check : outcome_.Devices)
        if (const QString state = DeviceStateText(check); !state.isEmpty())
            lines << QStringLiteral("Прибор %1: %2").arg(check.Device).arg(state);
    const QString end = JobEndText(outcome_.End);
    // Stopped by the operator or the controller silent: nothing worth keeping was read.
    if (outcome_.End.Cancelled || outcome_.End.ControllerSilent) {
        StatusLabel->setText(end + QStringLiteral(" Файл не записан."));
        Report->setPlainText(lines.join(QLatin1Char('\n')));
        return;
    }
    // The end text joins the report only on this path; on the cancelled or silent path it goes
    // into the status label instead.
    if (!end.isEmpty())
        lines << end;
    saved_ = SaveBackup(path_, outcome_, false);
    if (!saved_.Saved) {
        StatusLabel->setText(QStringLiteral("Файл не записан: %1").arg(saved_.Error));
    } else if (saved_.KeptExisting) {
        StatusLabel->setText(
            QStringLiteral("%1 содержит приборы, которые не удалось прочитать, и оставлен как "
                           "был. Прочитанное записано в %2.")
                .arg(QDir::toNativeSeparators(path_), QDir::toNativeSeparators(saved_.Path)));
    } else {
        StatusLabel->setText(
            QStringLiteral("Записано в %1.").arg(QDir::toNativeSeparators(saved_.Path)));
    }
    // The report is shown on every saving outcome, including a failed save, so the operator still
    // sees what was read.
    Report->setPlainText(lines.join(QLatin1Char('\n')));
}
