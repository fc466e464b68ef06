// How the pages' web processes paint where no GPU renders.
//
// Without a GPU, the web engine's OpenGL is rendered in software, and by default the engine
// paints its layers through it as well: each process of a page composed that way (the
// transparent surfaces: the HUDs, the crop window, the drawing overlay) kept the painting
// library's GPU caches and the software renderer's buffers beside its own, up to 330 MB
// after a few minutes of captures. Painted with the processor, the layers are only composed
// through OpenGL.
#pragma once

namespace orvane::platform {

// Has the web processes the program starts paint their layers with the processor when no
// GPU renders here (no render node), unless the environment already says how they paint.
// Call first, before any other thread starts: it sets the environment. True when it did.
bool paint_pages_on_processor_without_gpu();

}  // namespace orvane::platform
