// The installation windows on an in-process simulated controller: the job runs on a thread of
// the test's own, as it would on the polling thread, and the windows are read as the operator
// reads them.
#include "app/ErrorWindow.h"
#include "app/SiteCompareWindow.h"
#include "app/SiteReadWindow.h"
#include "app/SiteWriteWindow.h"
#include "bus/Commands.h"
#include "bus/FrameCodec.h"
#include "bus/Transfer.h"
#include "installation/SiteReportText.h"
#include "sim/SimController.h"
#include "support/Wait.h"
#include "unit/FakeSeams.h"

#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace velunor;
using velunor::sim::SimController;

namespace {

// Hands each request to the controller and its reply back on the next reads.
class InProcessLine : public ILine {
public:
    // The line holds a reference only; in the fixture the controller is declared before the line,
    // so it is built first and destroyed last.
    explicit InProcessLine(SimController& controller) : controller_(controller) {}
    std::function<void()> OnWrite;  // on the job's thread, before the request is answered
    std::vector<uint8_t> writtenTo; // addresses of memory writes

    // Each written buffer is taken as one escaped frame: UnescapeBytes reports the frame length
    // through n, and resize drops anything after it. A request the controller leaves unanswered,
    // such as one to a muted device, adds nothing to pending_, so the next reads return empty.
    void Write(const Bytes& bytes) override {
        if (OnWrite)
            OnWrite();
        std::size_t n = 0;
        Bytes frame = UnescapeBytes(bytes, &n);
        frame.resize(n);
        // Byte 4 is compared with the write-config command and byte 7 is recorded. Frames of 8
        // bytes or fewer add no address.
        if (ByteAt(frame, 4) == cmd::WriteConfig && frame.size() > 8)
            writtenTo.push_back(ByteAt(frame, 7));
        if (const auto t = controller_.HandleRequest(frame))
            pending_ += t->line;
    }
    // Hands out at most maxBytes, oldest first, and removes them. A longer reply is spread over
    // several reads, and an empty result means nothing is waiting.
    Bytes Read(std::size_t maxBytes) override {
        const Bytes out = pending_.substr(0, maxBytes);
        pending_.erase(0, out.size());
        return out;
    }

private:
    SimController& controller_;
    Bytes pending_;
};

// Every byte of a device's memory its own, so that a wrong range shows.
void Configure(SimController& c, int n, uint8_t loops, uint8_t type = 0) {
    // Setting present makes the controller answer for this device number.
    auto& d = c.Devices[n];
    d.present = true;
    d.type = type;
    // Byte a of device n holds a*7+n mod 256; for example, byte 10 of device 2 holds 72. Because 7
    // and 256 share no factor, the pattern repeats only every 256 addresses, and neighbouring
    // devices differ. A read from a shifted address or from the wrong device therefore gives other
    // bytes.
    for (std::size_t a = 0; a < d.memory.size(); ++a)
        d.memory[a] = static_cast<uint8_t>(a * 7 + n);
    d.memory[sim::VariantAddress] = loops;
    // Loop m gets type m%4, so loop 6 (index 5) has type 1, which the read test expects for device
    // 2.
    for (int m = 0; m < 30; ++m)
        d.memory[mem::LoopTypesWrite + m] = uint8_t(m % 4);
}

// SetUp gives devices 1, 2 and 4 of type 0 with 8, 16 and 30 loops, and device 9 of type 1. The
// read test's counts — 2 read, 26 absent, 1 muted, 1 of another type — add up to 30 device
// numbers.
class SiteWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        Configure(controller, 1, 8);
        Configure(controller, 2, 16);
        Configure(controller, 4, 30);
        Configure(controller, 9, 4, /*type=*/1);
    }
    // A std::thread still joinable at destruction ends the program, and the worker uses line and
    // controller, so it is joined before they go.
    void TearDown() override { Join(); }

    // The line's owner: one job at a time on a thread of its own.
    LineRunner Runner() {
        // Each job first joins the previous worker, so only one job uses the line at a time. Each
        // gets its own clock and Transfer over the shared line. Returning true reports the job as
        // accepted.
        return [this](PollingThread::LineJob job) {
            Join();
            worker_ = std::thread([this, job = std::move(job)] {
                velunor::testing::VirtualClock clock;
                Transfer transfer(line, clock);
                job(transfer);
            });
            return true;
        };
    }
    void Join() {
        if (worker_.joinable())
            worker_.join();
    }
    // Waits until the window is no longer busy, then joins. The worker writes controller memory
    // and line.writtenTo, so the test reads them only after the join.
    void AwaitEnd(SiteJobWindow& window) {
        ASSERT_TRUE(test::WaitFor([&] { return !window.Busy(); })) << "the job never ended";
        Join();
    }
    QString File(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }

    // Runs a full read through the window to produce site.json, then loads it. On failure the
    // EXPECTs record the error and an empty Installation is returned, so the caller's size checks
    // fail instead of indexing past the end.
    Installation ReadSite() {
        SiteReadWindow read;
        EXPECT_TRUE(read.Start(Runner(), File("site.json"), "COM7", "/dev/ttyS6"));
        AwaitEnd(read);
        QString error;
        auto loaded = LoadInstallation(File("site.json"), &error);
        EXPECT_TRUE(loaded) << error.toStdString();
        return loaded ? *loaded : Installation{};
    }

    SimController controller;
    InProcessLine line{controller};
    QTemporaryDir dir;

