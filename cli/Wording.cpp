/*
 * Supplies each text of velunor-cli in English or Russian. WordsOf and LampOf keep both columns
 * side by side, and Wording's call operator and State return the column for the language fixed at
 * construction. Shared translates English produced by code outside the tool. For Russian only, the
 * constructor compiles PhraseTable into anchored patterns. Phrases matches a whole text against
 * these patterns in table order and puts the translated captures into the Russian form; when no
 * pattern matches, it splits the text on ": " or "; " and translates each part. PortFailure builds
 * a port error line from these pieces.
 */
#include "Wording.h"

#include <QStringList>

namespace {

// One key's two UTF-8 literals; Wording picks one of them by language.
struct Words {
    const char* english;
    const char* russian;
};

// Placeholders %1, %2 ... are left in the text for callers to fill with QString::arg, as
// Progress::Bytes does.
Words WordsOf(Text text) {
    switch (text) {
    // The help texts are not line-for-line translations: the Russian one opens with a paragraph
    // that the English one does not have.
    case Text::Description:
        return {
            "Reads, compares and restores the configurations of the devices on a controller's "
            "bus.\n"
            "\n"
            "Commands:\n"
            "  ports                          serial ports and the devices they stand for\n"
            "  status [--json] [--watch]      the controller's record: present devices, their "
            "states\n"
            "  backup [--devices LIST] [--force] -o FILE\n"
            "                                 read devices into an installation file\n"
            "  diff FILE [--devices LIST]     compare live devices with the file, field by field\n"
            "  diff FILE --with OTHER         compare two installation files, field by field\n"
            "  restore FILE [--devices LIST] [--map N=M]... [--dry-run] [--yes] [--password P]\n"
            "                                 keep a copy of what the devices hold, write what\n"
            "                                 differs from the file, then read back and verify\n"
            "\n"
            "LIST is 'all' (every present device) or numbers and ranges: 1,3,5-7.\n"
            "\n"
            "Exit codes: 0 done (diff: equal); 1 not every device done or confirmed (diff: "
            "different);\n"
            "2 bad command line; 3 the installation file cannot be read or written; 4 the port "
            "cannot\n"
            "be opened (absent, busy or no rights); 5 the controller does not answer or the line\n"
            "failed; 6 wrong password, or the question before writing was not answered yes; 7 "
            "stopped\n"
            "by Ctrl+C (SIGINT) or SIGTERM; the summary says what was done.\n"
            "\n"
            "Messages follow the system language (LC_ALL, LC_MESSAGES, LANG): Russian under a\n"
            "Russian locale, English otherwise.",
            "velunor-cli — программа командной строки конфигуратора. Она читает, сравнивает и\n"
            "восстанавливает конфигурации приборов на шине контроллера через последовательный "
            "порт,\n"
            "без окон конфигуратора: сохраняет в файл установки то, что хранят приборы, сверяет "
            "с ним\n"
            "объект после визита и записывает его обратно, в те же или в заменённые приборы.\n"
            "\n"
            "Команды:\n"
            "  ports                          последовательные порты и их устройства\n"
            "  status [--json] [--watch]      запись контроллера: какие приборы есть, их "
            "состояния\n"
            "  backup [--devices LIST] [--force] -o FILE\n"
            "                                 прочитать приборы в файл установки\n"
            "  diff FILE [--devices LIST]     сравнить приборы с файлом, поле за полем\n"
            "  diff FILE --with OTHER         сравнить два файла установки, поле за полем\n"
            "  restore FILE [--devices LIST] [--map N=M]... [--dry-run] [--yes] [--password P]\n"
            "                                 сохранить копию того, что хранят приборы, записать\n"
            "                                 отличия от файла, затем прочитать и проверить\n"
            "\n"
            "LIST — all (все приборы на шине) или номера и диапазоны: 1,3,5-7.\n"
            "\n"
            "Коды выхода: 0 готово (diff: совпадает); 1 не все приборы обработаны или "
            "подтверждены\n"
            "(diff: есть различия); 2 ошибка в командной строке; 3 файл установки нельзя "
            "прочитать\n"
            "или записать; 4 порт нельзя открыть (его нет, он занят или нет прав); 5 контроллер "
            "не\n"
            "отвечает или линия отказала; 6 неверный пароль или на вопрос перед записью не "
            "ответили\n"
            "«да»; 7 остановлено по Ctrl+C (SIGINT) или SIGTERM; итог говорит, что сделано.\n"
            "\n"
            "Язык сообщений следует языку системы (LC_ALL, LC_MESSAGES, LANG): русский при "
            "русской\n"
            "локали, иначе английский."};
    case Text::OptionPort:
        return {"Serial port, or tcp://HOST:PORT for a network serial server (default: the "
                "configurator's).",
                "Последовательный порт или tcp://ХОСТ:ПОРТ сетевого сервера последовательных "
                "портов (по умолчанию — порт конфигуратора)."};
    case Text::OptionSettings:
        return {"Read the settings from this INI file.", "Читать настройки из этого INI-файла."};
    case Text::OptionTrace:
        return {"Write every read and write on the port to FILE.",
                "Записывать в FILE каждое чтение и каждую запись порта."};
    case Text::OptionDevices:
        return {"Devices to work on: all, or 1,3,5-7.",
                "С какими приборами работать: all или 1,3,5-7."};
    case Text::OptionOutput:
        return {"backup: the installation file to write.", "backup: файл установки, куда писать."};
    case Text::OptionMap:
        return {"restore: the file's device N onto device M.",
                "restore: прибор N из файла — в прибор M."};
    case Text::OptionJson:
        return {"status: as JSON.", "status: в виде JSON."};
    case Text::OptionWatch:
        return {"status: keep showing changes until Ctrl+C.",
                "status: показывать изменения до Ctrl+C."};
    case Text::OptionDryRun:
        return {"restore: show what would be written.", "restore: показать, что было бы записано."};
    case Text::OptionYes:
        return {"restore: write without asking.", "restore: записывать без вопроса."};
    case Text::OptionPassword:
        return {"restore: the program password.", "restore: пароль программы."};
    case Text::OptionForce:
        return {"backup: replace FILE even when a failed backup holds fewer devices.",
                "backup: заменить FILE, даже если после сбоя в копии меньше приборов."};
    case Text::OptionQuiet:
        return {"No progress on stderr.", "Не показывать ход работы в stderr."};
    case Text::OptionWith:
        return {"diff: compare FILE with this file instead.",
                "diff: сравнить FILE с этим файлом, а не с приборами."};
    // The description of the positional command argument, listing the five command names.
    case Text::ArgumentCommand:
        return {"ports, status, backup, diff or restore.",
                "ports, status, backup, diff или restore."};
    case Text::ArgumentFile:
        return {"diff, restore: the installation file.", "diff, restore: файл установки."};
    case Text::TryHelp:
        return {"Try 'velunor-cli --help'.", "Справка: velunor-cli --help"};
    case Text::CommandNeeded:
        return {"a command is needed", "нужна команда"};
    case Text::UnknownCommand:
        // %1 is the word that was typed in place of a known command.
        return {"unknown command '%1'", "неизвестная команда «%1»"};
    case Text::NeedsOneFile:
        // %1 names the command, so one text serves both diff and restore.
        return {"%1 needs one installation file", "%1: нужен один файл установки"};
    case Text::TakesNoFile:
        return {"%1 takes no file", "%1: файл не нужен"};
    case Text::MapBelongsElsewhere:
        return {"--map belongs to restore and diff", "--map относится к restore и diff"};
    case Text::WithBelongsToDiff:
        return {"--with belongs to diff", "--with относится только к diff"};
    case Text::BackupNeedsOutput:
        return {"backup needs -o FILE", "backup: нужен -o FILE"};
    case Text::NoPort:
        return {"no port is stored and none was found; give --port",
                "порт не сохранён и не найден; укажите --port"};
    case Text::ControllerSilent:
        return {"the controller does not answer", "контроллер не отвечает"};
    case Text::NoSerialPorts:
        return {"no serial ports found", "последовательные порты не найдены"};
    case Text::ControllerOn:
        // %1 is the port that was opened.
        return {"controller on %1:", "контроллер на %1:"};
    case Text::StateLine:
        return {"  device %1: state %2", "  прибор %1: состояние %2"};
    case Text::NoDeviceOnBus:
        return {"  no device on the bus", "  на шине нет ни одного прибора"};
    case Text::Device:
        return {"device %1", "прибор %1"};
    case Text::DeviceFromFile:
        // %1 is the device written to and %2 the file's device number; the two differ when --map
        // sends one onto another.
        return {"device %1 (file device %2)", "прибор %1 (прибор %2 из файла)"};
    case Text::Reading:
        // %1 of %2 is the position within the run and %3 the device number. For example, the
        // second of five devices, numbered 3, reads "reading device 2 of 5 (device 3)".
        return {"reading device %1 of %2 (device %3)", "чтение: прибор %1 из %2 (№ %3)"};
    case Text::Writing:
        return {"writing device %1 of %2 (device %3)", "запись: прибор %1 из %2 (№ %3)"};
    case Text::BytesOf:
        // Filled by Progress::Bytes: head, bytes done, bytes total. For example, "reading device 2
        // of 5 (device 3): 100 of 400 bytes".
        return {"%1: %2 of %3 bytes", "%1: %2 из %3 байт"};
    case Text::StoppingAfterDevice:
        return {"%1: stopping once this device is written and read back, so that it is not left "
                "half-written",
                "%1: остановка, как только этот прибор будет записан и прочитан для проверки, "
                "чтобы он не остался записанным наполовину"};
    case Text::BackupStopped:
        return {"%1: backup stopped; the devices read so far are kept as below",
                "%1: чтение остановлено; прочитанные приборы сохраняются, как сказано ниже"};
    case Text::KeptExisting:
        // Three fields: %1 is the existing file, %2 the number of devices read and %3 where those
        // devices went.
        return {"%1 holds devices this backup could not read; it is kept as it was. The %2 "
                "device(s) read are in %3 (--force replaces the file)",
                "в %1 есть приборы, которые сейчас не удалось прочитать; файл оставлен как был. "
                "Прочитанные приборы (%2) — в %3 (--force заменяет файл)"};
    case Text::DevicesWritten:
        return {"%1 device(s) written to %2", "приборов записано: %1, файл %2"};
    case Text::Equal:
        return {"%1: equal", "%1: совпадает"};
    case Text::FileAndDevice:
        // Four fields: the device, the part, the file's value and the device's value.
        return {"%1: %2: file %3, device %4", "%1: %2: в файле %3, в приборе %4"};
    case Text::FirstAndSecond:
        return {"%1: %2: first %3, second %4", "%1: %2: в первом %3, во втором %4"};
    case Text::OnlyIn:
        return {"%1: only in %2", "%1: только в %2"};
    case Text::DiffStopped:
        return {"%1: diff stopped after %2 of %3 device(s)",
                "%1: сравнение остановлено после %2 из %3 приборов"};
    case Text::Relay:
        // The trailing space lets a number follow directly; the Russian is the same word for one
        // relay and for several.
        return {"relay ", "реле "};
    case Text::Relays:
        return {"relays ", "реле "};
    case Text::FromByte:
        // The leading space lets this be appended directly after a relay text.
        return {" (from byte %1)", " (с байта %1)"};
    case Text::AlreadyHeldNothingWritten:
        // Starts with ": " because it is appended to a device head such as Text::Device.
        return {": confirmed, it already held this; nothing written",
                ": подтверждено, прибор уже хранил это; ничего не записано"};
    case Text::NotConfirmedNotWritten:
        // The embedded newline puts "not written" on its own indented line under the head.
        return {": NOT CONFIRMED\n  not written", ": НЕ ПОДТВЕРЖДЕНО\n  не записан"};
    case Text::Confirmed:
        return {": confirmed", ": подтверждено"};
    case Text::NotConfirmed:
        return {": NOT CONFIRMED", ": НЕ ПОДТВЕРЖДЕНО"};
    case Text::VariantChanged:
        return {"  variant changed from %1 to %2, as in the file",
                "  исполнение изменено с %1 на %2, как в файле"};
    case Text::AlreadyHeldNotWritten:
        return {"  already held, not written: ", "  уже было в приборе, не записано: "};
    case Text::RelayTimeNotSent:
        return {"  relay time: not sent", "  время реле: не отправлено"};
    case Text::RelayTimeAnswered:
        return {"  relay time: sent and answered (it cannot be read back)",
                "  время реле: отправлено, ответ получен (прочитать его нельзя)"};
    case Text::RelayTimeNotAnswered:
        return {"  relay time: sent, NOT answered", "  время реле: отправлено, ответа НЕТ"};
    case Text::LineFailedOnDevice:
        return {"  the line failed while this device was written",
                "  линия отказала во время записи этого прибора"};
    case Text::PasswordPrompt:
        return {"Password: ", "Пароль: "};
    case Text::WrongPassword:
        return {"wrong password; nothing written", "неверный пароль; ничего не записано"};
    case Text::DeviceNow:
        return {"  device %1 now: ", "  прибор %1 сейчас: "};
    case Text::DeviceAlreadyHolds:
        return {"  device %1 already holds this", "  прибор %1 уже хранит это"};
    case Text::Change:
        // %1 device, %2 part, %3 old value, %4 new value.
        return {"  device %1: %2: %3 -> %4", "  прибор %1: %2: %3 -> %4"};
    case Text::RelayTimeAlwaysSent:
        return {"  device %1: relay time -> %2 s (it cannot be read: always sent)",
                "  прибор %1: время реле -> %2 с (прочитать его нельзя: отправляется всегда)"};
    case Text::StopNote:
        // %1 is the copy that restore keeps of what the devices held before writing.
        return {"to finish, run the same restore again (it writes only what still differs); to "
                "undo what was written, restore %1",
                "чтобы закончить, запустите то же восстановление ещё раз (оно запишет только то, "
                "что ещё отличается); чтобы отменить записанное, восстановите %1"};
    case Text::FileHoldsNoDevice:
        return {"the file holds no device; nothing to write",
                "в файле нет приборов; записывать нечего"};
    case Text::NothingWritten:
        return {"nothing written", "ничего не записано"};
    case Text::WillNotBeWritten:
        return {"; will not be written", "; записан не будет"};
    case Text::NoneWritable:
        return {"no device of the file can be written; nothing written",
                "ни один прибор файла нельзя записать; ничего не записано"};
    case Text::NoneOnBus:
        return {"no device of the file is on the bus; nothing written",
                "ни одного прибора файла нет на шине; ничего не записано"};
    case Text::WhatWillChange:
        return {"what will change:", "что изменится:"};
    case Text::StoppedWhileReading:
        return {"%1: stopped while reading; nothing written",
                "%1: остановлено во время чтения; ничего не записано"};
    case Text::DryRun:
        return {"dry run: nothing written", "пробный прогон: ничего не записано"};
    case Text::NotReadWhole:
        return {"what the devices hold now could not be read whole, so no copy of it can be "
                "kept; nothing written (--devices leaves a device out)",
                "то, что хранят приборы, не удалось прочитать целиком, и копию сохранить нельзя; "
                "ничего не записано (--devices позволяет оставить прибор в стороне)"};
    case Text::AllAlreadyHold:
        // %1 devices out of %2 already hold the file's contents.
        return {"restore: %1 of %2 device(s) already hold this; nothing written",
                "восстановление: приборов, уже хранящих это, %1 из %2; ничего не записано"};
    case Text::WriteQuestion:
        // The Russian puts %2 before %1; QString::arg fills by number, so the order within the
        // sentence can differ between the columns.
        return {"Write %1 device(s) on %2?", "Записать приборы на %2 (%1 шт.)?"};
    case Text::YesNoHint:
        // The capital N marks no as the default, which matches ParseYesNo taking an empty answer
        // as no.
        return {"[y/N]", "[д/Н]"};
    case Text::AnswerAgain:
        return {"please answer y or n", "ответьте «д» или «н»"};
    case Text::NoCopy:
        // %1 is the reason the copy could not be kept.
        return {"no copy of what the devices hold now can be kept: %1; nothing written",
                "копию того, что хранят приборы, сохранить нельзя: %1; ничего не записано"};
    case Text::CopyKept:
        return {"what the devices held before: %1 (restore it to undo)",
                "что было в приборах до записи: %1 (восстановите его для отмены)"};
    case Text::RestoreStopped:
        return {"%1: restore stopped", "%1: восстановление остановлено"};
    case Text::RestoreSummary:
        // %1 confirmed devices out of %2 attempted.
        return {"restore: %1 of %2 device(s) confirmed",
                "восстановление: подтверждено приборов %1 из %2"};
    }
    // Reached only for a value that has no case above; both columns are then empty.
    return {"", ""};
}

// What a device's lamp on the controller panel shows for each state.
Words LampOf(int state) {
    // A state number without a case reads as "dark", and 8 and 9 share one text.
    switch (state) {
    case 0:
        return {"green flash every 2 s", "зелёная вспышка раз в 2 с"};
    case 1:
        return {"green, steady", "зелёный, горит постоянно"};
    case 3:
        return {"red flash, green flash a second later, every 2 s",
                "красная вспышка, через секунду зелёная, раз в 2 с"};
    case 4:
        return {"green with a short dark blink every 2 s",
                "зелёный, гаснет на короткий миг раз в 2 с"};
    case 6:
        return {"red and green alternating at 2 Hz", "красный и зелёный попеременно, 2 Гц"};
    case 7:
        return {"red flash every 2 s", "красная вспышка раз в 2 с"};
    case 8:
    case 9:
        return {"red blinking at 2 Hz", "красный мигает, 2 Гц"};
    case 12:
        return {"red, steady", "красный, горит постоянно"};
    case 15:
        return {"dark: not reported", "не горит: не подключен"};
    default:
        return {"dark", "не горит"};
    }
}

// The shared code's English, phrase by phrase. In the English column %s stands for any text,
// %d for a number; the Russian column takes them as %1, %2 ... in that order. Longer phrases
// come before the shorter ones they contain.
const Words PhraseTable[] = {
    // the port layer
    {"%s (system error %d: %s)", "%1 (системная ошибка %2: %3)"},
    {"%s (win error code: %d)", "%1 (код ошибки Windows: %2)"},
    {"Unable to open com port", "не удалось открыть порт"},
    {"WriteFile function failed", "ошибка записи в порт"},
    {"ReadFile function failed", "ошибка чтения из порта"},
    {"PurgeComm function failed", "не удалось очистить буферы порта"},
    {"SetCommState function failed", "не удалось задать параметры линии"},
    {"SetCommTimeouts failed", "не удалось задать тайм-ауты порта"},
    {"SetupComm function failed", "не удалось задать размеры буферов порта"},
    {"Registry error", "ошибка реестра"},
    {"Com port error", "ошибка порта"},
    {"no such port", "нет такого порта"},
    {"no permission", "нет прав"},
    {"add the user to the dialout group and log in again",
     "добавьте пользователя в группу dialout и войдите в систему заново"},
    {"port is in use by another program", "порт занят другой программой"},
    {"port is not open", "порт не открыт"},
    {"the line hung up", "линия оборвалась"},
    {"the device was unplugged or closed at the other end",
     "устройство отключено или закрыто на другом конце"},
    // devices and what became of them
    {"no answer to the state request", "нет ответа на запрос состояния"},
    {"no answer to the read of %s", "нет ответа на чтение (%1)"},
    {"not on the bus", "нет на шине"},
    {"type %d, not a type %d device", "тип %1, не прибор типа %2"},
    {"left alone", "не затрагивается"},
    {"not in this file", "в файл не вошёл"},
    {"no device on the bus", "на шине нет ни одного прибора"},
    {"the line failed", "линия отказала"},
    {"the backup was stopped", "чтение было остановлено"},
    {"not written", "не записано"},
    {"written without an answer, not confirmed", "записано без ответа, не подтверждено"},
    {"written, not read back", "записано, не прочитано для проверки"},
    {"confirmed", "подтверждено"},
    {"read back different", "при проверке прочитано другое"},
    {"written, read-back got no answer", "записано, нет ответа на проверочное чтение"},
    // parts of a configuration
    {"loop %d type", "тип ШС %1"},
    {"section %d loops", "ШС раздела %1"},
    {"relay %d type", "тип реле %1"},
    {"relay %d loops", "ШС реле %1"},
    {"relay %d", "реле %1"},
    {"loop types", "типы ШС"},
    {"sections", "разделы"},
    {"variant", "исполнение"},
    {"relay time", "время реле"},
    {"loop", "ШС"},
    {"section", "раздел"},
    {"relay", "реле"},
    {"device %d", "прибор %1"},
    {"device", "прибор"},
    {"type", "тип"},
    {"none", "нет"},
    // device lists and maps
    {"'%s' is not a device number 1..30 or a range like 5-7",
     "«%1» — не номер прибора 1..30 и не диапазон вида 5-7"},
    {"'%s' is not N=M with devices 1..30", "«%1» — не N=M с номерами приборов 1..30"},
    {"device %d is mapped twice", "прибор %1 указан дважды"},
    {"two devices are mapped onto device %d", "в прибор %1 направлены два прибора"},
    {"device %d is not in the file", "прибора %1 нет в файле"},
    {"device %d is not among the devices chosen", "прибора %1 нет среди выбранных"},
    {"two devices of the file would be written to device %d; choose with --devices or --map",
     "два прибора файла попали бы в прибор %1; выберите через --devices или --map"},
    // installation files
    {"not JSON", "не JSON"},
    {"not an installation file (no JSON object)", "не файл установки (нет объекта JSON)"},
    {"not an installation file", "не файл установки"},
    {"too large for an installation file", "слишком велик для файла установки"},
    {"not \"%s\"", "не «%1»"},
    {"version %s is not known (this program reads version %s)",
     "версия %1 неизвестна (эта программа читает версию %2)"},
    {"relay time must be 1 or 5 seconds", "время реле должно быть 1 или 5 секунд"},
    {"%s %s missing (all %d are needed)", "%1 %2 отсутствует (нужны все %3)"},
    {"%s %s appears twice", "%1 %2 встречается дважды"},
    {"%s %s outside %s..%s", "%1 %2 вне пределов %3..%4"},
    {"'%s' is not a %s number", "«%1» — не номер (%2)"},
    {"%s must be a whole number", "%1: должно быть целым числом"},
    {"missing", "отсутствует"},
    {"must be an object", "должно быть объектом"},
    {"must be a list of loop numbers", "должно быть списком номеров ШС"},
    {"must be a list", "должно быть списком"},
    // where a file goes
    {"is a folder", "это папка"},
    {"no such folder", "нет такой папки"},
    {"the folder %s cannot be written", "в папку %1 нельзя записать"},
    {"the file cannot be replaced (no rights)", "файл нельзя заменить (нет прав)"},
};

// Turns an English phrase into a pattern that must match the whole text: the literal pieces are
// escaped, %s becomes (.+) and %d becomes (-?\d+). For example, "device %d is mapped twice"
// matches "device 4 is mapped twice" and captures 4.
QRegularExpression PatternOf(const char* english) {
    const QString text = QString::fromUtf8(english);
    QString pattern = QStringLiteral("^");
    qsizetype literal = 0;
    // Stops one character short of the end, so a lone % at the end stays literal; a % followed by
    // anything other than s or d is also kept as text.
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        const QChar kind = text.at(i + 1);
        if (text.at(i) != QLatin1Char('%') ||
            (kind != QLatin1Char('s') && kind != QLatin1Char('d')))
            continue;
        // The literal text since the previous placeholder is escaped so that characters such as
        // parentheses or dots match themselves.
        pattern += QRegularExpression::escape(text.mid(literal, i - literal)) +
                   (kind == QLatin1Char('s') ? QStringLiteral("(.+)") : QStringLiteral("(-?\\d+)"));
        // literal moves past the two-character placeholder, and ++i together with the loop's
        // increment skips over it.
        literal = i + 2;
        ++i;
    }
    // The tail after the last placeholder, followed by $, so a phrase never matches only a prefix
    // of a longer text.
    pattern += QRegularExpression::escape(text.mid(literal)) + QLatin1Char('$');
    return QRegularExpression(pattern);
}

} // namespace

