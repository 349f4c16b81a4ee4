#pragma once
// Everything velunor-cli says, in English or in Russian. The tool's own texts are keyed by Text;
// texts the shared installation and port code makes (in English) are put into Russian phrase by
// phrase. JSON output does not come through here: programs read it.
#include "Language.h"

#include <QRegularExpression>
#include <QString>
#include <vector>

enum class Text {
    // help and command line
    Description,
    OptionPort,
    OptionSettings,
    OptionTrace,
    OptionDevices,
    OptionOutput,
    OptionMap,
    OptionJson,
    OptionWatch,
    OptionDryRun,
    OptionYes,
    OptionPassword,
    OptionForce,
    OptionQuiet,
    OptionWith,
    ArgumentCommand,
    ArgumentFile,
    TryHelp,
    CommandNeeded,
    UnknownCommand,
    NeedsOneFile,
    TakesNoFile,
    MapBelongsElsewhere,
    WithBelongsToDiff,
    BackupNeedsOutput,
    NoPort,
    // the line and the controller
    ControllerSilent,
    NoSerialPorts,
    ControllerOn,
    StateLine,
    NoDeviceOnBus,
    Device,
    DeviceFromFile,
    // progress
    Reading,
    Writing,
    BytesOf,
    StoppingAfterDevice,
    // backup
    BackupStopped,
    KeptExisting,
    DevicesWritten,
    // diff
    Equal,
    FileAndDevice,
    FirstAndSecond,
    OnlyIn,
    DiffStopped,
    // restore
    Relay,
    Relays,
    FromByte,
    AlreadyHeldNothingWritten,
    NotConfirmedNotWritten,
    Confirmed,
    NotConfirmed,
    VariantChanged,
    AlreadyHeldNotWritten,
    RelayTimeNotSent,
    RelayTimeAnswered,
    RelayTimeNotAnswered,
    LineFailedOnDevice,
    PasswordPrompt,
    WrongPassword,
    DeviceNow,
    DeviceAlreadyHolds,
    Change,
    RelayTimeAlwaysSent,
    StopNote,
    FileHoldsNoDevice,
    NothingWritten,
    WillNotBeWritten,
    NoneWritable,
    NoneOnBus,
    WhatWillChange,
    StoppedWhileReading,
    DryRun,
    NotReadWhole,
    AllAlreadyHold,
    WriteQuestion,
    YesNoHint,
    AnswerAgain,
    NoCopy,
    CopyKept,
    RestoreStopped,
    RestoreSummary,
};

class Wording {
public:
    explicit Wording(Language language);

    Language Speaks() const { return language_; }
    QString operator()(Text text) const;
    // "7: red flash every 2 s": a device's state and what its lamp on the controller panel shows.
    QString State(int state) const;
    // A text of the shared code: as it is in English; in Russian phrase by phrase, where what is
    // not known (file names, numbers, the system's own words) stays as it is.
    QString Shared(const QString& english) const;
    // A port's failure as one line: the port, what the port layer said (detail, without the
    // device name it starts with) and the error it raised (what). port and device may be empty.
    QString PortFailure(const QString& port, const QString& device, const QString& what,
                        const QString& detail) const;

private:
    struct Phrase {
        QRegularExpression english;
        QString russian; // %1.. for the captures, each put into Russian itself
    };
    QString Phrases(const QString& text, int depth) const;

    Language language_;
    std::vector<Phrase> phrases_;
};
