#pragma once
// A site's installation file open in the offline editor: the file as it was read, the copy of
// its devices the device panel edits, and whether that copy differs from the file on disk.
#include "bus/FileDeviceLink.h"
#include "bus/Session.h"
#include "installation/InstallationFile.h"

#include <QObject>
#include <QString>
#include <memory>

class OfflineSite : public QObject {
    Q_OBJECT
public:
    // The file's copy over the session's table; null, with the file's message, when the file
    // cannot be read or is no installation file.
    static std::unique_ptr<OfflineSite> Open(const QString& path, velunor::Session& session,
                                             QString* error);
    ~OfflineSite() override;

    const QString& Path() const { return path_; }
    // The name without its folder, as the captions show it.
    QString FileName() const;
    bool Modified() const { return link_.Modified(); }
    velunor::FileDeviceLink& Link() { return link_; }

    // Writes the copy to the file, whole or not at all. What the editor does not edit (when and
    // where the file was read, its notes, relay times not changed) stays as the file had it.
    bool Save(QString* error);

signals:
    void modifiedChanged(bool modified);

private:
    OfflineSite(const QString& path, Installation installation, velunor::Session& session);

    QString path_;
    Installation installation_;
    velunor::FileDeviceLink link_;
};
