// Images decoded with the libraries every Debian system has (libpng, libjpeg-turbo, giflib,
// libtiff) into the same pixels the Windows Imaging Component gives on Windows.
// jpeglib.h uses FILE without declaring it.
#include <cstdio>
// clang-format off
#include <jpeglib.h>
// clang-format on
#include <gif_lib.h>
#include <png.h>
#include <tiffio.h>

#include <csetjmp>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "bmp_decoding.hpp"
#include "image_decoding.hpp"

namespace ravlo {
namespace {

// Converts a PNG pHYs density from pixels per metre to dots per inch: 11811 per metre × 0.0254 ≈
// 300 dpi.
constexpr double kInchesPerMetre = 0.0254;
// Turns dots per centimetre into dots per inch, as JPEG density unit 2 and TIFF RESUNIT_CENTIMETER
// state them: 118 × 2.54 ≈ 300.
constexpr double kCentimetresPerInch = 2.54;

// Used only for error text; the default branch covers any DocumentFormat value that is not one of
// the five image formats.
const char* format_name(DocumentFormat format) {
  switch (format) {
    case DocumentFormat::png:
      return "PNG";
    case DocumentFormat::jpeg:
      return "JPEG";
    case DocumentFormat::gif:
      return "GIF";
    case DocumentFormat::bmp:
      return "BMP";
    case DocumentFormat::tiff:
      return "TIFF";
    default:
      return "image";
  }
}

// Every broken-file failure of the decoders below ends here, so each reports the same wording for
// its format.
[[noreturn]] void not_whole(DocumentFormat format) {
  throw std::runtime_error(std::string("the label is not a whole ") + format_name(format) +
                           " image");
}

// `already` is the pixel count of earlier pages of the same file, so the 40 million bound holds
// for a TIFF's pages together. Each side is checked alone first so the product, at most 1.6×10^15,
// cannot overflow. The total is then compared against the budget left, so no sum can overflow
// either: with 30 million already decoded, a 4000×3000 page (12 million) exceeds the 10 million
// left and throws.
void check_pixels(std::uint64_t width, std::uint64_t height, std::uint64_t already) {
  if (width == 0 || height == 0) throw std::runtime_error("the image has no pixels");
  if (width > kMostImagePixels || height > kMostImagePixels ||
      width * height > kMostImagePixels - already) {
    throw std::runtime_error("the image has more than 40 million pixels");
  }
}

// Keeps a stated density of at least one dot per inch; zero, negative, NaN or infinite values fall
// back to 96.
double stated_dpi(double dpi) {
  return std::isfinite(dpi) && dpi >= 1 ? dpi : kUnstatedDpi;
}

// Every byte starts at 255, so pixels a decoder never writes are opaque white, and formats that
// write only colour already have full alpha.
BgraImage blank_image(std::uint32_t width, std::uint32_t height) {
  BgraImage image;
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  image.pixels.assign(static_cast<std::size_t>(width) * height * 4, 255);
  return image;
}

// PNG -------------------------------------------------------------------------------------

struct PngSource {
  // The whole file and the read position in it; offset never passes bytes.size(), which keeps the
  // subtraction in the reader from wrapping.
  std::string_view bytes;
  std::size_t offset = 0;
};

// libpng's read callback, fed from memory. A request past the end raises png_error, which reaches
// png_fail and jumps back into read_png, so a truncated file is refused instead of read past.
void png_read_from_memory(png_structp png, png_bytep out, png_size_t length) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  if (length > source->bytes.size() - source->offset) png_error(png, "cut short");
  std::memcpy(out, source->bytes.data() + source->offset, length);
  source->offset += length;
}

// Never returns: it jumps to the setjmp in read_png, which then returns false. The message is
// dropped because the caller reports its own.
void png_fail(png_structp png, png_const_charp /*message*/) {
  png_longjmp(png, 1);
}
// Warnings are dropped; only errors stop decoding.
void png_ignore_warning(png_structp /*png*/, png_const_charp /*message*/) {}

class PngReader {
 public:
  // Each struct is created only if the one before it was, so the single null check on end_ catches
  // a failure at any step.
  PngReader() {
    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_ignore_warning);
    if (png_ != nullptr) info_ = png_create_info_struct(png_);
    if (info_ != nullptr) end_ = png_create_info_struct(png_);
    if (end_ == nullptr) throw std::runtime_error("out of memory for the PNG decoder");
  }
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;
  // Frees all three structs however far reading got, including after a longjmp out of read_png.
  ~PngReader() { png_destroy_read_struct(&png_, &info_, &end_); }
  png_structp png() const { return png_; }
  png_infop info() const { return info_; }
  // Receives the chunks after the image data, which read_png reads only to prove the file is
  // whole.
  png_infop end() const { return end_; }

