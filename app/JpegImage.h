#pragma once
// Decodes the program's JPEG pictures with libjpeg.
#include <QByteArray>
#include <QImage>
#include <QString>

// A null image when the data is not a complete, sound JPEG picture; error then says why.
QImage DecodeJpeg(const QByteArray& data, QString* error = nullptr);
// Reads a file or a Qt resource (":/...") and decodes it.
QImage LoadJpeg(const QString& path, QString* error = nullptr);
