/*
 * Decodes JPEG bytes into an RGB888 QImage through libjpeg's in-memory source. Decode gives
 * libjpeg an error manager that turns fatal errors into a longjmp back to its setjmp point and
 * counts warnings instead of printing them. A fatal error, a refused size or any warning makes
 * Decode fail with a message. DecodeJpeg copies the packed rows into the image, and LoadJpeg reads
 * a file or resource first.
 */
#include "JpegImage.h"

#include <QFile>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>

namespace {

// Larger pictures than this are refused before any memory is taken for them.
constexpr unsigned MaxSide = 8192;

// pub comes first so that the jpeg_error_mgr pointer libjpeg hands back can be cast to the whole
// struct.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// The message is formatted while libjpeg's error state still holds it; control then returns to
// Decode's setjmp with the value 1.
[[noreturn]] void OnFatal(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// Warnings (premature end of data, corrupt segments) are counted, not printed.
void OnMessage(j_common_ptr cinfo, int level) {
    if (level < 0) {
        auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
        // Only the first warning's text is kept; later warnings are just counted.
        if (err->pub.num_warnings == 0)
            (*cinfo->err->format_message)(cinfo, err->message);
        ++err->pub.num_warnings;
    }
}

// Only C objects live in this frame: a longjmp out of libjpeg skips no destructor.
bool Decode(const unsigned char* data, unsigned long size, std::vector<unsigned char>& pixels,
            unsigned& width, unsigned& height, char* message) {
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    std::memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = OnFatal;
    err.pub.emit_message = OnMessage;
    err.message[0] = '\0';
    // This branch is reached a second time only through OnFatal: the text is copied out and the
    // decompressor is released.
    if (setjmp(err.jump)) {
        std::strncpy(message, err.message, JMSG_LENGTH_MAX);
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, size);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    jpeg_calc_output_dimensions(&cinfo);
    // Output dimensions are known before jpeg_start_decompress, so an empty or oversized picture
    // is refused before the pixel buffer is allocated. The buffer is at most 8192 x 8192 x 3 =
    // 201326592 bytes.
    if (cinfo.output_width == 0 || cinfo.output_height == 0 || cinfo.output_width > MaxSide ||
        cinfo.output_height > MaxSide) {
        std::snprintf(message, JMSG_LENGTH_MAX, "picture of %ux%u refused", cinfo.output_width,
                      cinfo.output_height);
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_start_decompress(&cinfo);
    width = cinfo.output_width;
    height = cinfo.output_height;
    // Rows are packed 3 bytes per pixel with no padding: a 225-pixel row takes 675 bytes, and row
    // y starts at 675 * y.
    const std::size_t stride = std::size_t(width) * 3;
    pixels.assign(stride * height, 0);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = pixels.data() + stride * cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    // A picture decoded with any warning, such as truncated data, is reported as failed.
    const bool sound = err.pub.num_warnings == 0;
    if (!sound)
        std::strncpy(message, err.message, JMSG_LENGTH_MAX);
    jpeg_destroy_decompress(&cinfo);
    return sound;
}

} // namespace

QImage DecodeJpeg(const QByteArray& data, QString* error) {
    if (data.isEmpty()) {
        if (error)
            *error = QStringLiteral("no data");
        return {};
    }
    std::vector<unsigned char> pixels;
    unsigned width = 0;
    unsigned height = 0;
    char message[JMSG_LENGTH_MAX] = {};
    if (!Decode(reinterpret_cast<const unsigned char*>(data.constData()),
                static_cast<unsigned long>(data.size()), pixels, width, height, message)) {
        if (error)
            *error = QString::fromLocal8Bit(message);
        return {};
    }
    QImage image(int(width), int(height), QImage::Format_RGB888);
    if (image.isNull()) {
        if (error)
            *error = QStringLiteral("out of memory");
        return {};
    }
    const std::size_t stride = std::size_t(width) * 3;
    // QImage may pad its rows, so each row is copied separately rather than the buffer in one
    // piece.
    for (unsigned y = 0; y < height; ++y)
        std::memcpy(image.scanLine(int(y)), pixels.data() + stride * y, stride);
    if (error)
        error->clear();
    return image;
}

QImage LoadJpeg(const QString& path, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return {};
    }
    return DecodeJpeg(file.readAll(), error);
}
