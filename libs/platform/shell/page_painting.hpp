// How the pages' web processes paint where no GPU renders.
//
// Without a GPU, the web engine's OpenGL is rendered in software, and by default the engine
// paints its layers through it as well: each process of a page composed that way (the
// transparent surfaces: the HUDs, the crop window, the drawing overlay) kept the painting
// library's GPU caches and the software renderer's buffers beside its own, up to 330 MB
// after a few minutes of captures. Painted with the processor, the layers are only composed
// through OpenGL.
//
// Mesa's software renderer, and the LLVM it loads and never unloads (about 9 MB of private
// memory in each process, its relocated data), stay mapped all the same, in the program's
// process and in each page's: the engine opens an EGL display here as its first web view is
// made, to learn the render node it hands the pages' processes and to check how the frames
// of composed pages can be handed over, and each page's process opens its own as it starts
// (without one it stops). Naming a render node that does not exist
// (WEBKIT_WEB_RENDER_DEVICE_FILE), with the hand-over of composed frames turned off
// (WEBKIT_DISABLE_DMABUF_RENDERER) and GTK's OpenGL off (GDK_GL=disable), kept it out of the
// program's process (12 MB less at rest), but a transparent panel under a compositing
// manager then went on showing what it had painted before it changed.
#pragma once

namespace orvane::platform {

// Has the web processes the program starts paint their layers with the processor when no
// GPU renders here (no render node), unless the environment already says how they paint.
// Call first, before any other thread starts: it sets the environment. True when it did.
bool paint_pages_on_processor_without_gpu();

// The allocator of the processes the program starts (the pages' web processes among them)
// hands freed memory back. glibc's allocator raises its threshold for giving a large block a
// mapping of its own each time such a block is freed, up to 32 MiB, and then keeps tiles,
// decoded pictures and painting buffers inside arenas that seldom shrink; the painting
// threads of a page's process each took an arena of their own. Over a few minutes of
// captures the crop window's process held a 62 MB arena. With a fixed threshold of 128 KiB,
// a large block is mapped and unmapped on its own, and two arenas serve the threads; the
// program's own allocator, set at its start, is unchanged.
inline constexpr const char* kPageAllocatorTunables =
    "glibc.malloc.mmap_threshold=131072:glibc.malloc.arena_max=2";

// Sets kPageAllocatorTunables in the environment the started processes inherit, after what
// GLIBC_TUNABLES already holds, unless that already tunes the allocator. Call first, before
// any other thread starts: it sets the environment. True when it did.
bool bound_page_allocators();

}  // namespace orvane::platform
