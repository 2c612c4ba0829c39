#pragma once

// The program's icon, built into the executable from data/icon (regenerated from the SVG by
// scripts/make-icons.sh).

#include <span>

namespace dokel::ui {

// The icon as a PNG of size x size pixels; sizes 64, 48, 32, 24 and 16 exist, any other gives an
// empty span.
std::span<const unsigned char> iconPng(int size);

// The icon as a Windows ICO holding all five sizes at 32 bits per pixel.
std::span<const unsigned char> iconIco();

}  // namespace dokel::ui