private:
    std::thread worker_;
};

TEST_F(SiteWindowTest, ReadWritesTheFileAndCountsEveryKindOfDevice) {
    // Device 4 stays present but gets no replies; the report counts it under "not answering" and
    // it is left out of the file.
    controller.Faults.mutedDevice = 4; // present, but never answers
    SiteReadWindow window;
    ASSERT_TRUE(window.Start(Runner(), File("site.json"), "COM7", "/dev/ttyS6"));
    EXPECT_EQ(window.CloseButton->text(), SiteJobWindow::CancelText);
    AwaitEnd(window);

    EXPECT_EQ(window.Report->toPlainText().split('\n').value(0),
              "Прочитано приборов: 2. Нет на линии: 26. Не отвечают: 1. "
              "Других типов (пропущены): 1.");
    EXPECT_TRUE(window.Report->toPlainText().contains("Прибор 4: не отвечает"));
    EXPECT_TRUE(window.Report->toPlainText().contains("Прибор 9: тип 1"));
    EXPECT_EQ(window.CloseButton->text(), SiteJobWindow::CloseText);
    ASSERT_TRUE(window.Saved().Saved);

    QString error;
    const auto file = LoadInstallation(File("site.json"), &error);
    ASSERT_TRUE(file) << error.toStdString();
    // Only devices 1 and 2 are saved, in number order: 4 does not answer and 9 is of another type.
    // So Devices[1] is device 2, with Variant 16 and loop 6 of type 1, as set by Configure.
    ASSERT_EQ(file->Devices.size(), 2u);
    EXPECT_EQ(file->Devices[1].Number, 2);
    EXPECT_EQ(file->Devices[1].Config.Variant, 16);
    EXPECT_EQ(file->Devices[1].Config.LoopTypes[5], 1);
    EXPECT_EQ(file->Port, "COM7");
}

// "Отмена" in the middle of a read: the job stops after its current request, and no file is
// written.
TEST_F(SiteWindowTest, CancelDuringTheReadLeavesNoFile) {
    SiteReadWindow window;
    std::atomic<int> writes{0};
    // OnWrite runs on the worker thread, so the counter is atomic, and Cancel is called from that
    // thread while a request is in progress.
    line.OnWrite = [&] {
        if (++writes == 6) // the controller's record, then a few of device 1's reads
            window.Job().Cancel();
    };
    ASSERT_TRUE(window.Start(Runner(), File("site.json"), "COM7", "/dev/ttyS6"));
    AwaitEnd(window);
    EXPECT_TRUE(window.Outcome().End.Cancelled);
    EXPECT_FALSE(QFile::exists(File("site.json")));
    EXPECT_TRUE(window.StatusLabel->text().contains("Файл не записан"));
    // One more write after the cancelling one is allowed: the request already under way may be
    // completed.
    EXPECT_LE(writes.load(), 7) << "the job went on after Cancel";
}

