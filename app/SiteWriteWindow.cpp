/*
 * Drives a write of an installation file through the stages Idle, Reading, Confirming, Writing and
 * Done. Start maps each file device to the same number on the line. ReadDevices then runs one job
 * that plans the restore and previews it, and ShowPlan fills the table from those results. Editing
 * a line number changes the mapping and runs ReadDevices again. Clicking Write collects the
 * checked rows, saves a copy of what they hold beside the file, and runs RunRestore. ShowOutcome
 * then reports every file device in file order. JobFinished dispatches by stage_.
 */
#include "SiteWriteWindow.h"

#include "ErrorWindow.h"
#include "installation/SiteReportText.h"

#include <QDateTime>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

SiteWriteWindow::SiteWriteWindow(QWidget* parent) : SiteJobWindow(Title, parent) {
    setObjectName(QStringLiteral("SiteWriteWindow"));
    // The four columns follow the Column enum: check box, file device, line device, change text.
    Devices = new QTableWidget(0, 4, this);
    Devices->setObjectName(QStringLiteral("DeviceTable"));
    Devices->setHorizontalHeaderLabels({QStringLiteral("Записать"), QStringLiteral("В файле"),
                                        QStringLiteral("На линии"),
                                        QStringLiteral("Что изменится")});
    Devices->verticalHeader()->hide();
    Devices->setSelectionMode(QAbstractItemView::NoSelection);
    // Only the device on the line can be edited.
    Devices->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                             QAbstractItemView::AnyKeyPressed);
    Devices->horizontalHeader()->setSectionResizeMode(ChangeColumn, QHeaderView::Stretch);
    Devices->setWordWrap(true);
    Devices->setMinimumSize(620, 240);
    Devices->hide();
    // The table sits just above Report, and the code shows one or the other: the table while
    // confirming, the report while reading and writing.
    Layout->insertWidget(Layout->indexOf(Report), Devices, 1);

    WriteButton = new QPushButton(QStringLiteral("Записать"), this);
    WriteButton->setObjectName(QStringLiteral("WriteButton"));
    WriteButton->hide();
    Buttons->insertWidget(1, WriteButton);
    connect(WriteButton, &QPushButton::clicked, this, &SiteWriteWindow::onWriteClicked);
    // itemChanged also fires for changes made in code, which is why every refill of the table
    // blocks the table's signals.
    connect(Devices, &QTableWidget::itemChanged, this, &SiteWriteWindow::onDeviceTableChanged);
}

bool SiteWriteWindow::Start(const LineRunner& runner, const QString& path, const Installation& file,
                            const QString& port, const QString& portDevice) {
    if (Busy())
        return false;
    runner_ = runner;
    path_ = path;
    file_ = file;
    port_ = port;
    portDevice_ = portDevice;
    liveDevice_.clear();
    for (const InstalledDevice& d : file_.Devices)
        liveDevice_[d.Number] = d.Number;
    return ReadDevices();
}

bool SiteWriteWindow::ReadDevices() {
    // Every result of an earlier read or write is cleared, so a re-read after an edit starts from
    // nothing and ShowOutcome cannot mix in an old outcome.
    plan_ = {};
    read_ = {};
    chosen_ = {};
    outcome_ = {};
    copy_ = {};
    {
        // The blocker lives only in this scope, so clearing the rows never reaches
        // onDeviceTableChanged.
        const QSignalBlocker quiet(Devices);
        Devices->hide();
        Devices->setRowCount(0);
    }
    WriteButton->hide();
    Report->show();
    Report->clear();
    std::vector<Placement> places;
    for (const InstalledDevice& d : file_.Devices)
        places.push_back({d.Number, liveDevice_[d.Number]});
    // With no devices in the file nothing is read, the stage goes straight to Done, and false is
    // returned as for a refusal.
    if (places.empty()) {
        stage_ = Stage::Done;
        EndProgress();
        StatusLabel->setText(QStringLiteral("В файле нет приборов: записывать нечего."));
        return false;
    }
    // readAt_ is the time of this reading, and it goes into the copy saved before writing.
    readAt_ = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    stage_ = Stage::Reading;
    BeginProgress(
        QStringLiteral("Чтение приборов перед записью %1").arg(QDir::toNativeSeparators(path_)));
    // The one reading shows what will change, is kept as the copy, and decides what is written.
    if (!StartJob(runner_, [this, places](velunor::Transfer& line) {
            plan_ = PlanRestore(line, places);
            // The preview runs only after a whole plan; otherwise read_ stays empty and ShowPlan
            // reports plan_.End.
            if (plan_.End.Whole())
                read_ = PreviewRestore(line, file_, plan_, Job());
        })) {
        stage_ = Stage::Idle;
        EndProgress();
        StatusLabel->setText(QStringLiteral("Линия занята: запись не начата."));
        return false;
    }
    return true;
}

