#pragma once
// Which devices a command works on: --devices LIST and --map N=M.
#include <QString>
#include <QStringList>
#include <map>
#include <optional>
#include <vector>

struct DeviceList {
    bool All = true;          // every present device (or every device of the file)
    std::vector<int> Numbers; // ascending, without repeats, when not All
};

// "all", or numbers and ranges 1..30 separated by commas: "1,3,5-7". The error says what is
// wrong with which part.
std::optional<DeviceList> ParseDeviceList(const QString& text, QString* error);

// "N=M" each: the file's device N goes to live device M. A device mapped twice, or two devices
// mapped onto one, is refused.
std::optional<std::map<int, int>> ParseDeviceMap(const QStringList& items, QString* error);

// One device of a file and the live device it goes to.
struct Placement {
    int FileDevice = 0;
    int LiveDevice = 0;
};

// The file's devices that list selects, each with its live device under map. Refused: a listed
// device the file does not hold, a mapped device outside the selection, two file devices that
// would land on one live device.
std::optional<std::vector<Placement>> PlaceDevices(const std::vector<int>& fileDevices,
                                                   const DeviceList& list,
                                                   const std::map<int, int>& map, QString* error);