 private:
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  png_infop end_ = nullptr;
};

// Nothing with a destructor may begin its life in this function, which calls
// setjmp: a longjmp back to it skips destructors. Its buffers belong to the
// caller, which they outlive the jump in.
bool read_png(const PngReader& reader, PngSource& source, DecodedImage& decoded,
              std::vector<png_bytep>& rows) {
  png_structp png = reader.png();
  png_infop info = reader.info();
  // After any libpng error control comes back here with a nonzero value and the function returns
  // false. check_pixels throws a C++ exception instead, which leaves the function normally.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, &source, png_read_from_memory);
  // Lifts libpng's own width and height caps so that check_pixels alone bounds the size.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  // Checked from the header before any pixel memory is allocated, so a few bytes claiming a huge
  // picture fail cheaply.
  check_pixels(width, height, 0);
  // These transforms turn every PNG colour type into 8-bit B, G, R, A. Palettes and low bit depths
  // are expanded, 16-bit channels cut to 8 and gray copied into three channels. Opaque alpha is
  // added when the file has none, and the order is swapped to BGR.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
  png_set_bgr(png);
  // Lets png_read_image deinterlace Adam7 images into whole rows.
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  // After the transforms a row must be exactly four bytes a pixel, the size of the buffers below;
  // any other layout is refused rather than written past.
  if (png_get_rowbytes(png, info) != static_cast<png_size_t>(width) * 4) return false;
  decoded.image = blank_image(width, height);
  // The row pointers point straight into the pixel buffer, so libpng decodes in place with no
  // second copy.
  rows.assign(height, nullptr);
  for (png_uint_32 y = 0; y < height; ++y) {
    rows[y] = &decoded.image.pixels[static_cast<std::size_t>(y) * width * 4];
  }
  png_read_image(png, rows.data());
  // Reads the chunks after the pixels up to IEND, so a file cut short there fails too.
  png_read_end(png, reader.end());
  png_uint_32 x_per_metre = 0;
  png_uint_32 y_per_metre = 0;
  int unit = 0;
  // Only a metre unit gives a real density; a pHYs of unknown unit states just the aspect ratio,
  // and the 96 dpi default stays.
  if (png_get_pHYs(png, info, &x_per_metre, &y_per_metre, &unit) != 0 &&
      unit == PNG_RESOLUTION_METER) {
    decoded.resolution = PixelDensity{stated_dpi(x_per_metre * kInchesPerMetre),
                                      stated_dpi(y_per_metre * kInchesPerMetre)};
  }
  return true;
}

DecodedImage decode_png(std::string_view bytes) {
  // Checks the eight-byte PNG signature before any libpng state is set up.
  if (bytes.size() < 8 || png_sig_cmp(reinterpret_cast<png_const_bytep>(bytes.data()), 0, 8) != 0) {
    not_whole(DocumentFormat::png);
  }
  const PngReader reader;
  PngSource source{bytes};
  DecodedImage decoded;
  // This default stays when the file has no usable pHYs chunk.
  decoded.resolution = PixelDensity{kUnstatedDpi, kUnstatedDpi};
  // Owned here, not in read_png, because of the setjmp rule stated there.
  std::vector<png_bytep> rows;
  if (!read_png(reader, source, decoded, rows)) not_whole(DocumentFormat::png);
  return decoded;
}

// JPEG ------------------------------------------------------------------------------------

struct JpegErrors {
  // Must stay the first member: libjpeg holds a pointer to it, and jpeg_fail casts that pointer
  // back to the whole JpegErrors to find jump.
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

// libjpeg's error_exit. It never returns, jumping to the setjmp in read_jpeg.
void jpeg_fail(j_common_ptr jpeg) {
  std::longjmp(reinterpret_cast<JpegErrors*>(jpeg->err)->jump, 1);
}

// A warning of level -1 is corrupt data (a file cut short among them), which libjpeg would
// otherwise paint over in gray and go on.
void jpeg_message(j_common_ptr jpeg, int level) {
  if (level < 0) jpeg_fail(jpeg);
}

class JpegReader {
 public:
  // The handlers are installed before jpeg_create_decompress runs in read_jpeg, so even failures
  // while creating the decompressor jump back instead of using libjpeg's default handling.
  JpegReader() {
    jpeg_.err = jpeg_std_error(&errors_.manager);
    errors_.manager.error_exit = jpeg_fail;
    errors_.manager.emit_message = jpeg_message;
  }
  JpegReader(const JpegReader&) = delete;
  JpegReader& operator=(const JpegReader&) = delete;
  // Runs after read_jpeg whether it returned true or false or threw, freeing whatever the
  // decompressor allocated.
  ~JpegReader() { jpeg_destroy_decompress(&jpeg_); }
  jpeg_decompress_struct& jpeg() { return jpeg_; }
  JpegErrors& errors() { return errors_; }