void SiteWriteWindow::JobFinished(bool ran) {
    if (!ran) {
        stage_ = Stage::Done;
        StatusLabel->setText(QStringLiteral("Связь с Велунором прервана."));
        // If the write had already produced device results when the job was lost, those results
        // are still reported.
        if (!outcome_.Devices.empty())
            ShowOutcome();
        return;
    }
    // stage_ tells which job just ended: a reading goes to the table, a write goes to the report.
    if (stage_ == Stage::Reading)
        ShowPlan();
    else if (stage_ == Stage::Writing)
        ShowOutcome();
}

void SiteWriteWindow::ShowPlan() {
    // The plan's end is checked first, and only a whole plan lets the preview's end decide.
    const JobEnd& end = plan_.End.Whole() ? read_.End : plan_.End;
    if (!end.Whole()) {
        stage_ = Stage::Done;
        StatusLabel->setText(JobEndText(end) + QStringLiteral(" Ничего не записано."));
        return;
    }
    stage_ = Stage::Confirming;
    const QSignalBlocker quiet(Devices);
    Report->hide();
    Devices->show();
    Devices->setRowCount(int(plan_.Targets.size()));
    int writable = 0;
    for (int row = 0; row < Devices->rowCount(); ++row) {
        const RestoreTarget& target = plan_.Targets[std::size_t(row)];
        // Read devices are matched to targets by line number, because the mapping can differ from
        // the file numbers.
        const auto read = std::find_if(read_.Devices.begin(), read_.Devices.end(), [&](auto& d) {
            return d.Place.LiveDevice == target.Place.LiveDevice;
        });
        // A row is usable only when both the plan and the reading found the device Ready and the
        // reading found it live.
        const bool usable = target.Check.Status == DeviceStatus::Ready &&
                            read != read_.Devices.end() &&
                            read->Check.Status == DeviceStatus::Ready && read->Live;
        auto* box = new QTableWidgetItem;
        // Rows that are not usable get no flags, so their box cannot be checked or even toggled.
        box->setFlags(usable ? Qt::ItemIsUserCheckable | Qt::ItemIsEnabled : Qt::NoItemFlags);
        // A usable row starts checked only when its reading differs from the file. For example, 3
        // usable rows of which 1 differs give writable 1 and an enabled button.
        const bool needed = usable && NeedsWriting(*read, file_);
        box->setCheckState(needed ? Qt::Checked : Qt::Unchecked);
        writable += needed;
        Devices->setItem(row, WriteColumn, box);
        const auto cell = [](int number, Qt::ItemFlags flags) {
            auto* item = new QTableWidgetItem(QString::number(number));
            item->setFlags(flags);
            return item;
        };
        Devices->setItem(row, FileDeviceColumn, cell(target.Place.FileDevice, Qt::ItemIsEnabled));
        Devices->setItem(row, LiveDeviceColumn,
                         cell(target.Place.LiveDevice, Qt::ItemIsEnabled | Qt::ItemIsEditable));
        const QStringList change =
            usable ? ChangeLines(*read, file_)
                   : QStringList{
                         DeviceStateText(read != read_.Devices.end() ? read->Check : target.Check) +
                         QStringLiteral("; не будет записан")};
        auto* changes = new QTableWidgetItem(change.join(QLatin1Char('\n')));
        changes->setFlags(Qt::ItemIsEnabled);
        Devices->setItem(row, ChangeColumn, changes);
    }
    Devices->resizeColumnsToContents();
    Devices->resizeRowsToContents();
    StatusLabel->setText(
        writable > 0 ? QStringLiteral("Будут записаны отмеченные приборы. Перед записью то, что "
                                      "они содержат, сохраняется рядом с файлом.")
                     : QStringLiteral("Приборы уже содержат данные файла: записывать нечего."));
    WriteButton->show();
    WriteButton->setEnabled(writable > 0);
    WriteButton->setDefault(true);
    WriteButton->setFocus();
    // While confirming, the close button is labelled as a cancel; CloseRequested then drops the
    // plan.
    CloseButton->setText(CancelText);
}