TEST_F(SiteWindowTest, UnwritablePathIsRefusedBeforeTheLine) {
    SiteReadWindow window;
    bool ran = false;
    // The runner only records that it was called; the assignment yields true.
    const LineRunner runner = [&](PollingThread::LineJob) { return ran = true; };
    // The folder does not exist, so Start refuses before handing any job to the line.
    EXPECT_FALSE(window.Start(runner, File("missing-folder/site.json"), "COM7", ""));
    EXPECT_FALSE(ran);
    EXPECT_TRUE(window.StatusLabel->text().startsWith("Файл не может быть записан"));
}

// Device 1 holds: loop 7 of type 2, relay 3 = type 1 with loops 2 and 5, section 2 = loops 5-8.
void GiveDeviceOneKnownFields(SimController& c) {
    auto& m = c.Devices[1].memory;
    m[mem::LoopTypesWrite + 6] = 2;
    // Bit k of the loop mask stands for loop k+1, so 0x12 sets bits 1 and 4, meaning loops 2 and
    // 5; the first byte is the relay type.
    const uint8_t relay3[5] = {1, 0x12, 0, 0, 0};
    std::copy(relay3, relay3 + 5, m.begin() + mem::Relays + 16);
    // 0xF0 sets bits 4 to 7, meaning loops 5 to 8, in the second 4-byte section mask.
    const uint8_t section2[4] = {0xF0, 0, 0, 0};
    std::copy(section2, section2 + 4, m.begin() + mem::Sections + 4);
}

TEST_F(SiteWindowTest, CompareNamesEachDifferenceOrSaysTheDeviceMatches) {
    GiveDeviceOneKnownFields(controller);
    Installation file = ReadSite();
    // Device 9, of another type, is not in the file.
    ASSERT_EQ(file.Devices.size(), 3u); // 1, 2, 4
    DeviceConfig& one = file.Devices[0].Config;
    // These edits make device 1 differ in loop 7, in relay 3 (0x5 is loops 1 and 3) and in section
    // 2, which now has no loops. The added device 5 does not exist on the line.
    one.LoopTypes[6] = 1;
    one.Relays[2].Loops = 0x5;
    one.Sections[1] = 0;
    file.Devices.push_back({5, {}, std::nullopt}); // not on the bus

    SiteCompareWindow window;
    ASSERT_TRUE(window.Start(Runner(), File("site.json"), file));
    AwaitEnd(window);
    const QStringList lines = window.Report->toPlainText().split('\n');
    const QStringList expected = {
        "Прибор 1:",
        "  тип ШС 7: в файле 1, в приборе 2",
        "  ШС раздела 2: в файле нет, в приборе 5, 6, 7, 8",
        "  ШС реле 3: в файле 1, 3, в приборе 2, 5",
        "Прибор 2: совпадает",
        "Прибор 4: совпадает",
        "Прибор 5: нет на линии",
    };
    // The comparison is exact, so the order of the report lines is checked as well: loop type,
    // section, relay, then devices by number.
    EXPECT_EQ(lines, expected) << lines.join('|').toStdString();
}

TEST_F(SiteWindowTest, TwoFilesAreComparedDeviceByDevice) {
    // ShowFiles compares two Installations directly, with no line and no job. Device 2 carries a
    // relay time of 1 s, which the other file changes to 5.
    Installation before;
    before.Devices.push_back({1, {}, std::nullopt});
    before.Devices.push_back({2, {}, 1});
    Installation after = before;
    // Relay index 15 is reported as relay 16.
    after.Devices[0].Config.Relays[15].Type = 2;
    after.Devices[1].RelayTimeSeconds = 5;
    after.Devices.push_back({3, {}, std::nullopt});
    before.Devices.push_back({7, {}, std::nullopt});

    SiteCompareWindow window;
    window.ShowFiles("a.json", before, "b.json", after);
    EXPECT_EQ(window.Report->toPlainText().split('\n'),
              QStringList({"Прибор 1:", "  тип реле 16: в первом файле 0, во втором 2",
                           "Прибор 2:", "  время реле МД: в первом файле 1 сек., во втором 5 сек.",
                           "Прибор 3: только во втором файле", "Прибор 7: только в первом файле"}));
}

