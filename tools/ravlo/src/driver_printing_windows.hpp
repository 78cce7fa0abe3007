#pragma once

#include "print_system.hpp"

namespace ravlo {

// Prints an image job through the printer's own driver: the image decoded, a page of the asked
// size and orientation from the printer's DEVMODE, the image drawn on it as `fit` says, one page
// per page of the image and copy. Everything that can be refused (the image, the paper, the
// orientation) is refused before a job exists; a failure after that aborts the job. Returns the
// spooler's job id and the image's page count.
SubmittedJob print_image_through_driver(const PrintJob& job);

}  // namespace ravlo