// For English no patterns are built and phrases_ stays empty; Shared then returns its text
// unchanged.
Wording::Wording(Language language) : language_(language) {
    if (language_ != Language::Russian)
        return;
    // PhraseTable's order is kept, and since Phrases stops at the first match, the table order
    // decides which of two matching phrases wins.
    for (const Words& w : PhraseTable)
        phrases_.push_back({PatternOf(w.english), QString::fromUtf8(w.russian)});
}

// The language was fixed at construction; each call looks up both columns and returns one.
QString Wording::operator()(Text text) const {
    const Words w = WordsOf(text);
    return QString::fromUtf8(language_ == Language::Russian ? w.russian : w.english);
}

// Prefixes the number. For example, State(1) in English gives "1: green, steady", and a number
// without a case gives its number followed by ": dark".
QString Wording::State(int state) const {
    const Words w = LampOf(state);
    return QStringLiteral("%1: %2").arg(state).arg(
        QString::fromUtf8(language_ == Language::Russian ? w.russian : w.english));
}

QString Wording::Shared(const QString& english) const {
    return language_ == Language::Russian ? Phrases(english, 0) : english;
}

// depth limits the recursion; beyond 8 nested levels a text is returned as it came.
QString Wording::Phrases(const QString& text, int depth) const {
    if (depth > 8)
        return text;
    for (const Phrase& p : phrases_) {
        // The first pattern matching the whole text wins, and the remaining ones are not tried.
        const QRegularExpressionMatch m = p.english.match(text);
        if (!m.hasMatch())
            continue;
        // One pass, so that a capture holding "%2" (a file name) stays as it is.
        QString out;
        for (qsizetype i = 0; i < p.russian.size(); ++i) {
            const QChar c = p.russian.at(i);
            // n is the digit after a possible %, or -1 when this is the last character.
            const int n = i + 1 < p.russian.size() ? p.russian.at(i + 1).digitValue() : -1;
            // Only %1 up to the number of captures is replaced, and every other % is copied. Each
            // capture is translated in turn: "no answer to the read of loop types" captures "loop
            // types", which becomes "типы ШС", giving "нет ответа на чтение (типы ШС)".
            if (c == QLatin1Char('%') && n >= 1 && n <= m.lastCapturedIndex()) {
                out += Phrases(m.captured(n), depth + 1);
                ++i;
            } else {
                out += c;
            }
        }
        return out;
    }
    // With no whole-text match, the text is split on ": " if it contains one, otherwise on "; ".
    // Each piece is translated, and the pieces are joined with the same separator. For example,
    // "COM3: no such port" keeps "COM3" and translates "no such port".
    for (const QString& separator : {QStringLiteral(": "), QStringLiteral("; ")}) {
        if (!text.contains(separator))
            continue;
        QStringList parts = text.split(separator);
        for (QString& part : parts)
            part = Phrases(part, depth + 1);
        return parts.join(separator);
    }
    // Text that matches no phrase and has no separator, such as a port name or a path, stays as it
    // is.
    return text;
}

// Builds "port: detail; what" and leaves out the port or the detail when it is empty; detail and
// what go through Shared. For example, with port and device "/dev/ttyUSB0" and detail
// "/dev/ttyUSB0: no permission", the English line is "/dev/ttyUSB0: no permission; " followed by
// what.
QString Wording::PortFailure(const QString& port, const QString& device, const QString& what,
                             const QString& detail) const {
    QString said = detail;
    // The port layer names the device first; the line already starts with the port.
    if (!device.isEmpty() && said.startsWith(device + QStringLiteral(": ")))
        said = said.mid(device.size() + 2);
    // With no port given, the line starts with the detail or with what.
    QString line = port.isEmpty() ? QString() : port + QStringLiteral(": ");
    if (!said.isEmpty())
        line += Shared(said) + QStringLiteral("; ");
    return line + Shared(what);
}
