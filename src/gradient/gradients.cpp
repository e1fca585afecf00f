// SPDX-License-Identifier: MIT
#include "gradient/gradients.hpp"

namespace marovin {
namespace {

// Every band below gives components in [0, 255] (each is a non-negative product), and
// for non-negative values truncation is floor: the conversion alone floors them, without
// the slow floor of the portable x86-64 instruction set.
std::int32_t colour(double r, double g, double b)
{
    return static_cast<std::int32_t>(r) + 256 * static_cast<std::int32_t>(g) +
           65536 * static_cast<std::int32_t>(b);
}

} // namespace

std::int32_t spectrum_gradient(double u)
{
    if (u < 0) return colour(0, 0, 255);
    if (u >= 0 && u < 0.25) return colour(0, (u * 255) * 4, 255);
    if (u >= 0.25 && u < 0.5) return colour(0, 255, (1 - (u - 0.25) * 4) * 255);
    if (u >= 0.5 && u < 0.75) return colour(((u - 0.5) * 255) * 4, 255, 0);
    if (u >= 0.75 && u < 1) return colour(255, (1 - (u - 0.75) * 4) * 255, 0);
    return colour(255, 0, 0);
}

std::int32_t blue_white_red_gradient(double u)
{
    if (u < 0) return colour(0, 0, 255);
    if (u >= 0 && u < 0.5) return colour((u * 255) * 2, (u * 255) * 2, 255);
    if (u >= 0.5 && u < 1) return colour(255, (1 - (u - 0.5) * 2) * 255, (1 - (u - 0.5) * 2) * 255);
    return colour(255, 0, 0);
}

std::int32_t blue_black_red_gradient(double u)
{
    if (u < 0) return colour(0, 0, 255);
    if (u >= 0 && u < 0.5) return colour(0, 0, (1 - 2 * u) * 255);
    if (u >= 0.5 && u < 1) return colour(((u - 0.5) * 255) * 2, 0, 0);
    return colour(255, 0, 0);
}

} // namespace marovin
