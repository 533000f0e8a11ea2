#include "png_writer.h"

#include <png.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace tarvo::raster {

bool writePng(const Surface& surface, const std::string& path, std::string* error) {
    std::string scratch;
    if (!error) error = &scratch;
    std::vector<uint8_t> rgba(size_t(surface.width()) * surface.height() * 4);
    surface.readPixels(surface.bounds(), PixelFormat::kRGBA8888, rgba.data(), size_t(surface.width()) * 4);
    for (size_t i = 0; i < rgba.size(); i += 4) {
        unsigned a = rgba[i + 3];
        for (int k = 0; k < 3; ++k) rgba[i + k] = a ? uint8_t(std::min(255u, (rgba[i + k] * 255u + a / 2) / a)) : 0;
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(surface.width());
    image.height = png_uint_32(surface.height());
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    if (!png_image_write_get_memory_size(image, size, 0, rgba.data(), 0, nullptr)) {
        *error = std::string("PNG encoding failed: ") + image.message;
        return false;
    }
    std::vector<uint8_t> bytes(size);
    if (!png_image_write_to_memory(&image, bytes.data(), &size, 0, rgba.data(), 0, nullptr)) {
        *error = std::string("PNG encoding failed: ") + image.message;
        return false;
    }
    std::string temp = path + ".tmp";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = "cannot create " + temp;
        return false;
    }
    size_t written = 0;
    while (written < size) {
        ssize_t n = ::write(fd, bytes.data() + written, size - written);
        if (n <= 0) break;
        written += size_t(n);
    }
    bool ok = written == size && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        *error = "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace tarvo::raster
