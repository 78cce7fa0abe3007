#pragma once

#include <cups/cups.h>

#include <optional>
#include <string>

#include "image_placement.hpp"
#include "print_system.hpp"

namespace ravlo {

// How a queue takes a page of dots without scaling or turning it: as PostScript for a
// PostScript printer's PPD (pstops passes it on), as CUPS raster straight to the driver of a
// PPD whose driver reads CUPS raster (rastertolabel and the like), as PWG raster to a
// driverless printer's queue.
enum class PageLanguage { postscript, cups_raster, pwg_raster };

// The page a queue prints a job's image on.
struct QueuePage {
  std::string media;     // PWG media name, for the job's `media`
  int width = 0;         // dots across the paper as it feeds
  int height = 0;        // and along it
  DeviceRect printable;  // inside the margins the queue states
  PixelDensity device;
  PageLanguage language = PageLanguage::postscript;
  bool bilevel_only = false;  // a driver that prints black dots only (one bit a pixel)
};

// The page for the job's paper (or the queue's own) at the queue's default resolution; nothing
// for a queue with no driver (a raw queue), which hands documents to the printer untouched.
// Throws std::runtime_error, before any job exists, for a paper the queue lacks.
std::optional<QueuePage> cups_queue_page(http_t* http, const PrintJob& job);

}  // namespace ravlo
