/*
 * Decodes an uncompressed BMP held in memory into a top-down image of four bytes a pixel in blue,
 * green, red, alpha order, plus the resolution the file states. Header fields are read at fixed
 * little-endian offsets through bounds-checked readers, so a short file throws the same error as a
 * bad signature. Palette, 24-bit and mask-based pixels each take their own branch of one loop over
 * rows, and the finished image goes through compose_on_white.
 */
#include "bmp_decoding.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

namespace ravlo {
namespace {

constexpr std::size_t kFileHeaderBytes = 14;
constexpr std::uint32_t kInfoHeaderBytes = 40;
constexpr std::uint32_t kRgb = 0;
constexpr std::uint32_t kBitFields = 3;
constexpr double kInchesPerMetre = 0.0254;

[[noreturn]] void not_bmp() {
  throw std::runtime_error("the label is not a whole BMP image");
}

// Little-endian: the bytes 36 00 00 00 give 54.
std::uint32_t read_u32(std::string_view bytes, std::size_t at) {
  if (at + 4 > bytes.size()) not_bmp();
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
  return value;
}

std::uint16_t read_u16(std::string_view bytes, std::size_t at) {
  if (at + 2 > bytes.size()) not_bmp();
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) |
                                    (static_cast<std::uint8_t>(bytes[at + 1]) << 8));
}

// A channel of `mask` scaled to 8 bits.
std::uint8_t channel(std::uint32_t pixel, std::uint32_t mask) {
  // A zero mask marks a channel the file lacks, read as full. Otherwise the field is scaled by its
  // largest value: for the 16-bit green mask 0x07E0, shift is 5 and most is 63, so a field of 32
  // gives 32*255/63 = 129.
  if (mask == 0) return 255;
  const int shift = std::countr_zero(mask);
  const std::uint32_t most = mask >> shift;
  return static_cast<std::uint8_t>(((pixel & mask) >> shift) * 255u / most);
}

double density(std::uint32_t pixels_per_metre) {
  // Read as signed, so a huge count turns negative; anything under 1 dpi, 0 included, becomes
  // kUnstatedDpi. 2835 pixels a metre give about 72 dpi.
  const double dpi = static_cast<std::int32_t>(pixels_per_metre) * kInchesPerMetre;
  return dpi >= 1 ? dpi : kUnstatedDpi;
}

}  // namespace

