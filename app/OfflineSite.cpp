/*
 * Opens an installation file into an OfflineSite and writes the edited copy back. Open reads the
 * file first and builds nothing when that fails. The constructor loads each installed device into
 * a FileDeviceLink over the session's device table and section masks, and turns the link's change
 * notice into modifiedChanged(true). Save merges the link's copies into the file by device number
 * and, only once the write succeeds, keeps the result, marks the link saved and emits
 * modifiedChanged(false).
 */
#include "OfflineSite.h"

#include <QFileInfo>
#include <QTimer>

using velunor::FileDevice;

std::unique_ptr<OfflineSite> OfflineSite::Open(const QString& path, velunor::Session& session,
                                               QString* error) {
    std::optional<Installation> installation = LoadInstallation(path, error);
    if (!installation)
        return nullptr;
    // The constructor is private, so the object is built with new here rather than through
    // std::make_unique.
    return std::unique_ptr<OfflineSite>(new OfflineSite(path, std::move(*installation), session));
}

OfflineSite::OfflineSite(const QString& path, Installation installation, velunor::Session& session)
    : path_(path), installation_(std::move(installation)),
      // A save's outcome is told from the event loop, once the save has returned; a site
      // closed meanwhile takes its pending routines with it.
      link_(session.DeviceStateTable, session.SectionMasks,
            [this](std::function<void()> fn) { QTimer::singleShot(0, this, std::move(fn)); }) {
    std::vector<FileDevice> devices;
    for (const InstalledDevice& d : installation_.Devices)
        devices.push_back(FileDevice{static_cast<uint8_t>(d.Number), d.Config, d.RelayTimeSeconds});
    link_.Load(devices);
    link_.SetChanged([this] { emit modifiedChanged(true); });
}

OfflineSite::~OfflineSite() = default;

QString OfflineSite::FileName() const {
    return QFileInfo(path_).fileName();
}

bool OfflineSite::Save(QString* error) {
    // The merge works on a copy, so a failed write leaves installation_ exactly as the file last
    // had it.
    Installation out = installation_;
    for (const FileDevice& copy : link_.Devices())
        for (InstalledDevice& d : out.Devices)
            if (d.Number == copy.Number) {
                d.Config = copy.Config;
                d.RelayTimeSeconds = copy.RelayTimeSeconds;
            }
    if (!SaveInstallation(path_, out, error))
        return false;
    installation_ = std::move(out);
    link_.MarkSaved();
    emit modifiedChanged(false);
    return true;
}
