/*
 * Gathers the serial port names offered for choosing a port. On Windows they come from the
 * registry's SERIALCOMM values; elsewhere they come from QSerialPortInfo. There, /dev/ttyS devices
 * are renamed to COM names that open as the same device again. The names are sorted
 * case-insensitively, and PreferredPortIndex picks the default entry.
 */
#include "SerialPortList.h"

#include "bus/SerialPortException.h"

#include <algorithm>
#include <memory>
#include <type_traits>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <QSerialPortInfo>
#endif

// The sort is stable, so names equal apart from case keep their input order.
void SortPortNames(QStringList& names) {
    std::stable_sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });
}

QString PortListName(const QString& deviceName) {
    const QString prefix = QStringLiteral("ttyS");
    if (!deviceName.startsWith(prefix))
        return deviceName;
    const QString number = deviceName.mid(prefix.size());
    // Only the kernel's own spelling: "ttyS01" or "ttyS1x" is not a COM port.
    bool ok = false;
    // Numbers over six characters are refused before conversion. The round trip through
    // QString::number rejects signs and leading zeros. For example, ttyS4 gives COM5, while "+1"
    // converts but reprints as "1" and is refused.
    const int n = number.size() <= 6 ? number.toInt(&ok) : -1;
    if (!ok || n < 0 || number != QString::number(n))
        return deviceName;
    return QStringLiteral("COM%1").arg(n + 1);
}

// The match uses contains, so "COM22" is also taken as the preferred "COM2".
qsizetype PreferredPortIndex(const QStringList& ports) {
    for (qsizetype i = 0; i < ports.size(); ++i)
        if (ports[i].contains(QLatin1String(PreferredPortName)))
            return i;
    return ports.isEmpty() ? -1 : 0;
}

namespace {

#ifdef Q_OS_WIN
// The system's own list of serial ports: the values of HARDWARE\DEVICEMAP\SERIALCOMM, each one's
// data a port name. The key is closed whatever happens.
QStringList RegisteredPorts() {
    HKEY key = nullptr;
    LONG rc =
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key);
    if (rc != ERROR_SUCCESS)
        throw velunor::SerialPortException(velunor::SerialPortException::RegistryError,
                                           static_cast<int>(rc));
    const std::unique_ptr<std::remove_pointer_t<HKEY>, decltype(&RegCloseKey)> closer(key,
                                                                                      RegCloseKey);
    QStringList names;
    for (DWORD index = 0;; ++index) {
        wchar_t valueName[256];
        // 256 bytes of data, and room to end a text that came without its terminator.
        alignas(wchar_t) BYTE data[256 + sizeof(wchar_t)];
        // Both lengths are reset each round because RegEnumValueW overwrites them. The name length
        // counts characters; the data length counts bytes.
        DWORD nameLength = 256;
        DWORD dataLength = 256;
        DWORD type = 0;
        rc = RegEnumValueW(key, index, valueName, &nameLength, nullptr, &type, data, &dataLength);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        if (rc != ERROR_SUCCESS)
            throw velunor::SerialPortException(velunor::SerialPortException::RegistryError,
                                               static_cast<int>(rc));
        if (type == REG_SZ) {
            // The scan stays within the returned bytes, so text without a terminator ends at
            // dataLength. Values that are not REG_SZ are skipped.
            const int chars = int(dataLength / sizeof(wchar_t));
            const auto* text = reinterpret_cast<const wchar_t*>(data);
            int length = 0;
            while (length < chars && text[length] != 0)
                ++length;
            names << QString::fromWCharArray(text, length);
        }
    }
    return names;
}
#else
QStringList RegisteredPorts() {
    QStringList names;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        names << PortListName(info.portName());
    return names;
}
#endif

} // namespace

// list is replaced only after the read has succeeded, so a RegistryError leaves the caller's list
// unchanged.
void ListSerialPorts(QStringList& list) {
    QStringList names = RegisteredPorts();
    SortPortNames(names);
    list = names;
}
