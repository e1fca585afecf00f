#include "display/cross_section.hpp"
