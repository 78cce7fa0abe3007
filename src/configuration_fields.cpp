#include "configuration_fields.hpp"
