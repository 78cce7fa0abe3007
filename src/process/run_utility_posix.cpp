#include "process/run_utility.hpp"