DecodedImage decode_bmp(std::string_view bytes) {
  if (bytes.size() < kFileHeaderBytes || bytes[0] != 'B' || bytes[1] != 'M') not_bmp();
  const std::uint32_t pixel_offset = read_u32(bytes, 10);
  const std::uint32_t header_bytes = read_u32(bytes, 14);
  if (header_bytes < kInfoHeaderBytes) not_bmp();
  const auto width = static_cast<std::int32_t>(read_u32(bytes, 18));
  const auto stated_height = static_cast<std::int32_t>(read_u32(bytes, 22));
  const std::uint16_t bits = read_u16(bytes, 28);
  const std::uint32_t compression = read_u32(bytes, 30);
  const std::uint32_t colours_used = read_u32(bytes, 46);
  // INT32_MIN is refused because its magnitude would not fit the int that holds the height.
  if (width <= 0 || stated_height == 0 || stated_height == INT32_MIN) not_bmp();
  const bool top_down = stated_height < 0;
  const std::int64_t height = std::abs(static_cast<std::int64_t>(stated_height));
  if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > kMostImagePixels) {
    throw std::runtime_error("the image has more than 40 million pixels");
  }
  // The default masks serve 32-bit BI_RGB pixels; 24-bit pixels are copied byte by byte and never
  // use them.
  std::array<std::uint32_t, 4> masks{0x00ff0000u, 0x0000ff00u, 0x000000ffu, 0};  // r, g, b, a
  if (compression == kBitFields && (bits == 16 || bits == 32)) {
    // The masks follow a 40-byte header, or lie inside a longer one.
    for (std::size_t i = 0; i < 3; ++i) masks[i] = read_u32(bytes, kFileHeaderBytes + 40 + 4 * i);
    // The alpha mask exists only in headers of 56 bytes or more, at file offset 66.
    masks[3] = header_bytes >= 56 ? read_u32(bytes, kFileHeaderBytes + 52) : 0;
  } else if (compression != kRgb ||
             (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32)) {
    throw std::runtime_error("the BMP image is compressed or of a depth that is not printed");
  } else if (bits == 32) {
    masks[3] = 0;  // BI_RGB's fourth byte is unused, not alpha
  }
  std::array<std::array<std::uint8_t, 3>, 256> palette{};
  if (bits <= 8) {
    // Zero colours used means a full palette of 2^bits entries. Entries are four bytes, blue,
    // green, red and an unused byte, right after the info header; indices past the stated count
    // read a zero-filled entry.
    const std::uint32_t colours = colours_used != 0 ? colours_used : (1u << bits);
    if (colours > (1u << bits)) not_bmp();
    const std::size_t at = kFileHeaderBytes + header_bytes;
    for (std::uint32_t i = 0; i < colours; ++i) {
      const std::uint32_t entry = read_u32(bytes, at + 4 * i);
      palette[i] = {static_cast<std::uint8_t>(entry), static_cast<std::uint8_t>(entry >> 8),
                    static_cast<std::uint8_t>(entry >> 16)};
    }
  }
  // Rows are padded to whole 4-byte words: 3 pixels of 24 bits take (72+31)/32 = 3 words, 12
  // bytes.
  const std::uint64_t stride = ((static_cast<std::uint64_t>(width) * bits + 31) / 32) * 4;
  // Dividing rather than multiplying stride by height keeps the check from overflowing; stride is
  // never zero here.
  if (pixel_offset > bytes.size() ||
      (bytes.size() - pixel_offset) / stride < static_cast<std::uint64_t>(height)) {
    not_bmp();
  }
  DecodedImage decoded;
  decoded.image.width = width;
  decoded.image.height = static_cast<int>(height);
  decoded.image.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
                              4);
  for (std::int64_t row = 0; row < height; ++row) {
    // Bottom-up files store the lowest row first, so output row 0 comes from the last stored row.
    const std::int64_t source_row = top_down ? row : height - 1 - row;
    const auto* source = reinterpret_cast<const std::uint8_t*>(bytes.data()) + pixel_offset +
                         static_cast<std::uint64_t>(source_row) * stride;
    std::uint8_t* out = &decoded.image.pixels[static_cast<std::size_t>(row) * width * 4];
    for (std::int32_t x = 0; x < width; ++x, out += 4) {
      if (bits <= 8) {
        // The leftmost pixel sits in the highest bits: with 4 bits, x = 3 is bit 12, byte 1, shift
        // 8-4-4 = 0, the low nibble.
        const std::uint32_t bit = static_cast<std::uint32_t>(x) * bits;
        const unsigned index = (source[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        const auto& colour = palette[index];
        out[0] = colour[0];
        out[1] = colour[1];
        out[2] = colour[2];
        out[3] = 255;
      } else if (bits == 24) {
        out[0] = source[x * 3];
        out[1] = source[x * 3 + 1];
        out[2] = source[x * 3 + 2];
        out[3] = 255;
      } else {
        const std::size_t size = bits / 8;
        std::uint32_t pixel = 0;
        for (std::size_t i = size; i-- > 0;) pixel = (pixel << 8) | source[x * size + i];
        out[0] = channel(pixel, masks[2]);
        out[1] = channel(pixel, masks[1]);
        out[2] = channel(pixel, masks[0]);
        out[3] = masks[3] != 0 ? channel(pixel, masks[3]) : 255;
      }
    }
  }
  compose_on_white(decoded.image);
  decoded.resolution = PixelDensity{density(read_u32(bytes, 38)), density(read_u32(bytes, 42))};
  return decoded;
}

}  // namespace ravlo