 private:
  jpeg_decompress_struct jpeg_{};
  JpegErrors errors_{};
};

bool read_jpeg(JpegReader& reader, std::string_view bytes, DecodedImage& decoded) {
  jpeg_decompress_struct& jpeg = reader.jpeg();
  // Same pattern as read_png: any libjpeg error, or a corrupt-data warning through jpeg_message,
  // returns false here.
  if (setjmp(reader.errors().jump)) return false;
  jpeg_create_decompress(&jpeg);
  jpeg_mem_src(&jpeg, reinterpret_cast<const unsigned char*>(bytes.data()),
               static_cast<unsigned long>(bytes.size()));
  // TRUE makes a stream that holds tables but no image an error.
  if (jpeg_read_header(&jpeg, TRUE) != JPEG_HEADER_OK) return false;
  check_pixels(jpeg.image_width, jpeg.image_height, 0);
  // libjpeg-turbo's BGRA output writes four bytes a pixel, in the order BgraImage keeps, with
  // alpha 255.
  jpeg.out_color_space = JCS_EXT_BGRA;
  jpeg_start_decompress(&jpeg);
  // Sized from output_width and output_height, which jpeg_start_decompress has just set.
  decoded.image = blank_image(jpeg.output_width, jpeg.output_height);
  // One scanline a call, each written straight into its row of the image.
  while (jpeg.output_scanline < jpeg.output_height) {
    JSAMPROW row =
        &decoded.image
             .pixels[static_cast<std::size_t>(jpeg.output_scanline) * jpeg.output_width * 4];
    jpeg_read_scanlines(&jpeg, &row, 1);
  }
  // Reads to the end-of-image marker, so a file cut short after the last row still fails.
  jpeg_finish_decompress(&jpeg);
  // In JFIF, unit 1 is dots per inch and unit 2 dots per centimetre; unit 0 gives only an aspect
  // ratio and leaves 96 dpi.
  if (jpeg.saw_JFIF_marker && jpeg.X_density > 0 && jpeg.Y_density > 0 &&
      (jpeg.density_unit == 1 || jpeg.density_unit == 2)) {
    const double per_inch = jpeg.density_unit == 2 ? kCentimetresPerInch : 1;
    decoded.resolution =
        PixelDensity{stated_dpi(jpeg.X_density * per_inch), stated_dpi(jpeg.Y_density * per_inch)};
  }
  return true;
}

DecodedImage decode_jpeg(std::string_view bytes) {
  // A JPEG begins with the 0xFF 0xD8 start-of-image marker.
  if (bytes.size() < 3 || static_cast<unsigned char>(bytes[0]) != 0xff ||
      static_cast<unsigned char>(bytes[1]) != 0xd8) {
    not_whole(DocumentFormat::jpeg);
  }
  JpegReader reader;
  DecodedImage decoded;
  decoded.resolution = PixelDensity{kUnstatedDpi, kUnstatedDpi};
  if (!read_jpeg(reader, bytes, decoded)) not_whole(DocumentFormat::jpeg);
  return decoded;
}

// GIF -------------------------------------------------------------------------------------

struct GifSource {
  std::string_view bytes;
  std::size_t offset = 0;
};

// giflib's read callback. When less than `length` remains it copies what is left and returns the
// short count, which giflib treats as a failed read.
int gif_read_from_memory(GifFileType* gif, GifByteType* out, int length) {
  auto* source = static_cast<GifSource*>(gif->UserData);
  const std::size_t wanted = static_cast<std::size_t>(length);
  const std::size_t count = std::min(wanted, source->bytes.size() - source->offset);
  std::memcpy(out, source->bytes.data() + source->offset, count);
  source->offset += count;
  return static_cast<int>(count);
}

struct GifClose {
  // Closes the file on every exit from decode_gif, by return or by throw; the error code
  // out-parameter is not wanted.
  void operator()(GifFileType* gif) const { DGifCloseFile(gif, nullptr); }
};

// The transparent colour index a Graphics Control extension sets for the next image, or -1.
int transparent_index(GifFileType* gif, GifByteType* extension) {
  // extension[0] is the sub-block length, and a Graphics Control block needs four bytes. A shorter
  // one is ignored and leaves no colour transparent.
  GraphicsControlBlock control{};
  if (extension != nullptr && extension[0] >= 4 &&
      DGifExtensionToGCB(extension[0], extension + 1, &control) == GIF_OK) {
    return control.TransparentColor;
  }
  (void)gif;
  return NO_TRANSPARENT_COLOR;
}

DecodedImage decode_gif(std::string_view bytes) {
  // Both GIF signatures are accepted.
  if (bytes.size() < 6 || (bytes.substr(0, 6) != "GIF87a" && bytes.substr(0, 6) != "GIF89a")) {
    not_whole(DocumentFormat::gif);
  }
  GifSource source{bytes};
  int error = 0;
  const std::unique_ptr<GifFileType, GifClose> gif(DGifOpen(&source, gif_read_from_memory, &error));
  if (!gif) not_whole(DocumentFormat::gif);
  // The logical screen size bounds the decoded image, which is as large as the screen whatever the
  // first frame's size.
  check_pixels(static_cast<std::uint64_t>(gif->SWidth), static_cast<std::uint64_t>(gif->SHeight),
               0);
  // Set by the latest Graphics Control extension; it applies to the image descriptor that follows.
  int transparent = NO_TRANSPARENT_COLOR;
  // Walks records until the first image. Returning from inside the loop is the only way out other
  // than a throw.
  for (;;) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &record) != GIF_OK) not_whole(DocumentFormat::gif);
    if (record == TERMINATE_RECORD_TYPE) not_whole(DocumentFormat::gif);  // no picture at all
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* extension = nullptr;
      if (DGifGetExtension(gif.get(), &code, &extension) != GIF_OK) not_whole(DocumentFormat::gif);
      if (code == GRAPHICS_EXT_FUNC_CODE) transparent = transparent_index(gif.get(), extension);
      // Skips every remaining sub-block of the extension; giflib hands back a null block after the
      // last one.
      while (extension != nullptr) {
        if (DGifGetExtensionNext(gif.get(), &extension) != GIF_OK) not_whole(DocumentFormat::gif);
      }
      continue;
    }
    // Any other record type is passed over.
    if (record != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif.get()) != GIF_OK) not_whole(DocumentFormat::gif);
    const GifImageDesc& frame = gif->Image;
    // The frame must lie wholly inside the logical screen, since its pixels are written at screen
    // offsets below.
    if (frame.Left < 0 || frame.Top < 0 || frame.Width <= 0 || frame.Height <= 0 ||
        frame.Left + frame.Width > gif->SWidth || frame.Top + frame.Height > gif->SHeight) {
      not_whole(DocumentFormat::gif);
    }
    // A local colour table wins over the global one; with neither, the indices have no colours.
    const ColorMapObject* colours = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
    if (colours == nullptr) not_whole(DocumentFormat::gif);
    std::vector<GifPixelType> indices(static_cast<std::size_t>(frame.Width) * frame.Height);
    // Interlaced images give their rows in four passes.
    std::vector<int> order;
    if (frame.Interlace) {
      // With height 10: pass 0 gives rows 0 and 8, pass 1 row 4, pass 2 rows 2 and 6, pass 3 rows
      // 1, 3, 5, 7 and 9. Each line read is stored at its real row.
      constexpr int kStart[] = {0, 4, 2, 1};
      constexpr int kStep[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass) {
        for (int y = kStart[pass]; y < frame.Height; y += kStep[pass]) order.push_back(y);
      }
    } else {
      for (int y = 0; y < frame.Height; ++y) order.push_back(y);
    }
    for (const int y : order) {
      if (DGifGetLine(gif.get(), &indices[static_cast<std::size_t>(y) * frame.Width],
                      frame.Width) != GIF_OK) {
        not_whole(DocumentFormat::gif);
      }
    }
    DecodedImage decoded;
    // The canvas outside the first frame is transparent, which paper shows white.
    decoded.image = blank_image(static_cast<std::uint32_t>(gif->SWidth),
                                static_cast<std::uint32_t>(gif->SHeight));
    for (int y = 0; y < frame.Height; ++y) {
      for (int x = 0; x < frame.Width; ++x) {
        const int index = indices[static_cast<std::size_t>(y) * frame.Width + x];
        // Transparent pixels keep the white the blank canvas started with.
        if (index == transparent) continue;
        // An index past the table's size is refused rather than looked up.
        if (index >= colours->ColorCount) not_whole(DocumentFormat::gif);
        const GifColorType& colour = colours->Colors[index];
        std::uint8_t* out =
            &decoded.image
                 .pixels[(static_cast<std::size_t>(frame.Top + y) * gif->SWidth + frame.Left + x) *
                         4];
        // Alpha is not written; it stays the 255 from blank_image.
        out[0] = colour.Blue;
        out[1] = colour.Green;
        out[2] = colour.Red;
      }
    }
    // GIF states no resolution, so the default applies.
    decoded.resolution = PixelDensity{kUnstatedDpi, kUnstatedDpi};
    return decoded;
  }
}

