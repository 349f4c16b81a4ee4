/*
 * Builds a vertical layout: the status line, a progress part that is hidden at first, a read-only
 * report and a row of buttons. Progress signals from the job update the labels and the bar. When
 * the job ends, the progress part is hidden, the subclass's JobFinished runs, and then JobEnded is
 * emitted. The button and Esc cancel a running job; when no job runs they call CloseRequested.
 */
#include "SiteJobWindow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

SiteJobWindow::SiteJobWindow(const QString& title, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint) {
    setWindowTitle(title);
    Layout = new QVBoxLayout(this);

    StatusLabel = new QLabel(this);
    StatusLabel->setObjectName(QStringLiteral("StatusLabel"));
    StatusLabel->setWordWrap(true);
    Layout->addWidget(StatusLabel);

    progress_ = new QWidget(this);
    auto* progress = new QVBoxLayout(progress_);
    progress->setContentsMargins(0, 0, 0, 0);
    DeviceLabel = new QLabel(progress_);
    DeviceLabel->setObjectName(QStringLiteral("DeviceLabel"));
    BytesLabel = new QLabel(progress_);
    BytesLabel->setObjectName(QStringLiteral("BytesLabel"));
    Bar = new QProgressBar(progress_);
    Bar->setObjectName(QStringLiteral("ProgressBar"));
    progress->addWidget(DeviceLabel);
    progress->addWidget(BytesLabel);
    progress->addWidget(Bar);
    Layout->addWidget(progress_);
    // Stays hidden until BeginProgress shows it.
    progress_->hide();

    Report = new QPlainTextEdit(this);
    Report->setObjectName(QStringLiteral("Report"));
    Report->setReadOnly(true);
    Report->setMinimumSize(520, 220);
    Layout->addWidget(Report, 1);

    Buttons = new QHBoxLayout;
    Buttons->addStretch(1);
    CloseButton = new QPushButton(CloseText, this);
    CloseButton->setObjectName(QStringLiteral("CloseButton"));
    // With auto-default off, Enter in the window does not press the button, which would cancel a
    // running job.
    CloseButton->setAutoDefault(false);
    Buttons->addWidget(CloseButton);
    Layout->addLayout(Buttons);

    connect(CloseButton, &QPushButton::clicked, this, &SiteJobWindow::onCloseClicked);
    connect(&job_, &SiteLineJob::DeviceBegun, this, &SiteJobWindow::ShowDevice);
    connect(&job_, &SiteLineJob::BytesMoved, this, &SiteJobWindow::ShowBytes);
    // The progress is hidden before JobFinished, so the subclass's status text stands last.
    // JobEnded comes only after the results are shown.
    connect(&job_, &SiteLineJob::Ended, this, [this](bool ran) {
        EndProgress();
        JobFinished(ran);
        emit JobEnded();
    });
}

void SiteJobWindow::ShowRefusal(const QString& status, const QString& details) {
    // While busy, nothing is replaced, so a running job's progress stays visible.
    if (Busy())
        return;
    EndProgress();
    StatusLabel->setText(status);
    Report->show();
    Report->setPlainText(details);
    Refused();
}

// Esc takes the same path as the button, so during a job it cancels instead of hiding the window.
void SiteJobWindow::reject() {
    onCloseClicked();
}

void SiteJobWindow::BeginProgress(const QString& status) {
    StatusLabel->setText(status);
    DeviceLabel->clear();
    BytesLabel->clear();
    // A 0..1 range with value 0 shows an empty bar until the first ShowBytes.
    Bar->setRange(0, 1);
    Bar->setValue(0);
    progress_->show();
    CloseButton->setText(CancelText);
    CloseButton->setEnabled(true);
}

void SiteJobWindow::EndProgress() {
    progress_->hide();
    CloseButton->setText(CloseText);
    CloseButton->setEnabled(true);
}

bool SiteJobWindow::StartJob(const LineRunner& runner,
                             std::function<void(velunor::Transfer&)> work) {
    return job_.Start(runner, std::move(work));
}

void SiteJobWindow::CloseRequested() {
    hide();
}

void SiteJobWindow::ShowDevice(int index, int count, int device) {
    DeviceLabel->setText(QStringLiteral("Прибор %1 из %2: №%3").arg(index).arg(count).arg(device));
}

void SiteJobWindow::ShowBytes(qulonglong done, qulonglong total) {
    BytesLabel->setText(QStringLiteral("Байт: %1 из %2").arg(done).arg(total));
    // The range is reset from the total on every call. For example, 64 done of 229 shows the bar
    // at 64 of 229.
    Bar->setRange(0, int(total));
    Bar->setValue(int(done));
}

void SiteJobWindow::onCloseClicked() {
    if (!job_.Running()) {
        CloseRequested();
        return;
    }
    // The job stops after its current request; the window stays until it has.
    job_.Cancel();
    // The button stays disabled until Ended, when EndProgress enables it again.
    CloseButton->setEnabled(false);
    StatusLabel->setText(QStringLiteral("Остановка после текущего запроса..."));
}