// The write window's confirmation, then the writing of the checked devices only.
TEST_F(SiteWindowTest, WriteAsksFirstAndWritesOnlyTheCheckedDevicesDifferingRanges) {
    Installation file = ReadSite();
    file.Devices[0].Config.LoopTypes[0] = 3;   // device 1: loop types differ
    file.Devices[1].Config.Relays[4].Type = 7; // device 2: relay 5 differs
    SaveInstallation(File("site.json"), file, nullptr);
    // const auto deduces a value type, so this is a copy that later writes cannot change.
    const auto device2Before = controller.Devices[2].memory;

    SiteWriteWindow window;
    ErrorWindow errors;
    window.SetErrorWindow(&errors);
    ASSERT_TRUE(window.Start(Runner(), File("site.json"), file, "COM7", "/dev/ttyS6"));
    AwaitEnd(window);
    // The first job only reads the devices and compares them; nothing is written until the
    // operator confirms.
    ASSERT_EQ(window.CurrentStage(), SiteWriteWindow::Stage::Confirming)
        << window.StatusLabel->text().toStdString();
    ASSERT_EQ(window.Devices->rowCount(), 3);
    EXPECT_EQ(window.Devices->item(0, SiteWriteWindow::ChangeColumn)->text(),
              "тип ШС 1: сейчас 0, будет 3");
    EXPECT_EQ(window.Devices->item(2, SiteWriteWindow::ChangeColumn)->text(),
              "уже содержит эти данные; ничего не будет записано");
    EXPECT_EQ(window.Devices->item(0, SiteWriteWindow::WriteColumn)->checkState(), Qt::Checked);
    // Device 4 already matches the file, so its row starts unchecked.
    EXPECT_EQ(window.Devices->item(2, SiteWriteWindow::WriteColumn)->checkState(), Qt::Unchecked);
    EXPECT_TRUE(line.writtenTo.empty()) << "written before the operator agreed";

    // Device 2 left out; Enter is "Записать".
    window.Devices->item(1, SiteWriteWindow::WriteColumn)->setCheckState(Qt::Unchecked);
    window.show();
    QTest::keyClick(&window, Qt::Key_Return);
    ASSERT_EQ(window.CurrentStage(), SiteWriteWindow::Stage::Writing);
    AwaitEnd(window);

    EXPECT_EQ(window.CurrentStage(), SiteWriteWindow::Stage::Done);
    EXPECT_EQ(controller.Devices[1].memory[mem::LoopTypesWrite], 3);
    EXPECT_EQ(controller.Devices[2].memory, device2Before);
    // Exactly one write reached the line: device 1's loop-type range. Device 2 was unchecked and
    // device 4 was unchanged.
    EXPECT_EQ(line.writtenTo, std::vector<uint8_t>{mem::LoopTypesWrite});
    const QStringList report = window.Report->toPlainText().split('\n');
    EXPECT_EQ(report.value(0), "Прибор 1: подтверждён чтением");
    EXPECT_EQ(report.value(1), "Прибор 2: не записан (снят флажок)");
    EXPECT_EQ(report.value(2), "Прибор 4: уже содержит эти данные; ничего не записано");
    // What device 1 held is on disk beside the file.
    ASSERT_TRUE(window.CopyBefore().Saved);
    // The backup holds what device 1 contained before the write, here loop type 0.
    const auto copy = LoadInstallation(window.CopyBefore().Path, nullptr);
    ASSERT_TRUE(copy && copy->Find(1));
    EXPECT_EQ(copy->Find(1)->Config.LoopTypes[0], 0);
    EXPECT_TRUE(errors.SaveOutcome().isEmpty() && !errors.isVisible());
}

