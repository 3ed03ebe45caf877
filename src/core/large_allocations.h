// Process-wide allocator setting for the large buffers of big responses and results. Called
// once at start-up, before the application object exists, on the main thread.
#pragma once

namespace corvane {

// Lets every allocation of a megabyte or more get its own mapping, also after large blocks
// were freed. By default the C library raises that threshold (up to 32 MB) each time it frees
// one, so a buffer that keeps growing, such as a text document taking a large body, is then
// copied whole at each doubling, a stall of a tenth of a second or more; a mapped one grows
// in place. Does nothing where the C library offers no such setting.
void map_large_allocations();

} // namespace corvane
