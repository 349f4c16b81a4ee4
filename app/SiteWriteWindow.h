#pragma once
// "Запись установки": the file's devices are read first and the window shows, per device, what
// writing will change and where the file's device goes on the line, each with a check box; the
// device on the line can be changed (a replaced device with another number), which reads again.
// Only "Записать" writes: a dated copy of what the checked devices hold is kept beside the file,
// then only the differing ranges are written and read back, and the window tells per device whether
// the read-back confirmed it.
#include "SiteJobWindow.h"

#include <map>

class ErrorWindow;
class QTableWidget;
class QTableWidgetItem;

class SiteWriteWindow : public SiteJobWindow {
    Q_OBJECT
public:
    static inline const QString Title = QStringLiteral("Запись установки");
    enum Column { WriteColumn, FileDeviceColumn, LiveDeviceColumn, ChangeColumn };

    explicit SiteWriteWindow(QWidget* parent = nullptr);

    // Where what was not confirmed is also told.
    void SetErrorWindow(ErrorWindow* window) { errorWindow_ = window; }

    // Reads the devices file (from path) would be written to, then asks. port and portDevice go
    // into the copy kept before writing.
    bool Start(const LineRunner& runner, const QString& path, const Installation& file,
               const QString& port, const QString& portDevice);

    QTableWidget* Devices = nullptr; // one row per device of the file
    QPushButton* WriteButton = nullptr;

    enum class Stage { Idle, Reading, Confirming, Writing, Done };
    Stage CurrentStage() const { return stage_; }
    const RestoreOutcome& Outcome() const { return outcome_; }
    const SavedBackup& CopyBefore() const { return copy_; }

protected:
    void JobFinished(bool ran) override;
    void CloseRequested() override;
    void Refused() override;

private:
    bool ReadDevices();
    void ShowPlan();
    void onDeviceTableChanged(QTableWidgetItem* item);
    void onWriteClicked();
    void ShowOutcome();

    ErrorWindow* errorWindow_ = nullptr;
    LineRunner runner_;
    QString path_;
    QString port_;
    QString portDevice_;
    QString readAt_;
    Installation file_;
    std::map<int, int> liveDevice_; // of each file device: where it is written
    Stage stage_ = Stage::Idle;
    RestorePlan plan_;
    CompareOutcome read_;   // every writable device, as read
    CompareOutcome chosen_; // those checked
    RestoreOutcome outcome_;
    SavedBackup copy_;
};