// A replaced device answers under another number: the file's device goes there instead.
TEST_F(SiteWindowTest, AFileDeviceCanBeWrittenToAnotherDeviceOnTheLine) {
    const Installation file = ReadSite(); // devices 1, 2 and 4
    Configure(controller, 3, 8);
    const auto device2Before = controller.Devices[2].memory;
    SiteWriteWindow window;
    ASSERT_TRUE(window.Start(Runner(), File("site.json"), file, "COM7", ""));
    AwaitEnd(window);
    ASSERT_EQ(window.CurrentStage(), SiteWriteWindow::Stage::Confirming);
    // Row 1 is the file's device 2; rows follow the file's order 1, 2, 4.
    QTableWidgetItem* live = window.Devices->item(1, SiteWriteWindow::LiveDeviceColumn);
    EXPECT_FALSE(window.Devices->item(1, SiteWriteWindow::FileDeviceColumn)->flags() &
                 Qt::ItemIsEditable);
    // Another file device's number, or no device number at all, is put back.
    for (const char* refused : {"4", "0", "31", "x"}) {
        live->setText(QString::fromLatin1(refused));
        EXPECT_EQ(live->text(), "2") << refused;
    }
    live->setText("3");
    // The edit starts the new read only when events are processed.
    QCoreApplication::processEvents(); // the reading again starts
    EXPECT_EQ(window.CurrentStage(), SiteWriteWindow::Stage::Reading);
    AwaitEnd(window);
    ASSERT_EQ(window.CurrentStage(), SiteWriteWindow::Stage::Confirming);
    EXPECT_EQ(window.Devices->item(1, SiteWriteWindow::LiveDeviceColumn)->text(), "3");
    EXPECT_EQ(window.Devices->item(1, SiteWriteWindow::WriteColumn)->checkState(), Qt::Checked);

    QTest::mouseClick(window.WriteButton, Qt::LeftButton);
    AwaitEnd(window);
    EXPECT_EQ(controller.Devices[2].memory, device2Before);
    // Device 3 received device 2's data: variant 16 and the four section masks. Device 2 itself is
    // unchanged.
    EXPECT_EQ(controller.Devices[3].memory[sim::VariantAddress], 16);
    for (int a = mem::Sections; a < mem::Sections + 16; ++a) // the four sections' masks
        EXPECT_EQ(controller.Devices[3].memory[a], controller.Devices[2].memory[a]) << a;
    EXPECT_TRUE(window.Report->toPlainText().contains("подтверждён чтением"))
        << window.Report->toPlainText().toStdString();
}

// Esc at the confirmation closes the window. Nothing is written, and no backup is saved, because
// the backup is made only when writing starts.
TEST_F(SiteWindowTest, EscapeAtTheConfirmationWritesNothing) {
    Installation file = ReadSite();
    file.Devices[0].Config.Variant = 30;
    SiteWriteWindow window;
    ASSERT_TRUE(window.Start(Runner(), File("site.json"), file, "COM7", ""));
    AwaitEnd(window);
    ASSERT_EQ(window.CurrentStage(), SiteWriteWindow::Stage::Confirming);
    window.show();
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(line.writtenTo.empty());
    EXPECT_FALSE(window.CopyBefore().Saved);
}

// A device that takes the writes but keeps its old bytes: the window and the error window say so.
TEST_F(SiteWindowTest, UnconfirmedWriteIsAlsoToldInTheErrorWindow) {
    Installation file = ReadSite();
    file.Devices[0].Config.Sections[0] = 0x3;
    // The controller accepts the writes but keeps its old bytes, so the read-back check finds the
    // sections different.
    controller.Faults.ignoreWrites = true;
    SiteWriteWindow window;
    ErrorWindow errors;
    window.SetErrorWindow(&errors);
    ASSERT_TRUE(window.Start(Runner(), File("site.json"), file, "COM7", ""));
    AwaitEnd(window);
    QTest::mouseClick(window.WriteButton, Qt::LeftButton);
    AwaitEnd(window);
    const QStringList report = window.Report->toPlainText().split('\n');
    EXPECT_EQ(report.value(0), "Прибор 1: НЕ подтверждён");
    EXPECT_EQ(report.value(1), "  разделы: прочитано другое");
    EXPECT_TRUE(errors.isVisible());
    EXPECT_TRUE(errors.ErrorLabel->text().contains("Прибор 1: НЕ подтверждён"));
}

} // namespace
