#pragma once
// The serial ports registered on this machine.
#include <QStringList>

// Fills list with the names of the machine's serial ports, sorted case-insensitively
// (COM1, COM10, COM2). Throws velunor::SerialPortException (code 23) when the system list cannot be
// read.
void ListSerialPorts(QStringList& list);

// The list's text order: case-insensitive, character by character.
void SortPortNames(QStringList& names);

// The port a first start picks when the machine has it.
inline constexpr char PreferredPortName[] = "COM2";

// Index of the first port in ports that names the preferred port, else 0; -1 for an empty list.
qsizetype PreferredPortIndex(const QStringList& ports);

// The list's name of a device: /dev/ttyS(n-1) is "COMn", as the port layer reads it back;
// any other device keeps its name ("ttyUSB0").
QString PortListName(const QString& deviceName);