void SiteWriteWindow::onDeviceTableChanged(QTableWidgetItem* item) {
    // Only line-number edits made while confirming are handled, and rows beyond the plan are
    // ignored.
    if (stage_ != Stage::Confirming || item->column() != LiveDeviceColumn ||
        std::size_t(item->row()) >= plan_.Targets.size())
        return;
    const Placement now = plan_.Targets[std::size_t(item->row())].Place;
    bool number = false;
    const int live = item->text().trimmed().toInt(&number);
    const bool taken = std::any_of(liveDevice_.begin(), liveDevice_.end(), [&](const auto& p) {
        return p.first != now.FileDevice && p.second == live;
    });
    if (!number || live < 1 || live > velunor::MaxDevice || taken) {
        // The old number is put back with signals blocked, so this handler does not run again for
        // its own correction.
        const QSignalBlocker quiet(Devices);
        item->setText(QString::number(now.LiveDevice));
        StatusLabel->setText(
            QStringLiteral("Номер прибора на линии — от 1 до %1, у каждого прибора файла свой.")
                .arg(velunor::MaxDevice));
        return;
    }
    // Retyping the same number changes nothing and starts no new reading.
    if (live == now.LiveDevice)
        return;
    liveDevice_[now.FileDevice] = live;
    // What will change depends on what that device holds: it is read again, after the editor
    // that changed the cell has closed.
    QMetaObject::invokeMethod(
        this, [this] { ReadDevices(); }, Qt::QueuedConnection);
}

void SiteWriteWindow::onWriteClicked() {
    if (stage_ != Stage::Confirming)
        return;
    // chosen_ keeps read_'s other fields but holds only the devices of checked rows.
    chosen_ = read_;
    chosen_.Devices.clear();
    for (int row = 0; row < Devices->rowCount(); ++row) {
        if (Devices->item(row, WriteColumn)->checkState() != Qt::Checked)
            continue;
        // The line number is taken from the cell, which matches the reading, because every
        // accepted edit reads the devices again.
        const int live = Devices->item(row, LiveDeviceColumn)->text().toInt();
        for (const DeviceComparison& d : read_.Devices)
            if (d.Place.LiveDevice == live)
                chosen_.Devices.push_back(d);
    }
    // With nothing checked the click does nothing, and the window stays in Confirming.
    if (chosen_.Devices.empty())
        return;
    // Every write can be undone: what it overwrites is on disk before the first request.
    copy_ = SaveCopyBeforeRestore(
        path_, CopyBeforeRestore(chosen_, file_, readAt_, port_, portDevice_, path_));
    // If the copy cannot be saved, the stage ends at Done and no write request is sent.
    if (!copy_.Saved) {
        stage_ = Stage::Done;
        WriteButton->hide();
        StatusLabel->setText(QStringLiteral("Копию того, что содержат приборы, сохранить нельзя: "
                                            "%1. Ничего не записано.")
                                 .arg(copy_.Error));
        CloseButton->setText(CloseText);
        return;
    }
    WriteButton->hide();
    Devices->hide();
    Report->show();
    stage_ = Stage::Writing;
    BeginProgress(QStringLiteral("Запись приборов. Прежнее содержимое: %1")
                      .arg(QDir::toNativeSeparators(copy_.Path)));
    // The write job uses the runner kept from Start, so it runs on the same line as the reading.
    if (!StartJob(runner_, [this](velunor::Transfer& line) {
            outcome_ = RunRestore(line, file_, chosen_, Job());
        })) {
        stage_ = Stage::Done;
        EndProgress();
        StatusLabel->setText(QStringLiteral("Линия занята: ничего не записано."));
    }
}

