// Renders a calibration picture (the core's list of drawing operations) on a device context:
// GDI+ for lines and shapes, the context's own text output for text.
#pragma once

#include <windows.h>

#include "core/input/picture.h"

namespace velmora {

// GDI+ must have been started (the application object does it).
void PaintPicture(HDC dc, const Picture& picture);

}  // namespace velmora
