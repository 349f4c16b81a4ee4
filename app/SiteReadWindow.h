#pragma once
// "Чтение установки": every present device of the layout type read into an installation file,
// with progress, then the summary. A read that was stopped leaves no file.
#include "SiteJobWindow.h"

class SiteReadWindow : public SiteJobWindow {
    Q_OBJECT
public:
    static inline const QString Title = QStringLiteral("Чтение установки");

    explicit SiteReadWindow(QWidget* parent = nullptr);

    // Reads the site on runner's line into path; port and portDevice go into the file. False
    // (nothing starts) when the path cannot be written or the line is busy; the window says why.
    bool Start(const LineRunner& runner, const QString& path, const QString& port,
               const QString& portDevice);

    const BackupOutcome& Outcome() const { return outcome_; }
    const SavedBackup& Saved() const { return saved_; }

protected:
    void JobFinished(bool ran) override;

private:
    QString path_;
    BackupOutcome outcome_;
    SavedBackup saved_;
};