void SiteWriteWindow::ShowOutcome() {
    stage_ = Stage::Done;
    QStringList lines;
    QStringList unconfirmed;
    // In the file's order, every device of it, written or not, and why not.
    for (const RestoreTarget& t : plan_.Targets) {
        const int live = t.Place.LiveDevice;
        const auto written =
            std::find_if(outcome_.Devices.begin(), outcome_.Devices.end(),
                         [&](const DeviceRestore& d) { return d.Place.LiveDevice == live; });
        if (written != outcome_.Devices.end()) {
            const QStringList told = RestoreLines(*written);
            lines << told;
            // Unconfirmed devices keep their own lines so they can also be passed to the error
            // window.
            if (!written->Confirmed())
                unconfirmed << told;
            continue;
        }
        const auto read =
            std::find_if(read_.Devices.begin(), read_.Devices.end(),
                         [&](const DeviceComparison& d) { return d.Place.LiveDevice == live; });
        const QString title = DeviceTitle(t.Place) + QStringLiteral(": ");
        // The reasons are checked in the same order ShowPlan used for the check boxes: not usable,
        // no difference, then unchecked by the operator.
        if (read == read_.Devices.end() || read->Check.Status != DeviceStatus::Ready || !read->Live)
            lines << title + DeviceStateText(read != read_.Devices.end() ? read->Check : t.Check) +
                         QStringLiteral("; не записан");
        else if (!NeedsWriting(*read, file_))
            lines << title + QStringLiteral("уже содержит эти данные; ничего не записано");
        else
            lines << title + QStringLiteral("не записан (снят флажок)");
    }
    lines << QString()
          << QStringLiteral("Прежнее содержимое приборов: %1 (запишите его, чтобы "
                            "вернуть как было)")
                 .arg(QDir::toNativeSeparators(copy_.Path));
    Report->setPlainText(lines.join(QLatin1Char('\n')));
    // A refused restore gets fixed text instead of the job's end text.
    const QString end =
        outcome_.Refused ? QStringLiteral("Ничего не записано.") : JobEndText(outcome_.End);
    // The count is out of the checked devices, not the whole file. For example, 2 confirmed of 3
    // checked gives "… 2 из 3.", followed by any end text.
    StatusLabel->setText(QStringLiteral("Подтверждено приборов: %1 из %2.")
                             .arg(outcome_.ConfirmedCount())
                             .arg(chosen_.Devices.size()) +
                         (end.isEmpty() ? QString() : QLatin1Char(' ') + end));
    if (!unconfirmed.isEmpty() && errorWindow_)
        errorWindow_->ShowError(QStringLiteral("Запись установки не подтверждена:\n") +
                                unconfirmed.join(QLatin1Char('\n')));
}

void SiteWriteWindow::CloseRequested() {
    // Closing ends a pending confirmation; in other stages stage_ is left as it is, so a running
    // job still finishes through JobFinished.
    if (stage_ == Stage::Confirming)
        stage_ = Stage::Done;
    hide();
}

void SiteWriteWindow::Refused() {
    // After a refusal the table and Write button are hidden, leaving only what the base window
    // shows.
    stage_ = Stage::Done;
    Devices->hide();
    WriteButton->hide();
}
