/*
 * Parses the --devices and --map options and pairs each chosen device of a file with the live
 * device it is written to. ParseDeviceList and ParseDeviceMap only check the text; PlaceDevices
 * then checks both results against the file's devices and yields one Placement per chosen device.
 * Each failure returns an empty optional and, if an error string is given, fills it.
 */
#include "DeviceSelection.h"

#include "bus/BusConstants.h"

#include <algorithm>
#include <set>

namespace {

using velunor::MaxDevice;

// Surrounding spaces are allowed; empty text or any number outside 1..MaxDevice gives no number.
std::optional<int> DeviceNumber(const QString& text) {
    bool ok = false;
    const int n = text.trimmed().toInt(&ok);
    if (!ok || n < 1 || n > MaxDevice)
        return std::nullopt;
    return n;
}

template <typename T> std::optional<T> Fail(QString* error, const QString& why) {
    if (error)
        *error = why;
    return std::nullopt;
}

} // namespace

std::optional<DeviceList> ParseDeviceList(const QString& text, QString* error) {
    DeviceList list;
    // 'all' in any case returns the list as constructed; every other input clears All and lists
    // numbers.
    if (text.trimmed().compare(QLatin1String("all"), Qt::CaseInsensitive) == 0)
        return list;
    list.All = false;
    std::set<int> numbers;
    // Parts are single numbers or N-M ranges merged in a set, so the result is ascending:
    // "7,5-6,6" gives 5, 6, 7. Empty text, a trailing comma, two dashes or a reversed range like
    // 7-5 fails.
    for (const QString& part : text.split(',')) {
        const QStringList ends = part.split('-');
        const auto first = DeviceNumber(ends.front());
        const auto last = ends.size() == 2 ? DeviceNumber(ends.back()) : first;
        if (ends.size() > 2 || !first || !last || *last < *first)
            return Fail<DeviceList>(
                error, QStringLiteral("--devices: '%1' is not a device number 1..30 or a range "
                                      "like 5-7")
                           .arg(part));
        for (int n = *first; n <= *last; ++n)
            numbers.insert(n);
    }
    list.Numbers.assign(numbers.begin(), numbers.end());
    return list;
}

std::optional<std::map<int, int>> ParseDeviceMap(const QStringList& items, QString* error) {
    std::map<int, int> map;
    std::set<int> targets;
    for (const QString& item : items) {
        const QStringList sides = item.split('=');
        const auto from = sides.size() == 2 ? DeviceNumber(sides[0]) : std::nullopt;
        const auto to = sides.size() == 2 ? DeviceNumber(sides[1]) : std::nullopt;
        if (!from || !to)
            return Fail<std::map<int, int>>(
                error, QStringLiteral("--map: '%1' is not N=M with devices 1..30").arg(item));
        // Sources and targets must both be unique, so 3=5 with 4=5 fails, while the swap 3=4, 4=3
        // passes.
        if (map.count(*from))
            return Fail<std::map<int, int>>(
                error, QStringLiteral("--map: device %1 is mapped twice").arg(*from));
        if (!targets.insert(*to).second)
            return Fail<std::map<int, int>>(
                error, QStringLiteral("--map: two devices are mapped onto device %1").arg(*to));
        map[*from] = *to;
    }
    return map;
}

std::optional<std::vector<Placement>> PlaceDevices(const std::vector<int>& fileDevices,
                                                   const DeviceList& list,
                                                   const std::map<int, int>& map, QString* error) {
    const std::set<int> inFile(fileDevices.begin(), fileDevices.end());
    std::vector<int> chosen =
        list.All ? std::vector<int>(inFile.begin(), inFile.end()) : list.Numbers;
    for (int n : chosen)
        if (!inFile.count(n))
            return Fail<std::vector<Placement>>(
                error, QStringLiteral("device %1 is not in the file").arg(n));
    // Every --map source must be among the chosen devices; an unchosen one is an error, not
    // ignored.
    for (const auto& [from, to] : map)
        if (std::find(chosen.begin(), chosen.end(), from) == chosen.end())
            return Fail<std::vector<Placement>>(
                error, QStringLiteral("--map %1=%2: device %1 is not among the devices chosen")
                           .arg(from)
                           .arg(to));
    std::vector<Placement> out;
    std::set<int> targets;
    for (int n : chosen) {
        const auto it = map.find(n);
        const int live = it == map.end() ? n : it->second;
        // Unmapped devices keep their number, so they can collide with a map target: choosing 3
        // and 5 with 3=5 sends both to 5 and fails.
        if (!targets.insert(live).second)
            return Fail<std::vector<Placement>>(
                error,
                QStringLiteral("two devices of the file would be written to device %1; choose "
                               "with --devices or --map")
                    .arg(live));
        out.push_back({n, live});
    }
    return out;
}
