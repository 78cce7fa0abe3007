/*
 * Decodes a label through the Windows Imaging Component. The bytes are wrapped in a memory stream
 * and WIC picks a decoder from their content; the result is refused unless its container matches
 * the asked format. Each frame is converted to straight 32-bit BGRA, composed onto white and given
 * its stated resolution or 96 dpi. A pixel total passed by reference through decode_frame keeps
 * the 40 million bound over all pages together. CoCreateInstance needs COM initialised on the
 * calling thread before decode_images runs.
 */
#include "image_decoding_windows.hpp"

#include <wincodec.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "com_pointer_windows.hpp"

namespace ravlo {
namespace {

struct Container {
  DocumentFormat format;
  const GUID* guid;
  const char* name;
};

// A format missing from this table is refused by container_of; the names fill the error text.
const Container kContainers[] = {
    {DocumentFormat::png, &GUID_ContainerFormatPng, "PNG"},
    {DocumentFormat::jpeg, &GUID_ContainerFormatJpeg, "JPEG"},
    {DocumentFormat::gif, &GUID_ContainerFormatGif, "GIF"},
    {DocumentFormat::bmp, &GUID_ContainerFormatBmp, "BMP"},
    {DocumentFormat::tiff, &GUID_ContainerFormatTiff, "TIFF"},
};

const Container& container_of(DocumentFormat format) {
  for (const Container& container : kContainers) {
    if (container.format == format) return container;
  }
  throw std::runtime_error("not an image format");
}

void check(HRESULT result, const std::string& what) {
  if (FAILED(result)) throw std::runtime_error(what);
}

double stated_dpi(double dpi) {
  return std::isfinite(dpi) && dpi >= 1 ? dpi : kUnstatedDpi;
}

// index counts frames from 0; not_image is the message for every failure that means a broken file.
DecodedImage decode_frame(IWICImagingFactory* factory, IWICBitmapDecoder* decoder, UINT index,
                          std::uint64_t& pixels, const std::string& not_image) {
  ComPointer<IWICBitmapFrameDecode> frame;
  check(decoder->GetFrame(index, frame.put()), not_image);
  UINT width = 0;
  UINT height = 0;
  check(frame->GetSize(&width, &height), not_image);
  if (width == 0 || height == 0) throw std::runtime_error(not_image);
  // Width and height are each below 2^32, so their product fits in 64 bits, and comparing it with
  // the budget left keeps the total from overflowing.
  if (static_cast<std::uint64_t>(width) * height > kMostImagePixels - pixels) {
    throw std::runtime_error("the image has more than 40 million pixels");
  }
  pixels += static_cast<std::uint64_t>(width) * height;
  double dpi_x = 0;
  double dpi_y = 0;
  // Zeros on failure fall through stated_dpi to 96.
  if (FAILED(frame->GetResolution(&dpi_x, &dpi_y))) dpi_x = dpi_y = 0;

  ComPointer<IWICFormatConverter> converter;
  check(factory->CreateFormatConverter(converter.put()), "cannot convert the image");
  // Straight BGRA with no dithering or palette, the layout compose_on_white expects.
  check(converter->Initialize(frame.get(), GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone,
                              nullptr, 0.0, WICBitmapPaletteTypeCustom),
        "cannot convert the image");

  DecodedImage decoded;
  decoded.image.width = static_cast<int>(width);
  decoded.image.height = static_cast<int>(height);
  // Rows are packed with no padding, matching the buffer size handed to CopyPixels.
  const UINT stride = width * 4;
  decoded.image.pixels.resize(static_cast<std::size_t>(stride) * height);
  // Decoders read the pixels here, so a file cut short fails here at the latest.
  check(converter->CopyPixels(nullptr, stride, static_cast<UINT>(decoded.image.pixels.size()),
                              decoded.image.pixels.data()),
        not_image);
  compose_on_white(decoded.image);
  decoded.resolution = PixelDensity{stated_dpi(dpi_x), stated_dpi(dpi_y)};
  return decoded;
}

}  // namespace

std::vector<DecodedImage> decode_images(std::string_view bytes, DocumentFormat format) {
  const Container& expected = container_of(format);
  const std::string not_image = std::string("the label is not a whole ") + expected.name + " image";

  ComPointer<IWICImagingFactory> factory;
  check(::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                           IID_IWICImagingFactory, factory.put_void()),
        "the Windows Imaging Component is not available");
  ComPointer<IWICStream> stream;
  check(factory->CreateStream(stream.put()), "cannot read the image");
  // WIC takes a non-const pointer; the stream is only read from.
  check(stream->InitializeFromMemory(reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data())),
                                     static_cast<DWORD>(bytes.size())),
        "cannot read the image");
  ComPointer<IWICBitmapDecoder> decoder;
  // The decoder is chosen by content, not by the asked format, which is why the container is
  // checked next.
  check(factory->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                         decoder.put()),
        not_image);
  GUID container{};
  check(decoder->GetContainerFormat(&container), not_image);
  if (container != *expected.guid) throw std::runtime_error(not_image);

  // Every page of a TIFF; a GIF's further frames are steps of an animation, not pages.
  UINT frames = 1;
  // Only a TIFF is asked its frame count; every other format decodes frame 0 alone.
  if (format == DocumentFormat::tiff) check(decoder->GetFrameCount(&frames), not_image);
  if (frames == 0) throw std::runtime_error(not_image);
  // The page count is refused before any frame is decoded.
  if (frames > kMostImagePages) {
    throw std::runtime_error("the image has more than " + std::to_string(kMostImagePages) +
                             " pages");
  }
  std::vector<DecodedImage> pages;
  std::uint64_t pixels = 0;
  for (UINT index = 0; index < frames; ++index) {
    pages.push_back(decode_frame(factory.get(), decoder.get(), index, pixels, not_image));
  }
  return pages;
}

}  // namespace ravlo
