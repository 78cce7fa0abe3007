#pragma once

// Implements image_decoding.hpp with the Windows Imaging Component (COM, which must be
// initialised on the calling thread).
#include "image_decoding.hpp"
