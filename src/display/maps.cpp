#include "display/maps.hpp"