// TIFF ------------------------------------------------------------------------------------

struct TiffSource {
  // The whole file and the position libtiff last asked for, moved by tiff_read and tiff_seek.
  std::string_view bytes;
  toff_t offset = 0;
};

// Returns 0 at or past the end, so libtiff sees a short read; otherwise it copies as much as
// remains.
tsize_t tiff_read(thandle_t handle, tdata_t out, tsize_t length) {
  auto* source = static_cast<TiffSource*>(handle);
  if (length <= 0 || source->offset >= source->bytes.size()) return 0;
  const auto count =
      std::min<toff_t>(static_cast<toff_t>(length), source->bytes.size() - source->offset);
  std::memcpy(out, source->bytes.data() + source->offset, count);
  source->offset += count;
  return static_cast<tsize_t>(count);
}
// The file is opened read-only, so writes report nothing written.
tsize_t tiff_write(thandle_t /*handle*/, tdata_t /*data*/, tsize_t /*length*/) {
  return 0;
}
// SEEK_SET keeps base 0. The offset may land past the end, and tiff_read then returns 0.
toff_t tiff_seek(thandle_t handle, toff_t offset, int whence) {
  auto* source = static_cast<TiffSource*>(handle);
  toff_t base = 0;
  if (whence == SEEK_CUR) base = source->offset;
  if (whence == SEEK_END) base = source->bytes.size();
  source->offset = base + offset;
  return source->offset;
}
int tiff_close(thandle_t /*handle*/) {
  return 0;
}
toff_t tiff_size(thandle_t handle) {
  return static_cast<TiffSource*>(handle)->bytes.size();
}
// Returning 0 means no mapping is offered, so every byte comes through tiff_read.
int tiff_map(thandle_t /*handle*/, tdata_t* /*base*/, toff_t* /*size*/) {
  return 0;
}
void tiff_unmap(thandle_t /*handle*/, tdata_t /*base*/, toff_t /*size*/) {}

