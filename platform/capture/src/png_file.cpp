#include "tarvo/capture/png_file.h"

#include "tarvo/files/atomic_file.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstring>

namespace tarvo::capture {
namespace {

void appendBytes(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Premultiplied B, G, R, A to straight R, G, B, A.
void straightRow(const std::uint8_t* in, std::uint8_t* out, int width)
{
    for (int x = 0; x < width; ++x, in += 4, out += 4) {
        std::uint8_t a = in[3];
        if (a == 0) {
            std::memset(out, 0, 4);
            continue;
        }
        auto straight = [a](std::uint8_t c) { return static_cast<std::uint8_t>((c * 255 + a / 2) / a); };
        out[0] = a == 255 ? in[2] : straight(in[2]);
        out[1] = a == 255 ? in[1] : straight(in[1]);
        out[2] = a == 255 ? in[0] : straight(in[0]);
        out[3] = a;
    }
}

} // namespace

std::optional<std::vector<std::uint8_t>> encodePNG(const PixelImage& image)
{
    if (image.empty() || image.stride < static_cast<std::size_t>(image.width) * 4
        || image.pixels.size() < image.stride * static_cast<std::size_t>(image.height))
        return std::nullopt;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png)
        return std::nullopt;
    png_infop info = png_create_info_struct(png);
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> row(static_cast<std::size_t>(image.width) * 4);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return std::nullopt;
    }
    png_set_write_fn(png, &out, appendBytes, nullptr);
    // Captures are written while the next one is taken: fast filters over the smallest file.
    png_set_compression_level(png, 3);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
        PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    png_write_info(png, info);
    for (int y = 0; y < image.height; ++y) {
        straightRow(image.row(y), row.data(), image.width);
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::optional<std::string> writePNGFile(const std::filesystem::path& path, const PixelImage& image)
{
    auto bytes = encodePNG(image);
    if (!bytes)
        return std::string("PNG encoding failed");
    return writeFileAtomically(path, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), false);
}

} // namespace tarvo::capture
