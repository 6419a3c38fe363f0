#pragma once

// The program's look: the classic 3-D style, drawn in the desktop's colours
// (window, button face, highlight, ...), so a dark desktop gets a dark
// window. A desktop that sets no colours of its own leaves Qt's default
// palette; the classic colours take its place. Call once, after the
// application object exists and before any window is shown.
void applyClassicLook();
