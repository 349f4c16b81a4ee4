#pragma once
// "Сравнение установки": an installation file against the live devices (read with progress), or
// two files against each other; per device "совпадает" or each difference.
#include "SiteJobWindow.h"

class SiteCompareWindow : public SiteJobWindow {
    Q_OBJECT
public:
    static inline const QString Title = QStringLiteral("Сравнение установки");

    explicit SiteCompareWindow(QWidget* parent = nullptr);

    // Compares every device of file (read from path) with the same device on runner's line.
    bool Start(const LineRunner& runner, const QString& path, const Installation& file);
    // Two files: no line is needed.
    void ShowFiles(const QString& firstPath, const Installation& first, const QString& secondPath,
                   const Installation& second);

    const CompareOutcome& Outcome() const { return outcome_; }

protected:
    void JobFinished(bool ran) override;

private:
    Installation file_;
    CompareOutcome outcome_;
};
