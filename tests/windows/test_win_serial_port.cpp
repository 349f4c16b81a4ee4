// The serial port on Windows where no device is needed: device names, the errors of a port that
// is missing or not open, and the port list read from the registry. With VELUNOR_TEST_COM naming
// a port that reaches something (the Windows end-to-end run links one to the simulator), opening
// it and the refusal of a second opener are checked too.
#include "bus/SerialPortException.h"
#include "bus/qt/SerialPort.h"
#include "bus/qt/SerialPortList.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <windows.h>

using velunor::SerialPortException;

namespace {

TEST(WinSerialPort, DeviceNames) {
    const struct {
        const char* port;
        const char* device;
    } cases[] = {
        {"COM2", "\\\\.\\COM2"},
        {"COM10", "\\\\.\\COM10"},
        {" com7 ", "\\\\.\\com7"},
        {"\\\\.\\COM3", "\\\\.\\COM3"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SerialPort::DeviceName(c.port).toStdString(), c.device) << c.port;
}

TEST(WinSerialPort, MissingPortFailsWithCode1AndTheSystemsNumber) {
    SerialPort port;
    port.Port = "COM198";
    try {
        port.Open();
        FAIL() << "opened a port that does not exist";
    } catch (const SerialPortException& e) {
        EXPECT_EQ(e.Code(), SerialPortException::OpenFailed);
        EXPECT_EQ(e.SystemError(), ERROR_FILE_NOT_FOUND);
        EXPECT_STREQ(e.what(), "Unable to open com port (win error code: 2)");
        EXPECT_EQ(e.Detail(), "COM198: no such port");
    }
    EXPECT_FALSE(port.Connected());
}

TEST(WinSerialPort, TransfersOnAClosedPortFail) {
    SerialPort port;
    velunor::Bytes out;
    const struct {
        const char* what;
        int code;
        std::function<void()> call;
    } cases[] = {
        {"write", SerialPortException::WriteFailed, [&] { port.Write("\xAA", 1); }},
        {"read", SerialPortException::ReadFailed, [&] { port.ReadStr(out, 1024); }},
    };
    for (const auto& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.what << " on a closed port succeeded";
        } catch (const SerialPortException& e) {
            EXPECT_EQ(e.Code(), c.code) << c.what;
            EXPECT_EQ(e.SystemError(), ERROR_INVALID_HANDLE) << c.what;
        }
    }
    EXPECT_NO_THROW(port.Close());
}

// Sets the machine's registered ports for one test and puts the old list back afterwards.
class RegisteredPortsTest : public ::testing::Test {
protected:
    static constexpr const wchar_t* Path = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";

    void SetUp() override {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, Path, 0, KEY_READ, &key) != ERROR_SUCCESS)
            return;
        for (DWORD i = 0;; ++i) {
            wchar_t name[256], data[256];
            DWORD nameLength = 256, dataLength = sizeof data;
            if (RegEnumValueW(key, i, name, &nameLength, nullptr, nullptr,
                              reinterpret_cast<BYTE*>(data), &dataLength) != ERROR_SUCCESS)
                break;
            saved_.push_back({name, data});
        }
        RegCloseKey(key);
    }
    void TearDown() override { Register(saved_); }

    // The device map is rebuilt at every start of the system: its keys are volatile.
    static void Register(const std::vector<std::pair<std::wstring, std::wstring>>& ports) {
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, Path);
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, Path, 0, nullptr, REG_OPTION_VOLATILE,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        for (const auto& [name, port] : ports)
            RegSetValueExW(key, name.c_str(), 0, REG_SZ,
                           reinterpret_cast<const BYTE*>(port.c_str()),
                           DWORD((port.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
    }

    std::vector<std::pair<std::wstring, std::wstring>> saved_;
};

TEST_F(RegisteredPortsTest, ListIsSortedAsText) {
    Register({{L"\\Device\\Serial0", L"COM2"},
              {L"\\Device\\Serial1", L"COM10"},
              {L"\\Device\\VCP0", L"COM1"}});
    QStringList list{"stale"};
    ListSerialPorts(list);
    EXPECT_EQ(list, QStringList({"COM1", "COM10", "COM2"}));
}

TEST_F(RegisteredPortsTest, NoPortsGiveAnEmptyList) {
    Register({});
    QStringList list{"stale"};
    ListSerialPorts(list);
    EXPECT_TRUE(list.isEmpty());
}

TEST_F(RegisteredPortsTest, MissingKeyFailsWithCode23AndNotFound) {
    ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, Path), ERROR_SUCCESS);
    QStringList list{"kept"};
    try {
        ListSerialPorts(list);
        FAIL() << "listed ports without the key";
    } catch (const SerialPortException& e) {
        EXPECT_EQ(e.Code(), SerialPortException::RegistryError);
        EXPECT_EQ(e.SystemError(), ERROR_FILE_NOT_FOUND);
        EXPECT_STREQ(e.what(), "Registry error (win error code: 2)");
    }
    EXPECT_EQ(list, QStringList({"kept"}));
}

// A port that reaches a device: opened with its line settings and time-outs, a read with nothing
// waiting returns at once with nothing, close and a second close.
class WinSerialPortDevice : public ::testing::Test {
protected:
    void SetUp() override {
        const QByteArray name = qgetenv("VELUNOR_TEST_COM");
        if (name.isEmpty())
            GTEST_SKIP() << "VELUNOR_TEST_COM names no port";
        port.Port = name.toStdString();
        port.StopBits = velunor::sbTwoStopBits;
    }
    SerialPort port;
};

bool UnderWine() {
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

TEST_F(WinSerialPortDevice, OpensAndAnEmptyReadDoesNotWait) {
    ASSERT_NO_THROW(port.Open());
    EXPECT_NO_THROW(port.Open()); // already open: nothing happens
    velunor::Bytes out = "stale";
    EXPECT_EQ(port.ReadStr(out, 1024), 0);
    EXPECT_TRUE(out.empty());
    EXPECT_NO_THROW(port.Close());
    EXPECT_FALSE(port.Connected());
    EXPECT_NO_THROW(port.Close());
}

TEST_F(WinSerialPortDevice, SecondOpenIsRefused) {
    ASSERT_NO_THROW(port.Open());
    SerialPort other;
    other.Port = port.Port;
    try {
        other.Open();
        // Wine opens a COM device for a second caller although the first asked for exclusive
        // use; Windows' serial drivers refuse it.
        if (UnderWine())
            GTEST_SKIP() << "Wine let a second CreateFile of " << port.Port
                         << " succeed despite share mode 0";
        ADD_FAILURE() << "a second open of " << port.Port << " succeeded";
    } catch (const SerialPortException& e) {
        EXPECT_EQ(e.Code(), SerialPortException::OpenFailed);
        EXPECT_EQ(e.SystemError(), ERROR_ACCESS_DENIED);
        EXPECT_EQ(e.Detail(), port.Port + ": port is in use by another program");
    }
}

} // namespace
