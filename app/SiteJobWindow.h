#pragma once
// What the installation windows share: the progress of a job on the line (device i of n, its
// number, bytes, a bar), the report below it, and the button that is "Отмена" while the job runs
// and "Закрыть" afterwards.
#include "SiteLineJob.h"

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QHBoxLayout;
class QVBoxLayout;

class SiteJobWindow : public QDialog {
    Q_OBJECT
public:
    static inline const QString CancelText = QStringLiteral("Отмена");
    static inline const QString CloseText = QStringLiteral("Закрыть");

    explicit SiteJobWindow(const QString& title, QWidget* parent = nullptr);

    QLabel* DeviceLabel = nullptr; // "Прибор 2 из 5: №7"
    QLabel* BytesLabel = nullptr;  // "Байт: 64 из 229"
    QProgressBar* Bar = nullptr;
    QLabel* StatusLabel = nullptr; // what is going on, or how it ended
    QPlainTextEdit* Report = nullptr;
    QPushButton* CloseButton = nullptr;

    SiteLineJob& Job() { return job_; }
    bool Busy() const { return job_.Running(); }

    // Tells why nothing was started (a file that cannot be used), with the details below.
    void ShowRefusal(const QString& status, const QString& details);

    // Esc: like the button.
    void reject() override;

signals:
    // A job of this window has ended and its results are shown.
    void JobEnded();

protected:
    // Shows the progress part and makes the button "Отмена".
    void BeginProgress(const QString& status);
    // Hides the progress part.
    void EndProgress();
    bool StartJob(const LineRunner& runner, std::function<void(velunor::Transfer&)> work);
    // The job's work has ended (ran: false when it never ran, the line's owner gone).
    virtual void JobFinished(bool ran) = 0;
    // A refusal is shown in place of whatever the window showed.
    virtual void Refused() {}
    // The button was pressed while no job runs.
    virtual void CloseRequested();

    QVBoxLayout* Layout = nullptr;
    QHBoxLayout* Buttons = nullptr;

private:
    void ShowDevice(int index, int count, int device);
    void ShowBytes(qulonglong done, qulonglong total);
    void onCloseClicked();

    SiteLineJob job_;
    QWidget* progress_ = nullptr;
};
