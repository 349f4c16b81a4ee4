#pragma once
// The installation file: the configurations of a site's devices as read from them, in JSON that
// a person can read and edit, and that restores to exactly the bytes it was read from.
#include "bus/DeviceConfig.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

constexpr int InstallationVersion = 1;
// Loops a mask in the file may name: every bit of the 32-bit masks, so that a restore gives back
// what was read. No device has loops 31 and 32; an erased memory (all 0xFF) sets them.
constexpr int MaskLoopCount = 32;

struct InstalledDevice {
    int Number = 0; // 1..30
    velunor::DeviceConfig Config;
    // Seconds the relays hold (1 or 5), to be sent on restore. Devices cannot report it.
    std::optional<int> RelayTimeSeconds;
};

struct Installation {
    QString ReadAt; // ISO 8601, UTC, with milliseconds
    QString Port;   // as the operator named it
    QString PortDevice;
    QStringList Notes;
    std::vector<InstalledDevice> Devices;

    const InstalledDevice* Find(int number) const;
};

// The relay-time code of the protocol for a number of seconds: 1 -> 1, 5 -> 2; nullopt else.
std::optional<uint8_t> RelayTimeCode(int seconds);

QByteArray InstallationJson(const Installation& installation);
// Writes the whole file or nothing (an existing file stays as it was on failure).
bool SaveInstallation(const QString& path, const Installation& installation, QString* error);

// The error names the file, the field and, for text that is not JSON, the line.
std::optional<Installation> ParseInstallation(const QByteArray& text, const QString& fileName,
                                              QString* error);
std::optional<Installation> LoadInstallation(const QString& path, QString* error);