struct TiffClose {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

// libtiff reports through process-wide handlers; the utility decodes one document a run.
bool tiff_failed = false;
// Only records that an error happened. decode_tiff checks the flag after opening, after each page
// and after the last directory.
void tiff_error(const char* /*module*/, const char* /*format*/, va_list /*arguments*/) {
  tiff_failed = true;
}

// Reads one resolution tag and converts it to dots per inch; a missing tag or a unit of none gives
// 96.
double tiff_dpi(TIFF* tiff, ttag_t tag, std::uint16_t unit) {
  float value = 0;
  if (TIFFGetField(tiff, tag, &value) != 1) return kUnstatedDpi;
  if (unit == RESUNIT_CENTIMETER) return stated_dpi(value * kCentimetresPerInch);
  if (unit == RESUNIT_INCH) return stated_dpi(value);
  return kUnstatedDpi;
}

std::vector<DecodedImage> decode_tiff(std::string_view bytes) {
  // Accepts the little- and big-endian headers of both classic TIFF and BigTIFF.
  if (bytes.size() < 8 || (bytes.substr(0, 4) != std::string_view("II*\0", 4) &&
                           bytes.substr(0, 4) != std::string_view("MM\0*", 4) &&
                           bytes.substr(0, 4) != std::string_view("II+\0", 4) &&
                           bytes.substr(0, 4) != std::string_view("MM\0+", 4))) {
    not_whole(DocumentFormat::tiff);
  }
  // The handlers are process-wide and set on every call. The flag is cleared so an error from an
  // earlier call does not count.
  TIFFSetErrorHandler(tiff_error);
  TIFFSetWarningHandler(nullptr);
  tiff_failed = false;
  TiffSource source{bytes};
  // "m": no memory mapping, the bytes are read through the functions above.
  const std::unique_ptr<TIFF, TiffClose> tiff(TIFFClientOpen("label", "rm", &source, tiff_read,
                                                             tiff_write, tiff_seek, tiff_close,
                                                             tiff_size, tiff_map, tiff_unmap));
  if (!tiff || tiff_failed) not_whole(DocumentFormat::tiff);
  std::vector<DecodedImage> pages;
  std::uint64_t pixels = 0;
  do {
    // Checked before each directory is decoded, so exactly 100 pages pass and a 101st throws.
    if (pages.size() == kMostImagePages) {
      throw std::runtime_error("the image has more than " + std::to_string(kMostImagePages) +
                               " pages");
    }
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    if (TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) != 1 ||
        TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height) != 1) {
      not_whole(DocumentFormat::tiff);
    }
    // pixels carries the running total across pages into the shared bound.
    check_pixels(width, height, pixels);
    pixels += static_cast<std::uint64_t>(width) * height;
    std::vector<std::uint32_t> abgr(static_cast<std::size_t>(width) * height);
    // Converts any photometric and bit depth to 8-bit RGBA with row 0 at the top; the last
    // argument stops at the first error.
    if (TIFFReadRGBAImageOriented(tiff.get(), width, height, abgr.data(), ORIENTATION_TOPLEFT, 1) !=
            1 ||
        tiff_failed) {
      not_whole(DocumentFormat::tiff);
    }
    DecodedImage page;
    page.image = blank_image(width, height);
    // Unpacks each packed 32-bit value into B, G, R, A bytes.
    for (std::size_t i = 0; i < abgr.size(); ++i) {
      std::uint8_t* out = &page.image.pixels[i * 4];
      out[0] = static_cast<std::uint8_t>(TIFFGetB(abgr[i]));
      out[1] = static_cast<std::uint8_t>(TIFFGetG(abgr[i]));
      out[2] = static_cast<std::uint8_t>(TIFFGetR(abgr[i]));
      out[3] = static_cast<std::uint8_t>(TIFFGetA(abgr[i]));
    }
    // libtiff gives premultiplied alpha; undo it before composing, as WIC's BGRA is straight.
    for (std::size_t i = 0; i < page.image.pixels.size(); i += 4) {
      // Alpha 0 and 255 need no change. Alpha 128 with stored blue 64 gives (64 × 255 + 64) / 128
      // = 128; the min stops rounding from passing 255.
      const unsigned alpha = page.image.pixels[i + 3];
      if (alpha == 0 || alpha == 255) continue;
      for (std::size_t c = 0; c < 3; ++c) {
        page.image.pixels[i + c] = static_cast<std::uint8_t>(
            std::min(255u, (page.image.pixels[i + c] * 255u + alpha / 2) / alpha));
      }
    }
    // Composed here because decode_images returns the TIFF pages directly, past its own composing
    // loop.
    compose_on_white(page.image);
    std::uint16_t unit = RESUNIT_INCH;
    // A missing unit tag defaults to inches.
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_RESOLUTIONUNIT, &unit);
    page.resolution = PixelDensity{tiff_dpi(tiff.get(), TIFFTAG_XRESOLUTION, unit),
                                   tiff_dpi(tiff.get(), TIFFTAG_YRESOLUTION, unit)};
    pages.push_back(std::move(page));
  } while (TIFFReadDirectory(tiff.get()) == 1);
  // A failing TIFFReadDirectory also ends the loop, so this flag tells a broken next directory
  // apart from the normal end of the file.
  if (tiff_failed) not_whole(DocumentFormat::tiff);
  return pages;
}

}  // namespace

// Single-picture formats give one page, composed onto white here. TIFF returns early because
// decode_tiff composes its own pages.
std::vector<DecodedImage> decode_images(std::string_view bytes, DocumentFormat format) {
  std::vector<DecodedImage> pages;
  switch (format) {
    case DocumentFormat::png:
      pages.push_back(decode_png(bytes));
      break;
    case DocumentFormat::jpeg:
      pages.push_back(decode_jpeg(bytes));
      break;
    case DocumentFormat::gif:
      pages.push_back(decode_gif(bytes));
      break;
    case DocumentFormat::bmp:
      pages.push_back(decode_bmp(bytes));
      break;
    case DocumentFormat::tiff:
      return decode_tiff(bytes);
    default:
      throw std::runtime_error("not an image format");
  }
  for (DecodedImage& page : pages) compose_on_white(page.image);
  return pages;
}

}  // namespace ravlo
