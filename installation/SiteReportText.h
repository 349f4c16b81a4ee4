#pragma once
// What the configurator's installation windows tell the operator, in Russian, in one place: the
// differences between two configurations, a device's state, and the summaries of a read and a
// write. Plain functions of the jobs' results, so that every window words them alike.
#include "FileComparison.h"
#include "InstallationJobs.h"

#include <QString>
#include <QStringList>
#include <vector>

// One field where two configurations differ: "тип ШС 7", "ШС реле 3", "ШС раздела 2".
struct SiteDifference {
    QString Field;
    QString First;
    QString Second;
};
std::vector<SiteDifference> SiteDifferences(const velunor::DeviceConfig& first,
                                            const velunor::DeviceConfig& second);

// How the two sides of a comparison are named in a line of differences.
struct SideNames {
    QString First;  // "в файле"
    QString Second; // "в приборе"
};
inline const SideNames FileAndDevice{QStringLiteral("в файле"), QStringLiteral("в приборе")};
inline const SideNames DeviceAndFile{QStringLiteral("сейчас"), QStringLiteral("будет")};
inline const SideNames FirstAndSecondFile{QStringLiteral("в первом файле"),
                                          QStringLiteral("во втором")};

// "тип ШС 7: в файле 2, в приборе 1"
QString DifferenceLine(const SiteDifference& difference, const SideNames& sides);
// "тип ШС 7: в файле 2, в приборе 1", one line per field that differs.
QStringList DifferenceLines(const velunor::DeviceConfig& first, const velunor::DeviceConfig& second,
                            const SideNames& sides);

// "Прибор 5" or "Прибор 5 (в файле прибор 3)".
QString DeviceTitle(const Placement& place);
// "нет на линии", "не отвечает", "тип 1, не прибор типа 0; пропущен"; empty for Ready and
// NotReached.
QString DeviceStateText(const DeviceCheck& check);

inline const QString SameText = QStringLiteral("совпадает");

// The lines of a compare window for one device of a file against its live device.
QStringList ComparisonLines(const DeviceComparison& comparison, const Installation& file);
// The same for one device of two files.
QStringList FileComparisonLines(const FileDeviceComparison& comparison);

// What a write would change on a device read for it, as the confirmation shows it.
QStringList ChangeLines(const DeviceComparison& read, const Installation& file);

// "Прочитано приборов: 4. Нет на линии: 25. Не отвечают: 1. Других типов (пропущены): 0."
QString BackupSummary(const BackupOutcome& backup);

// Whether a device's write was confirmed, and what was not.
QStringList RestoreLines(const DeviceRestore& restore);

// How a job ended when it did not end whole; empty when it did.
QString JobEndText(const JobEnd& end);
